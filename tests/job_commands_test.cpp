// Job and page header commands: exact bytes on the wire and exact log lines.
#include <gtest/gtest.h>

#include <string>

#include "protocol/job_commands.h"
#include "support/fake_link.h"

namespace {

// The log line expected for a command, compared byte for byte, so its spelling has to follow what
// the sender prints.
std::string sent(const std::string& command) {
  return "DEBUG:[ZEBU-LP5200] sned cmd = " + command + "\n";
}

TEST(JobHeader, ItemsByTable) {
  // Quality, media and duplex are plain ints, cast to their enums below, so that rows can also
  // carry values outside the named ones, such as media 9 or duplex -1.
  struct Case {
    int quality, media, duplex;
    const char* copies;
    int slot;
    std::string header, echoes;
  };
  // The prefix stands before each echoed item in the log but is not part of the bytes sent.
  const std::string P = "DEBUG:[ZEBU-LP5200]";
  // The rows pin the fallbacks as well as the named values. Media 9 is sent as plain, like media
  // 0, but its echo lacks the (NULL) mark. Duplex values 2, 7 and -1 all give TwoSidedLongEdge.
  // Quality 0 gives 600x600, while 1 and 5 give 1200x600. Slots 3 and -1 drop the tray item from
  // both the header and the echoes.
  const Case cases[] = {
      {0, 0, 0, "1", 0,
       "Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;",
       P + "MediaType=plain(NULL);\n" + P + "Sides=OneSided;\n" + P + "##copies=1\n" + P +
           "MediaInputTrayCheck=auto;\n"},
      {1, 1, 1, "3", 1,
       "Resolution=1200x600;MediaType=Thick;Sides=TwoSidedShortEdge;Copies=3;MediaInputTrayCheck=manual;",
       P + "MediaType=thick;\n" + P + "Sides=TwoSidedShortEdge;\n" + P + "##copies=3\n" + P +
           "MediaInputTrayCheck=manual;\n"},
      {5, 2, 2, "12", 2,
       "Resolution=1200x600;MediaType=Narrow;Sides=TwoSidedLongEdge;Copies=12;MediaInputTrayCheck=TRAY1;",
       P + "MediaType=Narrow;\n" + P + "Sides=TwoSidedLongEdge;\n" + P + "##copies=12\n" + P +
           "MediaInputTrayCheck=TRAY1;\n"},
      // The item governs where the echo names another paper.
      {0, 3, 7, "1", 3, "Resolution=600x600;MediaType=card;Sides=TwoSidedLongEdge;Copies=1;",
       P + "MediaType=recycled;\n" + P + "Sides=TwoSidedLongEdge;\n" + P + "##copies=1\n"},
      {0, 4, 0, "1", -1, "Resolution=600x600;MediaType=envelope;Sides=OneSided;Copies=1;",
       P + "MediaType=cover;\n" + P + "Sides=OneSided;\n" + P + "##copies=1\n"},
      {0, 5, 0, "1", 0,
       "Resolution=600x600;MediaType=Superthick;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;",
       P + "MediaType=superthick;\n" + P + "Sides=OneSided;\n" + P + "##copies=1\n" + P +
           "MediaInputTrayCheck=auto;\n"},
      {0, 9, -1, "1", 0,
       "Resolution=600x600;MediaType=plain;Sides=TwoSidedLongEdge;Copies=1;MediaInputTrayCheck=auto;",
       P + "MediaType=plain;\n" + P + "Sides=TwoSidedLongEdge;\n" + P + "##copies=1\n" + P +
           "MediaInputTrayCheck=auto;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Fresh options for each row, so a setting from one case can't reach the next.
    JobOptions o;
    o.quality_type = static_cast<Resolution>(c.quality);
    o.isMediaType = static_cast<MediaType>(c.media);
    o.isDuplex = static_cast<Sides>(c.duplex);
    o.jobCopies = c.copies;
    o.isInputSlot = c.slot;
    FakeLink link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendJobHeader(link, o), Outcome::Ok);
    // The order matters as much as the text: banner, one echo per item, the command line, then the
    // info line, which ends in a space before its newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG:************ send job header*************************\n\n" + c.echoes +
                  sent(c.header) + "DEBUG:[ZEBU-LP5200]send job header info : " + c.header + " \n");
    EXPECT_EQ(link.wire, c.header);
    // The whole header goes out as one command, so a single drain is expected, not one per item.
    EXPECT_EQ(link.drains, 1);
  }
}

