// Page data transfer: framing of the chunks, drains, the wait for the page
// file, files that cannot be sent, and where a cancel lands.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pagefile/page_file_name.h"
#include "protocol/cancel_signal.h"
#include "protocol/job_commands.h"
#include "protocol/page_transfer.h"
#include "support/test_files.h"
#include "support/fake_link.h"

namespace {

namespace fs = std::filesystem;

// Page bytes with the framing characters among them.
std::string pageBytes(size_t size) {
  static const char kBytes[] = {';', '=', 'R', '\0', '\xFF', '#', '\n'};
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = kBytes[(i * 5 + i / 7) % sizeof kBytes];
  return bytes;
}

std::string chunks(const std::string& bytes) {
  std::string wire;
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    const std::string piece = bytes.substr(at, 4096);
    wire += "RasterObject.Data#" + std::to_string(piece.size()) + "=" + piece + ";";
  }
  return wire;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kWaitLine = "DEBUG:[ZEBU-LP5500]main thread cannot open jbg file;continue\n";
const std::string kFoundLine = "DEBUG:[ZEBU-LP5500]main thread can open jbg file ;\n";

class PageTransfer : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/r2j-transfer-XXXXXX";
    s.spoolDir = std::string(mkdtemp(tmpl)) + "/";
    s.JobIdChar = "42";
    s.PrinterName = "r2j-test-queue";
    s.pageSize = "A4";
    s.pageWidth = 4960;
    s.pageHeight = 7016;
    s.sleep_time = 0;
  }
  void TearDown() override { fs::remove_all(s.spoolDir); }

  std::string finalName(int page) { return pageFileName(s, page, PageFileStage::Final); }
  void makePageFile(int page, const std::string& bytes) {
    std::ofstream(finalName(page), std::ios::binary) << bytes;
  }
  // The page header as the printer gets it, with its log lines.
  std::string pageHeader(std::string* log = nullptr) {
    JobSettings copy = s;
    FakeLink link;
    testing::internal::CaptureStderr();
    sendPageHeader(copy, link);
    const std::string lines = testing::internal::GetCapturedStderr();
    if (log) *log = lines;
    return link.wire;
  }

  JobSettings s;
};

TEST_F(PageTransfer, ChunksOfAtMost4096BytesEachDrained) {
  struct Case {
    size_t size;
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
    sendOnePage(s, link, 1);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(link.wire, header + chunks(bytes) + "Event=EndOfPage;");
    const int chunkCount = int((c.size + 4095) / 4096);
    EXPECT_EQ(link.drains, 1 + chunkCount + 1);
    EXPECT_EQ(s.isCanceled, 0);
    std::string expected = "DEBUG:[ZEBU-LP5200]start to send page : " + finalName(1) + "\n";
    std::istringstream sizes(c.readSizes);
    for (std::string n; sizes >> n;) expected += "DEBUG:[ZEBU-LP5400]read jbig file and readsize = " + n + "\n";
    EXPECT_NE(log.find(expected + "DEBUG:[ZEBU-LP5200] sned cmd = Event=EndOfPage;\n"), std::string::npos) << log;
  }
}

TEST_F(PageTransfer, WholeLogOfAPageInOrder) {
  s.appleLanguage = "en";
  const std::string bytes = pageBytes(5000);
  makePageFile(12345, bytes);
  std::string headerLog;
  const std::string header = pageHeader(&headerLog);
  FakeLink link;
  testing::internal::CaptureStderr();
  sendOnePage(s, link, 12345);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "INFO: Start to send page(12345) data\n"
            "DEBUG:[ZEBU-LP5500]sendOnePage ----filename===" + s.spoolDir + "42-jbig-12345 ;\n" +
                kFoundLine + headerLog +
                "DEBUG:[ZEBU-LP5200]start to send page : " + s.spoolDir + "42-jbig-12345\n"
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
    s.appleLanguage = c.language;
    FakeLink link;
    testing::internal::CaptureStderr();
    sendOnePage(s, link, 3);
    const std::string log = testing::internal::GetCapturedStderr();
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    FakeLink link;
    link.drainStatus = c.status;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sendPageData(s, link, finalName(1).c_str()), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link.wire, chunks(bytes));
    EXPECT_EQ(link.drains, 2);
    if (!c.line.empty()) {
      EXPECT_EQ(count(log, c.line), 2u);
      EXPECT_NE(log.find("readsize = 4096\n" + c.line + "DEBUG:[ZEBU-LP5400]read jbig file and readsize = 904\n"),
                std::string::npos);
    }
    EXPECT_EQ(count(log, "write data to stdout"), c.line.empty() ? 0u : 2u);
  }
}

