/*
 * Builds the printer's job and page headers as strings of "Key=value;" items and sends them
 * through command(), along with the events that open and close jobs and pages. Options are mapped
 * to an Item, whose command part joins the header while its echo part goes to the log. Each header
 * is sent only once its whole string is built. An unrecognised paper type, side setting or paper
 * size falls back to a default.
 */
#include "protocol/job_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/command_channel.h"

namespace {

// Only command reaches the printer; echo is a log line, so the two spellings can differ without
// changing the print.
struct Item {
  const char* command;
  const char* echo;
};

Item mediaTypeItem(MediaType isMediaType) {
  switch (isMediaType) {
    case MediaType::Plain: return {"MediaType=plain;", "DEBUG:[ZEBU-LP5200]MediaType=plain(NULL);"};
    case MediaType::Thick: return {"MediaType=Thick;", "DEBUG:[ZEBU-LP5200]MediaType=thick;"};
    case MediaType::Thin: return {"MediaType=Narrow;", "DEBUG:[ZEBU-LP5200]MediaType=Narrow;"};
    // The printer goes by the command; the echo names differ for 3 and 4.
    case MediaType::Card: return {"MediaType=card;", "DEBUG:[ZEBU-LP5200]MediaType=recycled;"};
    case MediaType::Envelope: return {"MediaType=envelope;", "DEBUG:[ZEBU-LP5200]MediaType=cover;"};
    case MediaType::Thicker: return {"MediaType=Superthick;", "DEBUG:[ZEBU-LP5200]MediaType=superthick;"};
  }
  // Reached by a value that matches no case, which prints as plain; its echo lacks the (NULL)
  // logged for MediaType::Plain.
  return {"MediaType=plain;", "DEBUG:[ZEBU-LP5200]MediaType=plain;"};
}

Item sidesItem(Sides isDuplex) {
  switch (isDuplex) {
    case Sides::OneSided: return {"Sides=OneSided;", "DEBUG:[ZEBU-LP5200]Sides=OneSided;"};
    case Sides::TwoSidedShortEdge: return {"Sides=TwoSidedShortEdge;", "DEBUG:[ZEBU-LP5200]Sides=TwoSidedShortEdge;"};
    // Long edge shares the return below with values that match no case, so it is also the default.
    case Sides::TwoSidedLongEdge: break;
  }
  return {"Sides=TwoSidedLongEdge;", "DEBUG:[ZEBU-LP5200]Sides=TwoSidedLongEdge;"};
}

// Null for a source that takes no item.
const Item* trayCheckItem(int isInputSlot) {
  // Static because the caller gets a pointer into the table; the slot number is the index, so the
  // order of the rows matters.
  static const Item items[] = {
      {"MediaInputTrayCheck=auto;", "DEBUG:[ZEBU-LP5200]MediaInputTrayCheck=auto;"},
      {"MediaInputTrayCheck=manual;", "DEBUG:[ZEBU-LP5200]MediaInputTrayCheck=manual;"},
      {"MediaInputTrayCheck=TRAY1;", "DEBUG:[ZEBU-LP5200]MediaInputTrayCheck=TRAY1;"},
  };
  return isInputSlot >= 0 && isInputSlot <= 2 ? &items[isInputSlot] : nullptr;
}

// Sizes the printer knows by name; the command and echo spellings differ on purpose.
struct PaperSize {
  const char* name;
  Item item;
};

const PaperSize kPaperSizes[] = {
    {"A4", {"MediaSize=na_a4_210x297mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_a4_210x297mm;"}},
    {"A5", {"MediaSize=na_a5_148x210mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_a5_148x210mm;"}},
    {"A5-R",
     {"MediaSize=na_a5-TRANSVERSE_210x148mm;",
      "DEBUG:[ZEBU-LP5200]MediaSize=na_a5_TRANSVERSE_210x148mm;"}},
    {"A6", {"MediaSize=na_a6_105x148mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_a6_105x148mm;"}},
    {"B5", {"MediaSize=na_b5_182x257mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_b5_182x257mm;"}},
    {"B6", {"MediaSize=na_b6_128x182mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_b6_128x182mm;"}},
    {"16K",
     {"MediaSize=na_16k_195x270mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_16k_195x270mm(else);"}},
    {"Custom.595.28x841.89",
     {"MediaSize=na_16k_195x270mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_16k_195x270mm(else);"}},
    {"32K", {"MediaSize=na_32k_135x195mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_32k_135x195mm;"}},
    {"Letter",
     {"MediaSize=na_LETTER_216x279mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_letter_216x279mm;"}},
    {"Bank", {"MediaSize=na_bank_85x170mm;", "DEBUG:[ZEBU-LP5200]MediaSize=na_bank_85x170mm;"}},
};

void echo(const char* line) { logf("%s\n", line); }

// Appends the paper size item and writes its echo line.
void appendPaperSize(const JobOptions& options, const Page& page, std::string& header) {
  // Only the exact name "Custom" is measured from the pixels; "Custom.595.28x841.89" is found in
  // the table instead.
  if (page.pageSize == "Custom") {
    // Pixels per millimetre: 23.6 at 600 dpi, 47.2 across at 1200 dpi.
    const int widthMm = static_cast<int>(page.width / (options.quality_type == Resolution::Dpi600 ? 23.6 : 47.2));
    // Rows are 600 to the inch at both resolutions, so this divisor stays at 23.6. At 1200x600, a
    // page of 4724 x 4724 pixels gives 100 x 200 mm, as the casts drop the fraction.
    const int heightMm = static_cast<int>(page.height / 23.6);
    char item[64];
    std::snprintf(item, sizeof item, "MediaSize=na_customsize_%dx%dmm;", widthMm, heightMm);
    header += item;
    logf(msg::kCustomSize, widthMm, heightMm);
    return;
  }
  for (const PaperSize& size : kPaperSizes) {
    if (page.pageSize == size.name) {
      header += size.item.command;
      echo(size.item.echo);
      return;
    }
  }
  // A4 stands in for a name that is not in the table, empty or not; just the echo tells the two
  // apart.
  header += "MediaSize=na_a4_210x297mm;";
  echo(page.pageSize.empty() ? "DEBUG:[ZEBU-LP5200]MediaSize=na_a4_210x297mm(NULL);"
                             : "DEBUG:[ZEBU-LP5200]MediaSize=na_a4_210x297mm(other);");
}

}  // namespace

