// Faults around the filter: a spool directory that fills up, a backend that
// dies (standard output and the side channel closed), a back channel that
// never answers a query.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command_channel.h"
#include "protocol/printer_status.h"
#include "protocol/printer_link.h"
#include "support/filter_runner.h"
#include "support/jbig_decode.h"
#include "support/raster_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kTestPpd = std::string(R2J_TEST_DATA) + "/test.ppd";

RasterPage noisePage(unsigned w, unsigned h, unsigned seed) {
  return grayPage(w, h, [=](unsigned x, unsigned y) -> uint8_t {
    unsigned v = (x * 2654435761u) ^ (y * 40503u) ^ (seed * 97u);
    v ^= v >> 13;
    return static_cast<uint8_t>(v * 31u);
  });
}

std::string makeTempDir() {
  std::string t = (fs::temp_directory_path() / "r2j-fault-XXXXXX").string();
  return mkdtemp(t.data()) ? t : "";
}

bool canMountPrivately() {
  return geteuid() == 0 && std::system("unshare -m --propagation private true 2>/dev/null") == 0;
}

// --- A full disk -------------------------------------------------------------

// The filter runs in a mount namespace of its own with a 64 KiB tmpfs over
// its spool directory; what is left there is listed on stderr before the
// namespace goes.
TEST(ReliabilityFaults, AFullSpoolDirectoryCancelsTheJobWithoutATruncatedPage) {
  if (!canMountPrivately()) GTEST_SKIP() << "needs root and unshare -m";
  struct Case {
    const char* name;
    std::vector<RasterPage> pages;
    size_t wholePagesSent;  // pages before the one that does not fit
  } cases[] = {
      {"the first page does not fit", {noisePage(1400, 900, 1), noisePage(64, 48, 2)}, 0},
      {"the second page does not fit", {noisePage(64, 48, 1), noisePage(1400, 900, 2), noisePage(64, 48, 3)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = makeTempDir();
    ASSERT_NE(dir, "");
    const char* script =
        "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 99; \"$@\"; rc=$?; "
        "echo \"LEFT:[$(ls -A \"$0\" | tr '\\n' ' ')]\" >&2; exit $rc";
    FilterJob job;
    job.ppd = kTestPpd;
    job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    job.env[kSpoolDirVariable] = dir + "/";
    job.argvOverride = std::vector<std::string>{
        "-m", "--propagation", "private", "sh", "-c", script, dir, R2J_FILTER_PATH, "57", "user", "title", "1", ""};
    job.raster = buildRaster(c.pages);
    const FilterResult r = runFilter(job, "/usr/bin/unshare");
    fs::remove_all(dir);

    ASSERT_NE(r.exitStatus, 99) << "tmpfs could not be mounted";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.log.find("ERROR: Cannot write page file"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("No space left on device"), std::string::npos);
    EXPECT_NE(r.log.find("LEFT:[]"), std::string::npos) << "page files left behind";

    std::string parseError;
    const std::vector<WireItem> items = parseWire(r.wire, &parseError);
    ASSERT_EQ(parseError, "");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().text, "CancelJob?");
    EXPECT_EQ(r.wire.find("EndOfJob"), std::string::npos);
    // The pages before the one that did not fit arrive whole; of that page
    // and the rest the printer hears nothing but the cancel.
    const std::vector<std::string> pages = pagesData(items);
    ASSERT_EQ(pages.size(), c.wholePagesSent);
    for (size_t p = 0; p < c.wholePagesSent; ++p) EXPECT_TRUE(decodeJbig(pages[p]).ok);
  }
}

// --- A backend that dies -----------------------------------------------------

struct DeadBackendRun {
  int exitStatus = -1, termSignal = 0;
  bool hung = false;
  std::string wire, log;
  std::vector<std::string> leftFiles;
};

// Closes the side channel at the moment standard output is closed.
constexpr int kWithStdout = -1;

// Runs the filter with the raster in a file on stdin; the backend reads
// standard output and answers drains until its limits, then closes that end.
DeadBackendRun runWithDyingBackend(const std::string& raster, size_t closeStdoutAfterBytes,
                                   int closeSideAfterDrains) {
  DeadBackendRun out;
  const std::string dir = makeTempDir();
  const std::string rasterPath = dir + "/in.ras", logPath = dir + "/log", spool = dir + "/spool/";
  fs::create_directory(spool);
  {
    FILE* f = fopen(rasterPath.c_str(), "wb");
    fwrite(raster.data(), 1, raster.size(), f);
    fclose(f);
  }
  int stdoutPipe[2], backPipe[2], side[2];
  if (pipe2(stdoutPipe, O_CLOEXEC) || pipe2(backPipe, O_CLOEXEC) ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, side)) {
    out.hung = true;
    return out;
  }
  const std::string ppdEnv = "PPD=" + kTestPpd, spoolEnv = std::string(kSpoolDirVariable) + "=" + spool;
  const char* argv[] = {"testq", "57", "user", "title", "1", "", nullptr};
  const char* envp[] = {ppdEnv.c_str(), spoolEnv.c_str(), "CUPS_SERVER=/nonexistent/cups.sock",
                        "LANG=en_US.UTF-8", nullptr};
  const int in = open(rasterPath.c_str(), O_RDONLY | O_CLOEXEC);
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t pid = fork();
  if (pid == 0) {
    const int from[5] = {in, stdoutPipe[1], log, backPipe[0], side[1]};
    int high[5];
    for (int i = 0; i < 5; ++i) high[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 5; ++i) dup2(high[i], i);
    signal(SIGPIPE, SIG_DFL);  // as cupsd leaves it
    execve(R2J_FILTER_PATH, const_cast<char**>(argv), const_cast<char**>(envp));
    _exit(127);
  }
  for (int fd : {in, log, stdoutPipe[1], backPipe[0], side[1]}) close(fd);
  int wire = stdoutPipe[0], sc = side[0];
  int drains = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (Clock::now() > deadline) {
      out.hung = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd fds[2] = {{wire, POLLIN, 0}, {sc, POLLIN, 0}};
    poll(fds, 2, 20);
    char buf[8192];
    if (wire >= 0 && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = read(wire, buf, sizeof buf);
      if (n > 0) out.wire.append(buf, static_cast<size_t>(n));
      if (n == 0 || out.wire.size() >= closeStdoutAfterBytes) {
        close(wire);
        wire = -1;
        if (closeSideAfterDrains == kWithStdout && sc >= 0) {
          close(sc);
          sc = -1;
        }
      }
    }
    if (sc >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      unsigned char msg[4];
      if (recv(sc, msg, 4, MSG_WAITALL) != 4) {
        close(sc);
        sc = -1;
        continue;
      }
      unsigned char reply[4] = {msg[0], CUPS_SC_STATUS_OK, 0, 0};
      send(sc, reply, 4, MSG_NOSIGNAL);
      if (closeSideAfterDrains != kWithStdout && ++drains >= closeSideAfterDrains) {
        close(sc);
        sc = -1;
      }
    }
  }
  for (int fd : {wire, sc, backPipe[1]})
    if (fd >= 0) close(fd);
  if (WIFEXITED(status)) out.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.termSignal = WTERMSIG(status);
  std::ifstream logFile(logPath);
  out.log.assign(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
  for (const auto& e : fs::directory_iterator(spool)) out.leftFiles.push_back(e.path().filename());
  fs::remove_all(dir);
  return out;
}

TEST(ReliabilityFaults, ABackendThatDiesEndsTheFilterCleanly) {
  const std::string raster =
      buildRaster({noisePage(300, 220, 1), noisePage(300, 220, 2), noisePage(300, 220, 3)});
  constexpr size_t kNever = ~size_t{0};
  struct Case {
    const char* name;
    size_t closeStdoutAfterBytes;
    int closeSideAfterDrains;
    const char* logHas;  // the filter's word for it
    bool jobEnds;        // the whole job still reaches the printer
  } cases[] = {
      {"standard output closed inside page 1", 5000, 1 << 30, "ERROR: Lost the connection to the printer", false},
      {"standard output closed at once", 1, 1 << 30, "ERROR: Lost the connection to the printer", false},
      // libcups reports drains on a closed side channel as time-outs.
      {"side channel closed after 3 drains", kNever, 3, "write data to stdout time out", true},
      {"both closed, as when the backend process dies", 6000, kWithStdout,
       "ERROR: Lost the connection to the printer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeadBackendRun r = runWithDyingBackend(raster, c.closeStdoutAfterBytes, c.closeSideAfterDrains);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.termSignal, 0) << "killed by a signal (SIGPIPE is 13)";
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.log.find(c.logHas), std::string::npos) << r.log.substr(r.log.size() > 3000 ? r.log.size() - 3000 : 0);
    EXPECT_TRUE(r.leftFiles.empty());
    std::string parseError;
    const std::vector<WireItem> items = parseWire(r.wire, &parseError);
    if (c.jobEnds) {
      EXPECT_EQ(parseError, "");
      EXPECT_EQ(pagesData(items).size(), 3u);
      EXPECT_EQ(items.back().text, "Event=EndOfJob;");
    }
  }
}

// --- A back channel that never answers ---------------------------------------

// A query through the real CUPS link in a child process whose fd 3 is as the
// case says; the child exits with the response code. Bounded wait.
TEST(ReliabilityFaults, AQueryOnASilentBackChannelGivesUpWithNoAnswer) {
  enum BackChannel { SilentBlockingPipe, WriterClosed, Closed };
  struct Case {
    const char* name;
    BackChannel back;
  } cases[] = {
      {"a silent blocking pipe", SilentBlockingPipe},
      {"a pipe whose writer is gone", WriterClosed},
      {"fd 3 closed", Closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int low[2], p[2];
      if (pipe(low) != 0) _exit(100);
      p[0] = fcntl(low[0], F_DUPFD, 10);  // clear of fds 3 and 4
      p[1] = fcntl(low[1], F_DUPFD, 10);
      close(low[0]);
      close(low[1]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      dup2(null, 4);  // drains: answered at once with a time-out
      if (c.back == Closed) {
        close(3);
      } else {
        dup2(p[0], 3);
        if (c.back == WriterClosed) close(p[1]);  // else the writer stays open and silent
      }
      CupsPrinterLink link({});
      _exit(cmdInteraction(link, "Status?"));
    }
    const Clock::time_point start = Clock::now();
    int status = 0;
    // A first read and three more, 1 s each at most.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() - start > std::chrono::seconds(15)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the query hangs";
      }
      usleep(20000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6) << "6: no answer";
  }
}

// --- Channels that are missing or never answer ------------------------------

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A caller that leaves fds 3 and 4 closed: the filter must not put its own
// descriptors there (the SIGTERM pipe once landed on them, and every drain
// then waited a second).
TEST(ReliabilityFaults, ClosedBackAndSideChannelsCostNothing) {
  std::vector<RasterPage> pages;
  for (unsigned p = 0; p < 8; ++p) pages.push_back(noisePage(600, 800, p));
  FilterJob job;
  job.ppd = kTestPpd;
  job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
  job.backChannel = false;
  job.sideChannel = false;
  job.raster = buildRaster(pages);
  job.timeoutMs = 60000;
  const FilterResult r = runFilter(job);
  ASSERT_FALSE(r.timedOut) << "drains wait out their time-out";
  EXPECT_EQ(r.exitStatus, 0);
  std::string parseError;
  const std::vector<WireItem> items = parseWire(r.wire, &parseError);
  EXPECT_EQ(parseError, "");
  EXPECT_EQ(pagesData(items).size(), 8u);
  EXPECT_EQ(r.wire.substr(r.wire.size() - 15), "Event=EndOfJob;");
}

// A side channel that takes every drain but never answers: after a few
// time-outs in a row the filter stops asking, instead of a second per
// command and chunk.
TEST(ReliabilityFaults, ASideChannelThatNeverAnswersIsGivenUpAfterFiveDrains) {
  FilterJob job;
  job.ppd = kTestPpd;
  job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
  job.answerDrains = false;
  job.raster = buildRaster({noisePage(600, 800, 1), noisePage(600, 800, 2), noisePage(600, 800, 3)});
  job.timeoutMs = 60000;
  const FilterResult r = runFilter(job);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.drains, 5);
  EXPECT_EQ(countOf(r.log, "DEBUG: the side channel did not answer 5 drains in a row"), 1);
  std::string parseError;
  EXPECT_EQ(pagesData(parseWire(r.wire, &parseError)).size(), 3u);
  EXPECT_EQ(parseError, "");
}