TEST_F(PageTransfer, PageFileThatCannotBeReadEndsThePageAndCancels) {
  const std::string name = finalName(1);
  struct Case {
    const char* what;
    int (*make)(const char*);
  };
  const Case cases[] = {{"directory", [](const char* p) { return mkdir(p, 0700); }},
                        {"fifo", [](const char* p) { return mkfifo(p, 0600); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(name);
    ASSERT_EQ(c.make(name.c_str()), 0);
    s.isCanceled = 0;
    const std::string header = pageHeader();
    FakeLink link;
    testing::internal::CaptureStderr();
    sendOnePage(s, link, 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(link.wire, header + "Event=EndOfPage;");
    EXPECT_EQ(link.drains, 2);
    EXPECT_EQ(s.isCanceled, 1);
    EXPECT_NE(log.find(kFoundLine), std::string::npos);
    EXPECT_NE(log.find("DEBUG:[ZEBU-LP5200]can not open file " + name +
                       ", goto loopendPage and CancelJob;\n"),
              std::string::npos);
  }

  FakeLink link;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sendPageData(s, link, (s.spoolDir + "none").c_str()), 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(link.wire, "");
}

TEST_F(PageTransfer, WaitForAMissingPageFileGivesUp) {
  const std::string header = pageHeader();
  FakeLink link;
  testing::internal::CaptureStderr();
  sendOnePage(s, link, 7);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, kWaitLine), size_t(kPageFileWaitChecks));
  EXPECT_EQ(count(log, kFoundLine), 0u);
  EXPECT_NE(log.find("can not open file " + finalName(7)), std::string::npos);
  EXPECT_EQ(link.wire, header + "Event=EndOfPage;");
  EXPECT_EQ(s.isCanceled, 1);
}

// The page file is made by another thread as soon as the second failed check
// is logged; the wait step (0.5 s) leaves it ample time before the third.
TEST_F(PageTransfer, PageFileThatAppearsAfterTwoChecks) {
  s.sleep_time = 50000;
  const std::string bytes = pageBytes(4097);
  const std::string header = pageHeader();
  const std::string staging = s.spoolDir + "staging";
  std::ofstream(staging, std::ios::binary) << bytes;

  int logPipe[2];
  ASSERT_EQ(pipe(logPipe), 0);
  fflush(stderr);
  const int savedStderr = dup(2);
  dup2(logPipe[1], 2);
  close(logPipe[1]);
  std::string log;
  std::thread maker([&] {
    char buf[4096];
    bool made = false;
    for (ssize_t n; (n = read(logPipe[0], buf, sizeof buf)) > 0;) {
      log.append(buf, size_t(n));
      if (!made && count(log, kWaitLine) == 2) {
        made = std::rename(staging.c_str(), finalName(1).c_str()) == 0;
      }
    }
  });
  FakeLink link;
  sendOnePage(s, link, 1);
  fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  maker.join();
  close(logPipe[0]);

  EXPECT_EQ(count(log, kWaitLine), 2u);
  EXPECT_NE(log.find(kWaitLine + kWaitLine + kFoundLine), std::string::npos);
  EXPECT_EQ(link.wire, header + chunks(bytes) + "Event=EndOfPage;");
  EXPECT_EQ(s.isCanceled, 0);
}

// A link that keeps the wire in a file, so a test can read what a cancelled
// (exited) child sent, and that can raise SIGTERM after a given drain.
class RecordingLink : public FakeLink {
 public:
  RecordingLink(const std::string& path, int termAfterDrain)
      : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        termAfterDrain_(termAfterDrain) {}
  bool write(const void* data, size_t len) override {
    return ::write(fd_, data, len) == ssize_t(len) && FakeLink::write(data, len);
  }
  int drain() override {
    const int status = FakeLink::drain();
    if (drains == termAfterDrain_) kill(getpid(), SIGTERM);
    return status;
  }

 private:
  int fd_;
  int termAfterDrain_;
};

[[noreturn]] void sendThenExit(JobSettings& s, PrinterLink& link, int page) {
  sendOnePage(s, link, page);
  _exit(3);  // not reached when the cancel is honoured
}

TEST_F(PageTransfer, CancelLandsBetweenChunks) {
  const std::string bytes = pageBytes(10000);
  makePageFile(1, bytes);
  const std::string header = pageHeader();
  const std::string wire = s.spoolDir + "wire";
  s.appleLanguage = "en";
  // Drain 1 follows the page header, drain 2 the first chunk.
  EXPECT_EXIT(
      {
        installCancelRoute();
        RecordingLink link(wire, 2);
        sendThenExit(s, link, 1);
      },
      testing::ExitedWithCode(0), "INFO:Job Cancelled\n");
  EXPECT_EQ(readFile(wire), header + chunks(bytes.substr(0, 4096)) + "CancelJob?");
}

TEST_F(PageTransfer, CancelEndsTheWaitForAPageFileAtOnce) {
  s.sleep_time = 360000000;  // an hour per step: only the cancel can end the wait
  const std::string wire = s.spoolDir + "wire";
  s.appleLanguage = "en";
  EXPECT_EXIT(
      {
        installCancelRoute();
        RecordingLink link(wire, -1);
        // SIGTERM while the wait is under way.
        struct sigevent event = {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGTERM;
        timer_t timer;
        timer_create(CLOCK_MONOTONIC, &event, &timer);
        struct itimerspec when = {};
        when.it_value.tv_nsec = 100 * 1000 * 1000;
        timer_settime(timer, 0, &when, nullptr);
        sendThenExit(s, link, 1);
      },
      testing::ExitedWithCode(0), "main thread cannot open jbg file;continue\n(.|\n)*INFO:Job Cancelled\n");
  EXPECT_EQ(readFile(wire), "CancelJob?");
}

}  // namespace
