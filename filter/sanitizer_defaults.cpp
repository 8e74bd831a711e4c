// Linked into sanitizer builds only. libcups keeps a few small allocations of
// its PPD cache and option lists for the life of the process; they are not
// ours to free, and a filter that reports them exits non-zero under cupsd.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libcups.so\n";
}
