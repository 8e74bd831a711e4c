/*
 * Turns the command line, the environment and the PPD into the job's options. readJobOptions
 * checks the job id first, since a bad one ends the run, then marks the PPD and lets small readers
 * turn the marked choices into values. Without a PPD the readers find nothing marked and fall back
 * to defaults. The copies come last, as they depend on the collate choice.
 */
#include "filter/job_start.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/job_settings.h"
#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

namespace {

// Owns the job's PPD while its choices are read.
class Ppd {
 public:
  explicit Ppd(const char* path) : ppd_(path ? ppdOpenFile(path) : nullptr) {}
  ~Ppd() {
    if (ppd_) ppdClose(ppd_);
  }
  // A copy would close the same PPD a second time.
  Ppd(const Ppd&) = delete;
  Ppd& operator=(const Ppd&) = delete;
  ppd_file_t* get() const { return ppd_; }

  // The choice keyword marked for keyword; null when none is.
  const char* marked(const char* keyword) const {
    if (!ppd_) return nullptr;
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd_, keyword);
    // The text belongs to the PPD and dies with it, so the readers keep values worked out from it,
    // not the pointer.
    return choice ? choice->choice : nullptr;
  }

 private:
  ppd_file_t* ppd_;
};

bool allDigits(const char* text) {
  // Signs and spaces fail below too: "+5" and "-1" are not numbers here, while "007" is.
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The value of a digit string, or LLONG_MAX when it has more digits than any
// count or id we take.
long long digitsValue(const char* text) {
  // Eighteen digits always fit a long long, nineteen may not. Leading zeros count towards the
  // length.
  if (std::strlen(text) > 18) return LLONG_MAX;
  return std::strtoll(text, nullptr, 10);
}

void readMediaType(const Ppd& ppd, JobOptions& o) {
  const char* choice = ppd.marked("MediaType");
  if (!choice) {
    logf(msg::kMediaTypeAbsent);
    return;
  }
  const std::optional<MediaType> type = mediaTypeFromPpd(choice);
  if (!type) logf(msg::kMediaTypeOther, choice);
  // An unknown choice becomes Plain, whereas an absent one leaves the option as it was.
  o.isMediaType = type.value_or(MediaType::Plain);
  logf(msg::kMediaType, choice);
}

// Traced only: every page is named by its own size.
void readPageSize(const Ppd& ppd) {
  if (const char* choice = ppd.marked("PageSize"))
    logf(msg::kPageSize, choice);
  else
    logf(msg::kPageSizeAbsent);
}

void readInputSlot(const Ppd& ppd, JobOptions& o) {
  o.isInputSlot = 0;
  if (const char* choice = ppd.marked("InputSlot")) {
    logf(msg::kInputSlot, choice);
    logf(msg::kIsInputSlot, o.isInputSlot);
  } else {
    logf(msg::kInputSlotAbsent);
  }
}

void readDuplex(const Ppd& ppd, JobOptions& o) {
  // Stays for any choice but the two tumble names, such as "None".
  o.isDuplex = Sides::OneSided;
  if (const char* choice = ppd.marked("Duplex")) {
    logf(msg::kDuplex, choice);
    if (std::strcmp(choice, "DuplexTumble") == 0) o.isDuplex = Sides::TwoSidedShortEdge;
    if (std::strcmp(choice, "DuplexNoTumble") == 0) o.isDuplex = Sides::TwoSidedLongEdge;
  } else {
    logf(msg::kDuplexAbsent);
  }
}

bool readCollate(const Ppd& ppd) {
  bool collate = true;
  if (const char* choice = ppd.marked("Collate")) {
    logf(msg::kCollateChoice, choice);
    if (std::strcmp(choice, "False") == 0) collate = false;
  } else {
    logf(msg::kCollateAbsent);
  }
  logf(msg::kCollate, collate ? 1 : 0);
  return collate;
}

void readScale(const Ppd& ppd, JobOptions& o) {
  // Stays when no step matches, for example when the percent sign is absent.
  o.ratio = 1.0;
  const char* choice = ppd.marked("ZEBUScale");
  if (!choice) return;
  // The choices are the steps written as "NN%".
  for (int percent = kScaleMinPercent; percent <= kScaleMaxPercent; percent += kScaleStepPercent)
    if (std::string(choice) == std::to_string(percent) + "%") o.ratio = scaleRatio(percent).value_or(1.0);
  logf(msg::kScale, choice, o.ratio);
}

void readDarkness(const Ppd& ppd, JobOptions& o) {
  if (const char* choice = ppd.marked("GammaDarkness")) {
    logf(msg::kDarknessChoice, choice);
    // Takes exactly one digit after the word: "darkness3" gives 3, while "darkness6" and
    // "darkness10" leave the option unchanged. choice[9] is read only once choice[8] is known not
    // to be the terminator.
    if (std::strncmp(choice, "darkness", 8) == 0 && choice[8] >= '0' && choice[8] <= '5' && choice[9] == '\0')
      o.imageDarkness_type = choice[8] - '0';
  }
  logf(msg::kDarkness, o.imageDarkness_type);
}

void readQuality(const Ppd& ppd, JobOptions& o) {
  if (const char* choice = ppd.marked("Quality")) {
    logf(msg::kQualityChoice, choice);
    if (std::strcmp(choice, "600dpi") == 0) o.quality_type = Resolution::Dpi600;
    if (std::strcmp(choice, "1200*600dpi") == 0) o.quality_type = Resolution::Dpi1200x600;
  }
  logf(msg::kQuality, static_cast<int>(o.quality_type));
}

// The copies asked for, as a number; a text that is not a count, or one
// outside what the copies rule allows, is named with a warning.
long long copiesAsked(const char* text) {
  if (allDigits(text)) {
    const long long n = digitsValue(text);
    if (n < 1 || n > kMaxCopies) logf(msg::kCopiesOutOfRange, text, kMaxCopies, boundedCopies(n));
    // Returned as asked: boundedCopies serves only the warning here, and setCopies gets the raw
    // number.
    return n;
  }
  // Leading digits still count: "3x" gives 3, "abc" gives 0.
  const int n = std::atoi(text ? text : "");
  logf(msg::kCopiesNotNumber, text ? text : "", boundedCopies(n));
  return n;
}

}  // namespace

