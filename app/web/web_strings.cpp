#include "app/web/web_strings.h"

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

}  // namespace

void addWebStrings(pappl_system_t* system) {
  for (const StringsFile& file : kStringsFiles)
    papplSystemAddStringsData(system, file.path, file.language, reinterpret_cast<const char*>(file.data));
}
