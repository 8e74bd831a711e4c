// Page data transfer: framing of the chunks, drains, the wait for the page
// file, files that cannot be sent, and where a cancel lands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "protocol/job_commands.h"
#include "protocol/page_transfer.h"
#include "support/test_files.h"
#include "support/fake_link.h"

namespace {

namespace fs = std::filesystem;

// Page bytes with the framing characters among them.
std::string pageBytes(size_t size) {
  // The index adds i / 7 so the seven bytes do not simply repeat: positions 0, 1, 2 give ';', '#',
  // NUL, and position 7 gives '=' instead of ';' again. The NUL exposes code that treats the data
  // as a C string, and ';' or '=' exposes code that looks for the end of a chunk instead of using
  // its length.
  static const char kBytes[] = {';', '=', 'R', '\0', '\xFF', '#', '\n'};
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = kBytes[(i * 5 + i / 7) % sizeof kBytes];
  return bytes;
}

// Builds the expected wire text independently of the sender. 5000 bytes become one chunk marked
// #4096 and one marked #904; no bytes give no chunk at all.
std::string chunks(const std::string& bytes) {
  std::string wire;
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    const std::string piece = bytes.substr(at, 4096);
    wire += "RasterObject.Data#" + std::to_string(piece.size()) + "=" + piece + ";";
  }
  return wire;
}

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One such line is expected for each failed look at the page file, which lets the tests count the
// checks.
const std::string kWaitLine = "DEBUG:[ZEBU-LP5500]main thread cannot open jbg file;continue\n";
const std::string kFoundLine = "DEBUG:[ZEBU-LP5500]main thread can open jbg file ;\n";

// Gives each test its own spool folder and job options. The folder is removed with everything in
// it, including the directory and the fifo that one test makes.
class PageTransfer : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r2j-transfer-XXXXXX";
    // The trailing slash is needed because finalName() appends the file name directly.
    spoolDir = std::string(mkdtemp(tmpl)) + "/";
    o.sleep_time = 0;
  }
  void TearDown() override { fs::remove_all(spoolDir); }

  std::string finalName(int page) {
    char number[16];
    // Four digits is a minimum width: page 1 gives 0001 and page 12345 keeps its five digits.
    std::snprintf(number, sizeof number, "%04d", page);
    return spoolDir + "42-jbig-" + number;
  }
  Page page(int number) { return Page{number, "A4", 4960, 7016, finalName(number)}; }
  void makePageFile(int page, const std::string& bytes) {
    // The bytes go in as they are; the transfer tests treat a page file as plain data, so it need
    // not hold a real image.
    std::ofstream(finalName(page), std::ios::binary) << bytes;
  }
  // The page header as the printer gets it, with its log lines.
  std::string pageHeader(std::string* log = nullptr) {
    // Sends the header over a link of its own, so a test can put those bytes in front of its
    // expected wire text without spelling them out. It is taken from page 1 even when the test
    // sends page 7 or 12345, which also requires the header not to depend on the page number.
    // Options that affect the header or its log must be set before the call.
    FakeLink link;
    testing::internal::CaptureStderr();
    sendPageHeader(link, o, page(1));
    const std::string lines = testing::internal::GetCapturedStderr();
    if (log) *log = lines;
    return link.wire;
  }

  std::string spoolDir;
  JobOptions o;
};

