#include "app/web_strings.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "embedded/kEnStrings.h"
#include "embedded/kZhStrings.h"

namespace {

struct StringsFile {
  const char* language;
  const char* path;  // where the web server offers it
  const unsigned char* data;
};
const StringsFile kStringsFiles[] = {
    {"en", "/strings/en.strings", kEnStrings},
    {"zh", "/strings/zh.strings", kZhStrings},
};
constexpr int kLanguageCount = sizeof kStringsFiles / sizeof kStringsFiles[0];

constexpr char kLanguagesAttr[] = "printer-strings-languages-supported";
std::atomic<bool> gStringsAdded{false};

// The order of an array whose one element stands for every attribute the
// client asked for (data: its own list, or null for "all") except the
// languages: cupsArrayFind finds the element for just those names. As with
// PAPPL's "all", media-col-database only when asked for by name.
int requestedButLanguages(void* name, void*, void* requested) {
  const char* n = static_cast<const char*>(name);
  if (std::strcmp(n, kLanguagesAttr) == 0) return 1;
  if (!requested) return std::strcmp(n, "media-col-database") == 0 ? 1 : 0;
  return cupsArrayFind(static_cast<cups_array_t*>(requested), name) ? 0 : 1;
}

}  // namespace

void addWebStrings(pappl_system_t* system) {
  for (const StringsFile& file : kStringsFiles)
    papplSystemAddStringsData(system, file.path, file.language, reinterpret_cast<const char*>(file.data));
  gStringsAdded = true;
}

extern "C" void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client, cups_array_t* ra,
                                                  const char* format) {
  using Copy = void (*)(pappl_printer_t*, pappl_client_t*, cups_array_t*, const char*);
  static const Copy copy = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "_papplPrinterCopyAttributesNoLock"));
  if (!copy) return;
  cups_array_t* butLanguages = cupsArrayNew(requestedButLanguages, ra);
  static char kEveryName[] = "";
  if (!butLanguages || !cupsArrayAdd(butLanguages, kEveryName)) {
    cupsArrayDelete(butLanguages);
    copy(printer, client, ra, format);
    return;
  }
  copy(printer, client, butLanguages, format);
  cupsArrayDelete(butLanguages);

  if (!gStringsAdded || (ra && !cupsArrayFind(ra, const_cast<char*>(kLanguagesAttr)))) return;
  const char* languages[kLanguageCount];
  for (int i = 0; i < kLanguageCount; ++i) languages[i] = kStringsFiles[i].language;
  ippAddStrings(papplClientGetResponse(client), IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, kLanguagesAttr, kLanguageCount,
                nullptr, languages);
}

extern "C" pappl_loc_t* papplClientGetLoc(pappl_client_t* client) {
  using Get = pappl_loc_t* (*)(pappl_client_t*);
  static const Get get = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "papplClientGetLoc"));
  pappl_loc_t* loc = get ? get(client) : nullptr;
  if (!loc && client) loc = papplSystemFindLoc(papplClientGetSystem(client), "en");
  return loc;
}
