// PAPPL's log lines keep their numbers whole, and a line longer than the
// log's buffer is cut at its end, numbers included (third_party/pappl/
// patches/0400). Built without the sanitizers: AddressSanitizer's printf
// interceptors drop the object sizes of _FORTIFY_SOURCE, with which PAPPL
// is built and which stop a number formatted past its buffer.

#include <pappl/pappl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

// The text of the log's last line after its level and time ("I [...] ").
static void expect_last_line(const char *logfile, const char *expected, const char *what)
{
  char line[4096], last[4096] = "";
  FILE *fp = fopen(logfile, "r");

  if (!fp)
  {
    printf("FAIL %s: no log file %s\n", what, logfile);
    failures ++;
    return;
  }
  while (fgets(line, sizeof(line), fp))
    memcpy(last, line, sizeof(last));
  fclose(fp);

  const char *text = strstr(last, "] ");
  size_t      length = strlen(last);

  if (!text || strcmp(text + 2, expected) || length > 2048 || last[length - 1] != '\n')
  {
    printf("FAIL %s: the line is %zu bytes, '%s'\n", what, length, last);
    failures ++;
  }
  else
    printf("ok   %s\n", what);
}

int main(void)
{
  char dir[] = "/tmp/r2j-pappl-log.XXXXXX", logfile[1024], spooldir[1024], expected[4096], filler[2048];

  if (!mkdtemp(dir))
  {
    perror("mkdtemp");
    return 2;
  }
  snprintf(logfile, sizeof(logfile), "%s/log", dir);
  snprintf(spooldir, sizeof(spooldir), "%s/spool", dir);

  pappl_system_t *system = papplSystemCreate(PAPPL_SOPTIONS_NONE, "log test", 0, NULL, spooldir, logfile, PAPPL_LOGLEVEL_DEBUG, NULL, false);
  if (!system)
  {
    puts("FAIL no PAPPL system");
    return 1;
  }

  papplLog(system, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data.", 2659UL);
  expect_last_line(logfile, "Received 2659 bytes of document data.\n", "a number is logged whole");

  papplLog(system, PAPPL_LOGLEVEL_INFO, "%d %u %ld %x %.1f", 1, 4000000000U, -7L, 255, 2.5);
  expect_last_line(logfile, "1 4000000000 -7 ff 2.5\n", "every kind of number is logged whole");

  // The line's text starts after 29 bytes of level and time and ends one
  // byte before the buffer's 2048 (the newline's): a string that leaves
  // three bytes before the end leaves a ten-digit number three digits.
  memset(filler, 'x', 2014);
  filler[2014] = '\0';
  papplLog(system, PAPPL_LOGLEVEL_INFO, "%s %d", filler, 1234567890);
  snprintf(expected, sizeof(expected), "%s 123\n", filler);
  expect_last_line(logfile, expected, "a number at the end of a full line is cut at the line's end");

  papplSystemDelete(system);
  unlink(logfile);
  rmdir(spooldir);
  rmdir(dir);
  return failures ? 1 : 0;
}