TEST_F(PageTransfer, ChunksOfAtMost4096BytesEachDrained) {
  struct Case {
    size_t size;
    // The sizes of the successive reads. The closing 0 is the read that finds the end of the file,
    // and it comes even after a full block: 4096 bytes read as 4096, then 0.
    std::string readSizes;
  };
  const Case cases[] = {
      {0, "0"}, {1, "1 0"}, {4096, "4096 0"}, {4097, "4096 1 0"}, {10000, "4096 4096 1808 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = pageBytes(c.size);
    makePageFile(1, bytes);
    const std::string header = pageHeader();
    FakeLink link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendOnePage(link, o, page(1)), Outcome::Ok);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(link.wire, header + chunks(bytes) + "Event=EndOfPage;");
    // Rounds up to whole chunks: 4097 gives (4097 + 4095) / 4096 = 2, and 0 gives 0.
    const int chunkCount = int((c.size + 4095) / 4096);
    // One drain follows the header, one each chunk and one the end-of-page event, so 10000 bytes
    // make 1 + 3 + 1 = 5.
    EXPECT_EQ(link.drains, 1 + chunkCount + 1);
    std::string expected = "DEBUG:[ZEBU-LP5200]start to send page : " + finalName(1) + "\n";
    std::istringstream sizes(c.readSizes);
    for (std::string n; sizes >> n;) expected += "DEBUG:[ZEBU-LP5400]read jbig file and readsize = " + n + "\n";
    // Searching for the joined text requires these lines to follow each other with nothing in
    // between.
    EXPECT_NE(log.find(expected + "DEBUG:[ZEBU-LP5200] sned cmd = Event=EndOfPage;\n"), std::string::npos) << log;
  }
}

TEST_F(PageTransfer, WholeLogOfAPageInOrder) {
  o.appleLanguage = "en";
  const std::string bytes = pageBytes(5000);
  makePageFile(12345, bytes);
  std::string headerLog;
  // Taken after the language is set, so that both sends run with the same options.
  const std::string header = pageHeader(&headerLog);
  FakeLink link;
  testing::internal::CaptureStderr();
  Page big = page(12345);
  big.pageSize = "A4";
  sendOnePage(link, o, big);
  // Compares the entire log, which pins the order of the steps: the page file is found first, then
  // the header goes out, then the data is read.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "INFO: Start to send page(12345) data\n"
            "DEBUG:[ZEBU-LP5500]sendOnePage ----filename===" + spoolDir + "42-jbig-12345 ;\n" +
                kFoundLine + headerLog +
                "DEBUG:[ZEBU-LP5200]start to send page : " + spoolDir + "42-jbig-12345\n"
                "DEBUG:[ZEBU-LP5400]read jbig file and readsize = 4096\n"
                "DEBUG:[ZEBU-LP5400]read jbig file and readsize = 904\n"
                "DEBUG:[ZEBU-LP5400]read jbig file and readsize = 0\n"
                "DEBUG:[ZEBU-LP5200] sned cmd = Event=EndOfPage;\n");
  EXPECT_EQ(link.wire, header + chunks(bytes) + "Event=EndOfPage;");
}

TEST_F(PageTransfer, ProgressMessageByLanguage) {
  struct Case {
    const char* language;
    std::string info;
  };
  makePageFile(3, "x");
  for (const Case& c : {Case{"en_US", "INFO: Start to send page(3) data\n"},
                        Case{"zh_TW", "INFO:开始发送第3页的数据\n"}, Case{"fr", ""}}) {
    o.appleLanguage = c.language;
    FakeLink link;
    testing::internal::CaptureStderr();
    sendOnePage(link, o, page(3));
    const std::string log = testing::internal::GetCapturedStderr();
    // The progress message is whatever precedes the first DEBUG line; a case with empty info
    // expects the log to start with that line.
    EXPECT_EQ(log.substr(0, log.find("DEBUG:")), c.info) << c.language;
  }
}

TEST_F(PageTransfer, DrainTroubleIsLoggedPerChunkAndIgnored) {
  struct Case {
    int status;
    std::string line;
  };
  const Case cases[] = {{0, ""},
                        {1, ""},
                        {2, "DEBUG:[ZEBU-LP5400] write data to stdout IO Error \n"},
                        {3, "DEBUG:[ZEBU-LP5400] write data to stdout time out \n"},
                        {4, "DEBUG:[ZEBU-LP5400] write data to stdout no response \n"}};
  const std::string bytes = pageBytes(5000);
  makePageFile(1, bytes);
  // The same 5000 bytes are sent with each drain status, and whatever the status the result stays
  // Ok and both chunks arrive complete.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeLink link;
    link.drainStatus = c.status;
    testing::internal::CaptureStderr();
    bool opened = false;
    // Calls the data step alone, so neither header nor end-of-page event is on the wire and the 2
    // drains belong to the chunks of 4096 and 904 bytes.
    EXPECT_EQ(sendPageData(link, finalName(1), opened), Outcome::Ok);
    EXPECT_TRUE(opened);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link.wire, chunks(bytes));
    EXPECT_EQ(link.drains, 2);
    if (!c.line.empty()) {
      EXPECT_EQ(count(log, c.line), 2u);
      // The message has to come right after the read of the chunk it concerns, before the next
      // read.
      EXPECT_NE(log.find("readsize = 4096\n" + c.line + "DEBUG:[ZEBU-LP5400]read jbig file and readsize = 904\n"),
                std::string::npos);
    }
    // Counts the part that the messages share, so a line for a different status would be noticed
    // too.
    EXPECT_EQ(count(log, "write data to stdout"), c.line.empty() ? 0u : 2u);
  }
}