// A job that is cancelled because its raster turns out damaged sends no
// padding page and no further copies, and does not wait for page files that
// will never come.
TEST(ReliabilityFaults, ADamagedStreamCancelsAtOnceWithoutPaddingOrCopies) {
  // Page 2's header says 0 bits per colour, which libcups refuses.
  std::string raster = buildRaster({noisePage(200, 100, 1)}, CUPS_RASTER_WRITE);
  std::string second = buildRaster({noisePage(200, 100, 2)}, CUPS_RASTER_WRITE).substr(4);
  std::fill_n(second.begin() + offsetof(cups_page_header2_t, cupsBitsPerColor), 4, '\0');
  raster += second;
  FilterJob job;
  job.ppd = kTestPpd;
  job.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
  job.options = "Duplex=DuplexNoTumble";
  job.copies = "3";
  job.raster = raster;
  const FilterResult r = runFilter(job);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.log.find("ERROR: The raster data is damaged after page 1"), std::string::npos) << r.log;
  std::string parseError;
  const std::vector<WireItem> items = parseWire(r.wire, &parseError);
  EXPECT_EQ(parseError, "");
  EXPECT_EQ(pagesData(items).size(), 1u);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.back().text, "CancelJob?");
  EXPECT_EQ(items[items.size() - 2].text, "Event=EndOfPage;");
  EXPECT_EQ(r.log.find("cannot open jbg file"), std::string::npos) << "waited for a page file";
  EXPECT_TRUE(r.leftFiles.empty());
}

