// Linked into sanitizer builds only. libcups and PAPPL keep small
// allocations of their own (the main loop's parsed options, caches) for the
// life of the process; they are not ours to free, and the leak report would
// make every sub-command exit non-zero.
extern "C" const char* __lsan_default_suppressions() {
  // PAPPL is built into the program: its frames are told by their sources.
  return "leak:libcups.so\nleak:/third_party/pappl/src/pappl/\n";
}
