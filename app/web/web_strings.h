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

