#include "filter/job_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>

namespace {

const char* markedChoice(ppd_file_t* ppd, const char* keyword) {
  if (!ppd) return nullptr;
  ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
  return choice ? choice->choice : nullptr;
}

bool isPlainNumber(const char* text, size_t maxDigits) {
  size_t n = text ? std::strlen(text) : 0;
  if (n == 0 || n > maxDigits) return false;
  for (size_t i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

void readMediaType(ppd_file_t* ppd, JobSettings& s) {
  const char* choice = markedChoice(ppd, "MediaType");
  if (!choice) {
    s.media_type = "";
    std::fputs("DEBUG:[ZEBU-LP5200]media_type=##\n", stderr);
    return;
  }
  static const char* const kTypes[] = {"Plain", "Thick", "Thin", "Card", "Envelope", "Thicker"};
  s.media_type = choice;
  s.isMediaType = -1;
  for (int i = 0; i < 6; ++i)
    if (std::strcmp(choice, kTypes[i]) == 0) s.isMediaType = i;
  if (s.isMediaType < 0) {
    s.isMediaType = 0;
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]media_type =%s\n", s.media_type);
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]media_type=%s\n", s.media_type);
}

void readPageSize(ppd_file_t* ppd, JobSettings& s) {
  if (const char* choice = markedChoice(ppd, "PageSize")) {
    s.pageSize = choice;
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]pageSize =%s\n", s.pageSize);
  } else {
    s.pageSize = "A4";
    std::fputs("DEBUG:[ZEBU-LP5200]pageSize =NULL, no page size marked, using the default A4\n", stderr);
  }
}

void readInputSlot(ppd_file_t* ppd, JobSettings& s) {
  if (const char* choice = markedChoice(ppd, "InputSlot")) {
    s.InputSlot = choice;
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]InputSlot =%s\n", s.InputSlot);
    s.isInputSlot = 0;
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]isInputSlot =%d\n", s.isInputSlot);
  } else {
    std::fputs("DEBUG:[ZEBU-LP5200]InputSlot =NULL\n", stderr);
    s.isInputSlot = 0;
  }
}

void readDuplex(ppd_file_t* ppd, JobSettings& s) {
  if (const char* choice = markedChoice(ppd, "Duplex")) {
    s.Duplex = choice;
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]Duplex =%s\n", s.Duplex);
    s.isDuplex = std::strcmp(choice, "DuplexTumble") == 0 ? 1 : std::strcmp(choice, "DuplexNoTumble") == 0 ? 2 : 0;
  } else {
    std::fputs("DEBUG:[ZEBU-LP5200]Duplex =NULL\n", stderr);
    s.isDuplex = 0;
  }
}

void readCollate(ppd_file_t* ppd, JobSettings& s) {
  s.collate = 1;
  if (const char* choice = markedChoice(ppd, "Collate")) {
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]collateChoice =%s\n", choice);
    if (std::strcmp(choice, "False") == 0) s.collate = 0;
  } else {
    std::fputs("DEBUG:[ZEBU-LP5200]collateChoice = NULL\n", stderr);
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]collate =%d\n", s.collate);
}

void readScale(ppd_file_t* ppd, JobSettings& s) {
  s.ratio = 1.0;
  const char* choice = markedChoice(ppd, "ZEBUScale");
  if (!choice) return;
  static const struct {
    const char* name;
    double ratio;
  } kScales[] = {{"50%", 0.5}, {"60%", 0.6}, {"70%", 0.7}, {"80%", 0.8}, {"90%", 0.9}, {"100%", 1.0},
                 {"110%", 1.1}, {"120%", 1.2}, {"130%", 1.3}, {"140%", 1.4}, {"150%", 1.5}};
  for (const auto& scale : kScales)
    if (std::strcmp(choice, scale.name) == 0) s.ratio = scale.ratio;
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]ZEBUScale =%s and ratio = %f\n", choice, s.ratio);
}

void readDarkness(ppd_file_t* ppd, JobSettings& s) {
  if (const char* choice = markedChoice(ppd, "GammaDarkness")) {
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5300]imageDarkness =%s\n", choice);
    if (std::strncmp(choice, "darkness", 8) == 0 && choice[8] >= '0' && choice[8] <= '5' && choice[9] == '\0')
      s.imageDarkness_type = choice[8] - '0';
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]imageDarkness=%d, 0 = off ,1->5 = light->dark\n", s.imageDarkness_type);
}

void readQuality(ppd_file_t* ppd, JobSettings& s) {
  if (const char* choice = markedChoice(ppd, "Quality")) {
    std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]quality = %s\n", choice);
    if (std::strcmp(choice, "600dpi") == 0) s.quality_type = 0;
    if (std::strcmp(choice, "1200*600dpi") == 0) s.quality_type = 1;
  }
  std::fprintf(stderr, "DEBUG:[ZEBU-LP5200]quality_type=%d, 0->600dpi, 1->1200*600dpi\n", s.quality_type);
}

void applyCopiesRule(const char* copiesText, JobSettings& s) {
  if (s.collate == 1) {
    s.jobCopies = "1";
    return;
  }
  s.copies = 1;
  // The text goes into a printer command; only a plain number may.
  if (isPlainNumber(copiesText, 9)) {
    s.jobCopies = copiesText;
  } else {
    int n = std::atoi(copiesText);
    s.jobCopies = std::to_string(n > 0 ? n : 1);
    std::fprintf(stderr, "WARNING: copies \"%s\" is not a plain number; asking the printer for %s\n", copiesText,
                 s.jobCopies.c_str());
  }
}

}  // namespace

PpdFile::~PpdFile() {
  if (ppd_) ppdClose(ppd_);
}

void PpdFile::open(const char* path) { ppd_ = path ? ppdOpenFile(path) : nullptr; }

bool readJobSettings(char** argv, JobSettings& s, PpdFile& ppd) {
  s.PrinterName = argv[0];
  s.jobCopies = argv[4];
  s.copies = std::atoi(argv[4]);
  s.JobId = std::atoi(argv[1]);
  s.JobIdChar = argv[1];
  // The job id becomes part of file names in the spool directory.
  if (!isPlainNumber(s.JobIdChar, 10)) {
    std::fprintf(stderr, "ERROR: job id \"%s\" is not a plain number; refusing to name page files with it\n",
                 s.JobIdChar);
    return false;
  }
  if (const char* dir = std::getenv("RASTER2JBIG_SPOOLDIR"); dir && *dir) {
    s.spoolDir = dir;
    if (s.spoolDir.back() != '/') s.spoolDir += '/';
  }

  int optionCount = 0;
  cups_option_t* options = nullptr;
  if (argv[5]) optionCount = cupsParseOptions(argv[5], 0, &options);
  if (optionCount < 0) {
    std::fputs("DEBUG:[ZEBU-LP5200]illegal option.return 0\n", stderr);
    return false;
  }

  ppd.open(std::getenv("PPD"));
  if (ppd.get()) {
    ppdMarkDefaults(ppd.get());
    cupsMarkOptions(ppd.get(), optionCount, options);
  }
  cupsFreeOptions(optionCount, options);

  readMediaType(ppd.get(), s);
  readPageSize(ppd.get(), s);
  readInputSlot(ppd.get(), s);
  readDuplex(ppd.get(), s);
  readCollate(ppd.get(), s);
  readScale(ppd.get(), s);
  readDarkness(ppd.get(), s);
  readQuality(ppd.get(), s);
  applyCopiesRule(argv[4], s);
  return true;
}
#pragma GCC diagnostic pop