std::optional<int> readJobOptions(int argc, char** argv, FilterStart& start) {
  JobOptions& o = start.options;
  o.PrinterName = argv[0] ? argv[0] : "";
  // The id names files in the spool directory and is handed to the spooler's
  // cancel: only a number CUPS could have given will do.
  const char* id = argv[1];
  // allDigits comes first because it rejects null, which strlen must not see. INT_MAX, 2147483647,
  // has ten digits; 2147483648 passes the length test and is refused by value.
  if (!allDigits(id) || std::strlen(id) > 10 || digitsValue(id) < 1 || digitsValue(id) > INT_MAX) {
    logf(msg::kBadJobId, id ? id : "");
    return 1;
  }
  o.JobId = static_cast<int>(digitsValue(id));
  o.JobIdChar = id;
  if (argc > 6) start.rasterFile = argv[6];
  if (const char* dir = std::getenv("RASTER2JBIG_SPOOLDIR"); dir && *dir) {
    start.spoolDir = dir;
    if (start.spoolDir.back() != '/') start.spoolDir += '/';
  }
  o.appleLanguage = languageFromEnvironment(std::getenv("APPLE_LANGUAGE"), std::getenv("LANG"));

  int optionCount = 0;
  cups_option_t* options = nullptr;
  if (argv[5]) optionCount = cupsParseOptions(argv[5], 0, &options);
  if (optionCount < 0) {
    logf(msg::kIllegalOption);
    // Zero ends the run as well: main stops on any status present, whatever its value.
    return 0;
  }

  const char* ppdPath = std::getenv("PPD");
  const Ppd ppd(ppdPath);
  if (ppd.get()) {
    // The defaults go first, as marking them afterwards would undo the choices made for this job.
    ppdMarkDefaults(ppd.get());
    cupsMarkOptions(ppd.get(), optionCount, options);
  } else if (ppdPath) {
    logf(msg::kNoPpd, ppdPath);
  } else {
    logf(msg::kNoPpdVariable);
  }
  cupsFreeOptions(optionCount, options);

  readMediaType(ppd, o);
  readPageSize(ppd);
  readInputSlot(ppd, o);
  readDuplex(ppd, o);
  const bool collate = readCollate(ppd);
  readScale(ppd, o);
  readDarkness(ppd, o);
  readQuality(ppd, o);

  setCopies(o, copiesAsked(argv[4]), collate);
  return std::nullopt;
}
#pragma GCC diagnostic pop