Outcome startOfJob(PrinterLink& link) { return command(link, "Event=StartOfJob;"); }

Outcome sendJobHeader(PrinterLink& link, const JobOptions& options) {
  // command() asks again before sending; asking here too keeps a job that is already cancelled
  // from logging a header it won't send.
  if (link.canceled()) return Outcome::Canceled;
  logf(msg::kJobHeaderBanner);
  std::string header = options.quality_type == Resolution::Dpi600 ? "Resolution=600x600;" : "Resolution=1200x600;";

  const Item media = mediaTypeItem(options.isMediaType);
  header += media.command;
  echo(media.echo);

  const Item sides = sidesItem(options.isDuplex);
  header += sides.command;
  echo(sides.echo);

  header += "Copies=" + options.jobCopies + ";";
  logf(msg::kCopies, options.jobCopies.c_str());

  if (const Item* tray = trayCheckItem(options.isInputSlot)) {
    header += tray->command;
    echo(tray->echo);
  }

  const Outcome outcome = command(link, header.c_str());
  if (outcome == Outcome::Ok) logf(msg::kJobHeaderInfo, header.c_str());
  return outcome;
}

Outcome sendPageHeader(PrinterLink& link, const JobOptions& options, const Page& page) {
  if (link.canceled()) return Outcome::Canceled;
  logf(msg::kPageHeaderBanner);
  std::string header;
  // The paper size has to come first: JobTracker in wire_grammar.cpp takes the width only right
  // after MediaSize, and the height only right after the width.
  appendPaperSize(options, page, header);  // custom millimetres from the width before padding

  // The bilevel page has whole bytes per row; the printer is told that width.
  char size[96];
  // A width of 4961 pixels is sent as (4961 + 7) / 8 * 8 = 4968, while the height goes out
  // unchanged.
  std::snprintf(size, sizeof size, "RasterObject.Width=%d;RasterObject.Height=%d;", paddedWidth(page.width),
                page.height);
  header += size;

  const Outcome outcome = command(link, header.c_str());
  if (outcome == Outcome::Ok) logf(msg::kPageHeaderInfo, header.c_str());
  return outcome;
}

Outcome endOfPage(PrinterLink& link) { return command(link, "Event=EndOfPage;"); }

Outcome endOfJob(PrinterLink& link, const JobOptions& options) {
  const Outcome outcome = command(link, "Event=EndOfJob;");
  // The message appears only if the command was written; a cancelled job or a lost printer gets
  // none.
  if (outcome == Outcome::Ok) logInfo(options.appleLanguage, msg::kInfoJobSent);
  return outcome;
}
