// The language of the INFO messages the user sees: English or Chinese.
#pragma once

#include <string>

#include "base/messages.h"

enum class Language { None, English, Chinese };

// The message-language rule: English when the setting starts with "en",
// Chinese when with "zh" (exactly these two characters), no message otherwise.
Language messageLanguage(const std::string& appleLanguage);

// The setting for a job whose language CUPS gives in APPLE_LANGUAGE (macOS)
// or LANG: that language when it is Chinese, English for any other, and
// "zh-Hans" only when neither variable is set.
std::string languageFromEnvironment(const char* appleLanguage, const char* lang);

// Logs the message in the job's language; number fills a "%d" in it.
void logInfo(const std::string& appleLanguage, const msg::Info& info, int number = 0);
