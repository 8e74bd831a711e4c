// The web interface's texts: English labels for the application's own
// settings and sizes, and Simplified Chinese for those and for PAPPL's own
// pages, which PAPPL 1.3.1 has no Chinese for. Both strings files are built
// into the program.
//
// PAPPL picks a language from a browser's Accept-Language tags in order,
// each as given and then by its first two letters: "zh-CN", "zh-Hans" and
// "zh" all reach the "zh" strings (and so, for want of a Traditional
// Chinese file, do "zh-TW" and "zh-Hant"). IPP clients find the files
// through printer-strings-uri ("zh-cn" also reaches "zh").
#pragma once

#include <pappl/pappl.h>

// Before the system runs.
void addWebStrings(pappl_system_t* system);

// Also here, in the executable (see pappl_guards.h for the idea):
// - papplClientGetLoc: PAPPL 1.3.1 falls back to English only for a browser
//   that names no language; one asking only for languages it has no strings
//   for (Korean, say) got no strings at all, and so the raw attribute names
//   of the application's settings ("zebu-screen"). It gets English.
// - _papplPrinterCopyAttributesNoLock: PAPPL 1.3.1 answers every request
//   for printer attributes by appending printer-strings-languages-supported
//   to the printer's own attributes instead of the response, so once a
//   strings file is added the first answer lacks it and each later one lists
//   it once more (clients reject the duplicates) while the printer's
//   attributes grow without end. PAPPL is asked for everything but that
//   attribute, which is added to the response once, here.
