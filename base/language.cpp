#include "base/language.h"

#include <cctype>

#include "base/log.h"

Language messageLanguage(const std::string& appleLanguage) {
  if (appleLanguage.compare(0, 2, "en") == 0) return Language::English;
  if (appleLanguage.compare(0, 2, "zh") == 0) return Language::Chinese;
  return Language::None;
}

std::string languageFromEnvironment(const char* appleLanguage, const char* lang) {
  const char* given = appleLanguage && *appleLanguage ? appleLanguage : lang && *lang ? lang : nullptr;
  if (!given) return "zh-Hans";
  // "zh_CN.UTF-8", "zh-Hant", "ZH": Chinese, kept as given but for the case
  // of its first two letters, which the rule compares exactly.
  if (std::tolower(static_cast<unsigned char>(given[0])) == 'z' &&
      std::tolower(static_cast<unsigned char>(given[1])) == 'h') {
    std::string chinese = given;
    chinese[0] = 'z';
    chinese[1] = 'h';
    return chinese;
  }
  return "en";
}

void logInfo(const std::string& appleLanguage, const msg::Info& info, int number) {
  switch (messageLanguage(appleLanguage)) {
    case Language::English: logf(info.english, number); break;
    case Language::Chinese: logf(info.chinese, number); break;
    case Language::None: break;
  }
}
