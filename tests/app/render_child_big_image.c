// A renderer stand-in whose image alone needs 512 MiB of address space (its
// zeroed data, which the kernel maps as it starts the program): where a
// memory limit below that is in force from the start, it never runs. It
// needs nothing after that (no C library: no loader, no allocation), so
// where it does start, it runs to its end whatever limits come later. It
// prints the soft limits it finds at its first instruction (-1 for none):
// "cpu=N as=N fsize=N core=N ran".
#include <stddef.h>

#if defined(__x86_64__)
#define SYS_WRITE 1
#define SYS_EXIT 60
#define SYS_PRLIMIT64 302
static long sys(long n, long a, long b, long c, long d) {
  long r;
  register long r10 __asm__("r10") = d;
  __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return r;
}
#elif defined(__aarch64__)
#define SYS_WRITE 64
#define SYS_EXIT 93
#define SYS_PRLIMIT64 261
static long sys(long n, long a, long b, long c, long d) {
  register long x8 __asm__("x8") = n, x0 __asm__("x0") = a, x1 __asm__("x1") = b, x2 __asm__("x2") = c,
                x3 __asm__("x3") = d;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}
#else
#error "a system call sequence for this architecture is needed"
#endif

// Not static: kept whole, whatever the optimizer sees of its use.
char image[512u << 20];

static size_t put(char* at, const char* s) {
  size_t n = 0;
  while (s[n]) at[n] = s[n], ++n;
  return n;
}

static size_t number(char* at, unsigned long long v) {
  if (v == ~0ULL) return put(at, "-1");
  char digits[24];
  size_t n = 0, out = 0;
  do digits[n++] = (char)('0' + v % 10), v /= 10;
  while (v);
  while (n) at[out++] = digits[--n];
  return out;
}

void _start(void) {
  static const int resources[] = {0 /* CPU */, 9 /* AS */, 1 /* FSIZE */, 4 /* CORE */};
  static const char* const names[] = {"cpu=", " as=", " fsize=", " core="};
  unsigned long long limit[2];
  char line[256];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (sys(SYS_PRLIMIT64, 0, resources[i], 0, (long)limit) != 0) sys(SYS_EXIT, 1, 0, 0, 0);
    n += put(line + n, names[i]);
    n += number(line + n, limit[0]);
  }
  ((volatile char*)image)[sizeof image - 1] = 1;
  n += put(line + n, " ran\n");
  sys(SYS_WRITE, 1, (long)line, (long)n, 0);
  sys(SYS_EXIT, 0, 0, 0, 0);
  for (;;) {
  }
}