// Two filters with the same job id in one spool directory (CUPS never does
// this; a person may): the second leaves the first one's files alone.
TEST(ReliabilityFaults, ASecondFilterForTheSameJobLeavesTheFirstOneAlone) {
  const std::string spool = makeTempDir() + "/";
  FilterJob first;
  first.ppd = kTestPpd;
  first.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
  first.env[kSpoolDirVariable] = spool;
  first.raster = buildRaster({noisePage(300, 200, 1)});
  first.copies = "2";             // collated: its page file is kept for the second copy
  first.holdStdinOpen = true;     // still waiting for its second page
  first.sigtermAfterMs = 3000;    // then cancelled
  FilterResult firstResult;
  std::thread running([&] { firstResult = runFilter(first); });
  // Wait for the first page file of the first filter.
  for (int i = 0; i < 200 && !fs::exists(spool + "57-jbig-0001"); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(spool + "57-jbig-0001"));

  FilterJob second = first;
  second.holdStdinOpen = false;
  second.sigtermAfterMs.reset();
  second.copies = "1";
  second.raster = buildRaster({noisePage(300, 200, 2)});
  const FilterResult r = runFilter(second);
  EXPECT_TRUE(fs::exists(spool + "57-jbig-0001")) << "the second filter removed the first one's page";
  running.join();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.wire, "");
  EXPECT_NE(r.log.find("ERROR: Job 57 is already being printed by another filter"), std::string::npos) << r.log;
  EXPECT_EQ(firstResult.exitStatus, 0);
  EXPECT_EQ(pagesData(parseWire(firstResult.wire, nullptr)).size(), 1u);
  fs::remove_all(spool);
}

}  // namespace