TEST(JobHeader, DefaultsMakeOneCommandOf84Bytes) {
  JobOptions o;
  FakeLink link;
  testing::internal::CaptureStderr();
  startOfJob(link);
  sendJobHeader(link, o);
  testing::internal::GetCapturedStderr();
  // 17 is the length of "Event=StartOfJob;". The 84 bytes are 19 for Resolution=600x600;, 16 for
  // MediaType=plain;, 15 for Sides=OneSided;, 9 for Copies=1; and 25 for
  // MediaInputTrayCheck=auto;.
  EXPECT_EQ(link.wire.size(), 17u + 84u);
  // Reading one character past the event shows that no separator or line break is put between
  // commands.
  EXPECT_EQ(link.wire.substr(0, 18), "Event=StartOfJob;R");  // back to back
  EXPECT_EQ(link.drains, 2);
}

TEST(PageHeader, PaperSizeAndPaddedRasterSize) {
  // item and echo are kept apart because they can differ: the A5-R item has a5-TRANSVERSE where
  // the echo has a5_TRANSVERSE, and the marks (NULL), (else) and (other) appear in the echo alone.
  struct Case {
    const char* pageSize;
    int quality, width, height;
    std::string item, echo;
    int paddedWidth;
  };
  // Names match by exact case, so "a4" falls through to the (other) branch, which still sends the
  // A4 item, as Legal does. "Custom" on its own derives its millimetres from the raster size,
  // while the longer "Custom.595.28x841.89" is sent as 16K. At quality 1 a width of 9920 gives the
  // same 210 mm as 4960 at quality 0, while the height of 7016 gives 297 mm in both: the
  // horizontal dots per millimetre double and the vertical ones don't.
  const Case cases[] = {
      {nullptr, 0, 4960, 7016, "MediaSize=na_a4_210x297mm;", "MediaSize=na_a4_210x297mm(NULL);", 4960},
      {"A4", 0, 4960, 7016, "MediaSize=na_a4_210x297mm;", "MediaSize=na_a4_210x297mm;", 4960},
      {"A5", 0, 3496, 4960, "MediaSize=na_a5_148x210mm;", "MediaSize=na_a5_148x210mm;", 3496},
      {"A5-R", 0, 4961, 3496, "MediaSize=na_a5-TRANSVERSE_210x148mm;",
       "MediaSize=na_a5_TRANSVERSE_210x148mm;", 4968},
      {"A6", 0, 2480, 3496, "MediaSize=na_a6_105x148mm;", "MediaSize=na_a6_105x148mm;", 2480},
      {"B5", 0, 4299, 6071, "MediaSize=na_b5_182x257mm;", "MediaSize=na_b5_182x257mm;", 4304},
      {"B6", 0, 3023, 4299, "MediaSize=na_b6_128x182mm;", "MediaSize=na_b6_128x182mm;", 3024},
      {"16K", 0, 4606, 6378, "MediaSize=na_16k_195x270mm;", "MediaSize=na_16k_195x270mm(else);", 4608},
      {"Custom.595.28x841.89", 0, 4960, 7016, "MediaSize=na_16k_195x270mm;",
       "MediaSize=na_16k_195x270mm(else);", 4960},
      {"32K", 0, 3188, 4606, "MediaSize=na_32k_135x195mm;", "MediaSize=na_32k_135x195mm;", 3192},
      {"Letter", 1, 10200, 6600, "MediaSize=na_LETTER_216x279mm;", "MediaSize=na_letter_216x279mm;", 10200},
      {"Bank", 0, 2007, 4015, "MediaSize=na_bank_85x170mm;", "MediaSize=na_bank_85x170mm;", 2008},
      {"Custom", 0, 4960, 7016, "MediaSize=na_customsize_210x297mm;",
       "MediaSize=na_customsize_210x297mm;", 4960},
      {"Custom", 1, 9920, 7016, "MediaSize=na_customsize_210x297mm;",
       "MediaSize=na_customsize_210x297mm;", 9920},
      // Millimetres come from the width before padding: 4961 / 23.6 = 210.2.
      {"Custom", 0, 4961, 2360, "MediaSize=na_customsize_210x100mm;",
       "MediaSize=na_customsize_210x100mm;", 4968},
      {"Legal", 0, 5100, 8400, "MediaSize=na_a4_210x297mm;", "MediaSize=na_a4_210x297mm(other);", 5104},
      {"a4", 0, 4960, 7016, "MediaSize=na_a4_210x297mm;", "MediaSize=na_a4_210x297mm(other);", 4960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pageSize ? c.pageSize : "null");
    JobOptions o;
    o.quality_type = static_cast<Resolution>(c.quality);
    const Page page{1, c.pageSize ? c.pageSize : "", c.width, c.height, "unused"};
    FakeLink link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendPageHeader(link, o, page), Outcome::Ok);
    // The width is rounded up to a multiple of 8, a whole number of bytes at one bit per pixel:
    // 4961 becomes 4968 and 4960 stays. The height is sent as given, so 4015 remains 4015.
    const std::string header = c.item + "RasterObject.Width=" + std::to_string(c.paddedWidth) +
                               ";RasterObject.Height=" + std::to_string(c.height) + ";";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DEBUG:************ send page header*************************\n\n"
              "DEBUG:[ZEBU-LP5200]" + c.echo + "\n" + sent(header) +
                  "DEBUG:[ZEBU-LP5200]send page header info : " + header + " \n");
    EXPECT_EQ(link.wire, header);
    EXPECT_EQ(link.drains, 1);
  }
}