TEST_F(PageTransfer, PageFileThatCannotBeReadEndsThePageAndCancels) {
  const std::string name = finalName(1);
  struct Case {
    const char* what;
    int (*make)(const char*);
  };
  // Both names exist, so the wait for the page file ends, yet neither can be read as a page.
  // Opening a fifo for reading normally blocks until a writer appears, and none ever does here, so
  // the sender must not hang on it.
  const Case cases[] = {{"directory", [](const char* p) { return mkdir(p, 0700); }},
                        {"fifo", [](const char* p) { return mkfifo(p, 0600); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case made; mkfifo fails on a name that is already taken.
    fs::remove_all(name);
    ASSERT_EQ(c.make(name.c_str()), 0);
    const std::string header = pageHeader();
    FakeLink link;
    testing::internal::CaptureStderr();
    const Outcome outcome = sendOnePage(link, o, page(1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_EQ(outcome.reason(), "Page 1 could not be sent: its page file " + name + " cannot be read");
    // The header is already out when the file turns out to be unreadable, so the page is still
    // closed with its end event. Those two sends account for the 2 drains.
    EXPECT_EQ(link.wire, header + "Event=EndOfPage;");
    EXPECT_EQ(link.drains, 2);
    EXPECT_NE(log.find(kFoundLine), std::string::npos);
    EXPECT_NE(log.find("DEBUG:[ZEBU-LP5200]can not open file " + name +
                       ", goto loopendPage and CancelJob;\n"),
              std::string::npos);
  }

  FakeLink link;
  testing::internal::CaptureStderr();
  // Starts as true to show that sendPageData itself resets it. For a missing file the call returns
  // Ok, and only opened tells the caller that nothing was sent.
  bool opened = true;
  EXPECT_EQ(sendPageData(link, spoolDir + "none", opened), Outcome::Ok);
  EXPECT_FALSE(opened);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(link.wire, "");
}

TEST_F(PageTransfer, WaitForAMissingPageFileGivesUp) {
  const std::string header = pageHeader();
  FakeLink link;
  testing::internal::CaptureStderr();
  // Page 7 is never made, so the wait uses up its kPageFileWaitChecks checks. The header and the
  // end-of-page event are sent even then.
  EXPECT_EQ(sendOnePage(link, o, page(7)), Outcome::Failed);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, kWaitLine), size_t(kPageFileWaitChecks));
  EXPECT_EQ(count(log, kFoundLine), 0u);
  EXPECT_NE(log.find("can not open file " + finalName(7)), std::string::npos);
  EXPECT_EQ(link.wire, header + "Event=EndOfPage;");
}

// The page file is made by another thread as soon as the second failed check
// is logged; the wait step (0.5 s) leaves it ample time before the third.
TEST_F(PageTransfer, PageFileThatAppearsAfterTwoChecks) {
  o.sleep_time = 50000;
  const std::string bytes = pageBytes(4097);
  const std::string header = pageHeader();
  // The file is written in full under another name and later renamed within the same folder, so
  // the sender cannot see it half written.
  const std::string staging = spoolDir + "staging";
  std::ofstream(staging, std::ios::binary) << bytes;

  int logPipe[2];
  // The log goes through a pipe instead of gtest's capture because the other thread has to read it
  // while the send is still running.
  ASSERT_EQ(pipe(logPipe), 0);
  fflush(stderr);
  const int savedStderr = dup(2);
  dup2(logPipe[1], 2);
  // The reader sees the end of the pipe only when no write end is open, so descriptor 2 must be
  // the only one left.
  close(logPipe[1]);
  std::string log;
  std::thread maker([&] {
    char buf[4096];
    bool made = false;
    for (ssize_t n; (n = read(logPipe[0], buf, sizeof buf)) > 0;) {
      log.append(buf, size_t(n));
      // Counts over the whole log gathered so far, since one read may end in the middle of a line.
      // A rename that succeeds is not repeated.
      if (!made && count(log, kWaitLine) == 2) {
        made = std::rename(staging.c_str(), finalName(1).c_str()) == 0;
      }
    }
  });
  // The real wait, not the fake's instant one.
  class WaitingLink : public FakeLink {
    void pause(double seconds) override { usleep(static_cast<useconds_t>(seconds * 1e6)); }
  } link;
  const Outcome outcome = sendOnePage(link, o, page(1));
  fflush(stderr);
  // Putting the old stderr back closes the pipe's last write end, which ends the reader's loop. It
  // must come before the join, or both threads would wait for ever.
  dup2(savedStderr, 2);
  close(savedStderr);
  // From here on log belongs to this thread alone and can be checked.
  maker.join();
  close(logPipe[0]);

  EXPECT_EQ(count(log, kWaitLine), 2u);
  EXPECT_NE(log.find(kWaitLine + kWaitLine + kFoundLine), std::string::npos);
  EXPECT_EQ(link.wire, header + chunks(bytes) + "Event=EndOfPage;");
  EXPECT_EQ(outcome, Outcome::Ok);
}

// A link whose job is cancelled at the given drain or pause (1 = the first).
class CancellingLink : public FakeLink {
 public:
  // Passing -1 switches a trigger off, since neither count is ever negative.
  CancellingLink(int atDrain, int atPause) : atDrain_(atDrain), atPause_(atPause) {}
  int drain() override {
    // The base class counts first, so the call in progress is included in the comparison.
    const int status = FakeLink::drain();
    if (drains == atDrain_) cancelled = true;
    return status;
  }
  void pause(double seconds) override {
    FakeLink::pause(seconds);
    if (static_cast<int>(pauses.size()) == atPause_) cancelled = true;
  }

 private:
  int atDrain_, atPause_;
};

TEST_F(PageTransfer, CancelLandsBetweenChunks) {
  const std::string bytes = pageBytes(10000);
  makePageFile(1, bytes);
  const std::string header = pageHeader();
  // Drain 1 follows the page header, drain 2 the first chunk.
  CancellingLink link(2, -1);
  testing::internal::CaptureStderr();
  // Of the chunks of 4096, 4096 and 1808 bytes only the first goes out, and no end-of-page event
  // follows it.
  EXPECT_EQ(sendOnePage(link, o, page(1)), Outcome::Canceled);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(link.wire, header + chunks(bytes.substr(0, 4096)));
}

TEST_F(PageTransfer, CancelEndsTheWaitForAPageFile) {
  o.sleep_time = 360000000;  // an hour per step: only the cancel can end the wait
  CancellingLink link(-1, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sendOnePage(link, o, page(1)), Outcome::Canceled);
  // The cancel comes with the second pause, so there is no third check. The header is not sent
  // either, as it waits for the page file.
  EXPECT_EQ(count(testing::internal::GetCapturedStderr(), kWaitLine), 2u);
  EXPECT_EQ(link.wire, "");
}

TEST_F(PageTransfer, PrinterThatGoesAwayEndsThePage) {
  makePageFile(1, pageBytes(5000));
  FakeLink link;
  link.gone = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sendOnePage(link, o, page(1)), Outcome::PrinterLost);
  testing::internal::GetCapturedStderr();
  // A lost printer is noticed before the first drain, and the page ends as PrinterLost, not
  // Failed.
  EXPECT_EQ(link.drains, 0);
}

}  // namespace