TEST(Events, BytesAndEndOfJobMessageByLanguage) {
  struct Case {
    // A plain function pointer lets one loop drive the different senders. endOfJob fits it
    // directly; startOfJob and endOfPage take just the link, so lambdas without captures adapt
    // them by ignoring the options.
    Outcome (*send)(PrinterLink&, const JobOptions&);
    const char* language;
    std::string command, info;
  };
  // The closing message depends on the language: en_US gives the English text, zh-Hans the Chinese
  // one and fr none. The endOfPage row with zh-Hans shows that a language with a message adds
  // nothing to that event.
  const Case cases[] = {
      {[](PrinterLink& l, const JobOptions&) { return startOfJob(l); }, "en", "Event=StartOfJob;", ""},
      {[](PrinterLink& l, const JobOptions&) { return endOfPage(l); }, "zh-Hans", "Event=EndOfPage;", ""},
      {endOfJob, "en_US", "Event=EndOfJob;",
       "INFO: Finish sending all job data.And waiting for printer to finish the job.\n"},
      {endOfJob, "zh-Hans", "Event=EndOfJob;", "INFO:打印数据已完成发送，等待打印机打印完成\n"},
      {endOfJob, "fr", "Event=EndOfJob;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.language);
    JobOptions o;
    o.appleLanguage = c.language;
    FakeLink link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.send(link, o), Outcome::Ok);
    // The message comes after the command's log line and goes to stderr; the check of link.wire
    // below confirms that it isn't sent to the printer.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), sent(c.command) + c.info);
    EXPECT_EQ(link.wire, c.command);
    EXPECT_EQ(link.drains, 1);
  }
}

}  // namespace
