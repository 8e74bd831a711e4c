// Tests of the test harness itself: the filter runner, the wire parser and the
// raster builder.
//
// The runner is checked against a stand-in filter: this very test program,
// started again with R2J_STANDIN set, follows a small script instead of
// running the tests (see runStandin below).
#include <cups/cups.h>
#include <cups/raster.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/filter_runner.h"
#include "support/raster_builder.h"

namespace {

// ---------------------------------------------------------------------------
// The stand-in filter. Its script is a list of steps separated by '|':
//   out:TEXT    write TEXT to stdout        err:TEXT   write TEXT to stderr
//   drain       drain request; logs "drain=STATUS"
//   back        read fd 3 (cupsBackChannelRead, 1 s); writes "Answer=TEXT;" to stdout
//   stdin       read stdin to its end; logs "stdin=BYTES"
//   echo        copy stdin to stdout
//   args        log argc, argv[i] and the PPD and spool variables
//   fds         log the open descriptors below 64, "fds=0,1,2,..."
//   peek        read fd 3 without waiting; logs "peek=BYTES" (-1: nothing there)
//   spool:NAME  create the file NAME in the spool directory
//   term        on SIGTERM write "CancelJob?" to stdout and exit with 0
//   sleep       wait for ever

void put(int fd, const std::string& s) {
  // A write to a pipe may take only part of the text, so the loop goes on from where the last
  // write stopped. On an error it gives up silently, and the test then sees a shortened wire or
  // log.
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Runs as a signal handler, so it uses only write and _exit, which are allowed there. The rest of
// the script is dropped, and sizeof minus 1 keeps the closing zero byte off the wire.
void onTerm(int) {
  static const char cancel[] = "CancelJob?";
  if (write(1, cancel, sizeof cancel - 1) < 0) _exit(1);
  _exit(0);
}

// Carries out the steps from left to right. For "args|drain" the first step ends at 4 and the next
// starts at 5. That one ends at 10, the length of the script, so start becomes 11 and the loop
// stops. An empty or unknown step does nothing.
int runStandin(const std::string& script, int argc, char** argv) {
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find('|', start);
    if (end == std::string::npos) end = script.size();
    const std::string step = script.substr(start, end - start);
    start = end + 1;
    // Only the prefix is cut off, so TEXT may itself hold colons, but never a '|'.
    if (step.rfind("out:", 0) == 0) {
      put(1, step.substr(4));
    } else if (step.rfind("err:", 0) == 0) {
      put(2, step.substr(4));
    } else if (step == "drain") {
      char buf[512];
      int len = sizeof buf;
      // Waits at most one second for the answer. The status is logged as its number in libcups: 1
      // is OK, 2 an I/O error and 3 a timeout.
      const cups_sc_status_t st = cupsSideChannelDoRequest(CUPS_SC_CMD_DRAIN_OUTPUT, buf, &len, 1.0);
      put(2, "drain=" + std::to_string(st) + "\n");
    } else if (step == "back") {
      char buf[512];
      const ssize_t n = cupsBackChannelRead(buf, sizeof buf, 1.0);
      // A read that fails or times out gives "Answer=;", so a missing answer is visible on the
      // wire.
      put(1, "Answer=" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0) + ";");
    } else if (step == "stdin" || step == "echo") {
      char buf[65536];
      size_t total = 0;
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0) {
        total += static_cast<size_t>(n);
        if (step == "echo") put(1, std::string(buf, static_cast<size_t>(n)));
      }
      put(2, "stdin=" + std::to_string(total) + "\n");
    } else if (step == "args") {
      std::string s = "argc=" + std::to_string(argc) + "\n";
      for (int i = 0; i < argc; ++i) s += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
      const char* ppd = getenv("PPD");
      const char* spool = getenv(kSpoolDirVariable);
      s += std::string("PPD=") + (ppd ? ppd : "(unset)") + "\n";
      s += std::string("SPOOL=") + (spool ? spool : "(unset)") + "\n";
      put(2, s);
    } else if (step == "fds") {
      std::string s = "fds=";
      // Asking for the descriptor flags fails on a closed descriptor and opens nothing itself, so
      // the list is not changed by looking.
      for (int fd = 0; fd < 64; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) s += std::to_string(fd) + ",";
      }
      put(2, s + "\n");
    } else if (step == "peek") {
      // The old flags are put back after the read, so that a later "back" step waits again as
      // usual.
      const int flags = fcntl(3, F_GETFL);
      fcntl(3, F_SETFL, flags | O_NONBLOCK);
      char buf[512];
      const ssize_t n = read(3, buf, sizeof buf);
      fcntl(3, F_SETFL, flags);
      put(2, "peek=" + std::to_string(n) + "\n");
    } else if (step.rfind("spool:", 0) == 0) {
      const char* spool = getenv(kSpoolDirVariable);
      // The name is appended directly, so the variable must end in a slash. Without the variable
      // the path leads nowhere and no file is created.
      const std::string path = std::string(spool ? spool : "/nonexistent/") + step.substr(6);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) close(fd);
    } else if (step == "term") {
      // Takes effect from this step on. In a script without it, SIGTERM ends the process by the
      // default action.
      signal(SIGTERM, onTerm);
    } else if (step == "sleep") {
      // pause returns after a handled signal, hence the loop.
      for (;;) pause();
    }
  }
  return 0;
}

// Runs before the tests: in the stand-in role the process never reaches them.
const bool gStandin = [] {
  // Without the variable this is the normal test run and the initializer just yields false.
  const char* script = getenv("R2J_STANDIN");
  if (!script) return false;
  std::vector<std::string> args;
  std::string cmdline;
  // An initializer gets no argc and argv, so the arguments are read from /proc, where Linux keeps
  // them one after another, each closed by a zero byte.
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) cmdline.append(buf, n);
    std::fclose(f);
  }
  // "q2", zero, "9", zero gives the two arguments "q2" and "9". An empty argument is kept as an
  // empty string, which matters for empty job options.
  for (size_t p = 0; p < cmdline.size();) {
    const size_t z = cmdline.find('\0', p);
    args.push_back(cmdline.substr(p, z - p));
    p = z == std::string::npos ? cmdline.size() : z + 1;
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change or grow from here on.
  for (std::string& a : args) argv.push_back(a.data());
  std::fflush(nullptr);
  // _exit ends the process on the spot: main is never entered and no destructors run. It does not
  // flush stdio either, which is why that is done just before.
  _exit(runStandin(script, static_cast<int>(argv.size()), argv.data()));
}();

// The link in /proc names the running program whatever argv[0] says.
std::string selfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Takes the job by value, so the added variable does not stay in the caller's job, which several
// tests use again for a second run.
FilterResult runStandinJob(FilterJob job, const std::string& script) {
  job.env["R2J_STANDIN"] = script;
  return runFilter(job, selfPath());
}

// ---------------------------------------------------------------------------
// Runner

TEST(FilterRunner, CapturesWireAndLogApartWithCupsArgumentsAndEnvironment) {
  FilterJob job;
  job.ppd = "/some/where/test.ppd";
  job.options = "Duplex=DuplexTumble";
  job.raster = "abcdef";
  const FilterResult r = runStandinJob(
      job, "args|out:Event=StartOfJob;|err:DEBUG: hello\n|drain|stdin|out:Event=EndOfJob;|drain");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.wire, "Event=StartOfJob;Event=EndOfJob;");
  // One string for the whole log also checks the order of the steps. stdin=6 is the length of
  // "abcdef", and drain=1 is the OK status.
  EXPECT_EQ(r.log,
            "argc=6\nargv[0]=testq\nargv[1]=57\nargv[2]=user\nargv[3]=title\nargv[4]=1\n"
            "argv[5]=Duplex=DuplexTumble\nPPD=/some/where/test.ppd\nSPOOL=" + r.spoolDir + "\n"
            "DEBUG: hello\ndrain=1\nstdin=6\ndrain=1\n");
  EXPECT_EQ(r.drains, 2);
  // Each offset is the length of the wire when the drain came: 17 bytes for the first command, and
  // 15 more for the second make 32.
  EXPECT_EQ(r.drainWireOffsets, (std::vector<size_t>{17, 32}));
  EXPECT_EQ(r.otherSideRequests, 0);
  EXPECT_FALSE(r.sigtermSent);
  // -1 means that no SIGTERM was sent.
  EXPECT_EQ(r.msFromSigtermToExit, -1);
  ASSERT_FALSE(r.spoolDir.empty());
  EXPECT_EQ(r.spoolDir.back(), '/');
  EXPECT_FALSE(std::filesystem::exists(r.spoolDir));  // removed after the run
  EXPECT_TRUE(r.leftFiles.empty());
}

TEST(FilterRunner, ArgumentVariantsAndUnsetPpd) {
  FilterJob job;
  job.queue = "q2";
  // Replaces everything after argv[0], which stays the queue name.
  job.argvOverride = std::vector<std::string>{"9"};
  FilterResult r = runStandinJob(job, "args");
  // Cut before SPOOL=, because that value is the directory of this particular run.
  EXPECT_EQ(r.log.substr(0, r.log.find("SPOOL=")), "argc=2\nargv[0]=q2\nargv[1]=9\nPPD=(unset)\n");

  job = FilterJob();
  // Extra arguments follow the usual ones. The options are empty here but still hold their place
  // as argv[5].
  job.extraArgs = {"/tmp/file"};
  r = runStandinJob(job, "args");
  EXPECT_NE(r.log.find("argc=7\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("argv[5]=\nargv[6]=/tmp/file\n"), std::string::npos) << r.log;

  job = FilterJob();
  // Leaves the filter with argv[0] alone.
  job.sixArgs = false;
  r = runStandinJob(job, "args");
  EXPECT_NE(r.log.find("argc=1\nargv[0]=testq\n"), std::string::npos) << r.log;
}

TEST(FilterRunner, ScriptedAnswerReachesBackChannelAfterEachQuery) {
  FilterJob job;
  // "back" repeats on the wire what it read, so the wire itself shows which query got which
  // answer.
  job.answers = {"0001 ready", "2"};
  const FilterResult r = runStandinJob(
      job, "out:Status?|drain|back|out:CancelJob?|drain|out:LockPrinter?|drain|back");
  EXPECT_EQ(r.exitStatus, 0);
  // CancelJob? gets no answer: the second answer goes to LockPrinter?.
  EXPECT_EQ(r.wire, "Status?Answer=0001 ready;CancelJob?LockPrinter?Answer=2;");
  EXPECT_EQ(r.answersWritten, 2);
  EXPECT_EQ(r.drains, 3);
}

TEST(FilterRunner, NoAnswerIsWrittenBeforeTheQuery) {
  FilterJob job;
  job.answers = {"x"};
  // The stand-in looks at fd 3 without waiting: nothing before the query,
  // the answer once the query has been drained.
  const FilterResult r = runStandinJob(job, "out:Event=StartOfJob;|drain|peek|out:Status?|drain|peek");
  // The first peek finds nothing and logs -1. The second gets the single byte "x".
  EXPECT_EQ(r.log, "drain=1\npeek=-1\ndrain=1\npeek=1\n");
  EXPECT_EQ(r.answersWritten, 1);
  EXPECT_EQ(r.wire, "Event=StartOfJob;Status?");
}

TEST(FilterRunner, ChannelsAndDescriptorsAsUnderCupsd) {
  FilterJob job;
  FilterResult r = runStandinJob(job, "fds");
  // 3 is the back channel and 4 the side channel. Any further number would be a descriptor of the
  // test program that leaked into the filter.
  EXPECT_EQ(r.log, "fds=0,1,2,3,4,\n");

  job.backChannel = false;
  job.sideChannel = false;
  r = runStandinJob(job, "fds|drain");
  EXPECT_EQ(r.log, "fds=0,1,2,\ndrain=3\n");  // libcups: timeout at once without fd 4
  EXPECT_EQ(r.drains, 0);
}

TEST(FilterRunner, DrainStatusAndUnansweredDrains) {
  FilterJob job;
  job.drainStatus = CUPS_SC_STATUS_IO_ERROR;
  FilterResult r = runStandinJob(job, "drain");
  EXPECT_EQ(r.log, "drain=2\n");

  // A new job clears the drain status set above.
  job = FilterJob();
  job.answerDrains = false;
  r = runStandinJob(job, "out:A=1;|drain");
  EXPECT_EQ(r.log, "drain=3\n");  // libcups gives up after its 1 s
  // A drain left without an answer is still counted, and its offset is kept: 4 bytes for "A=1;".
  EXPECT_EQ(r.drains, 1);
  EXPECT_EQ(r.drainWireOffsets, std::vector<size_t>{4});
}

TEST(FilterRunner, LargeStdinAndStdoutDoNotDeadlock) {
  FilterJob job;
  // 3 MiB is far more than a pipe holds. A runner that wrote all of stdin before reading stdout
  // would block for ever against "echo".
  job.raster.resize(3 << 20);
  // i * 131 alone repeats every 256 bytes. The added i >> 9 shifts the pattern every 512 bytes, so
  // blocks lost or swapped on the way are more likely to show.
  for (size_t i = 0; i < job.raster.size(); ++i) job.raster[i] = static_cast<char>(i * 131 + (i >> 9));
  const FilterResult r = runStandinJob(job, "echo");
  EXPECT_EQ(r.exitStatus, 0);
  // A plain comparison keeps megabytes of data out of the failure message.
  EXPECT_TRUE(r.wire == job.raster) << "wire of " << r.wire.size() << " bytes";
  EXPECT_EQ(r.log, "stdin=" + std::to_string(job.raster.size()) + "\n");
}

TEST(FilterRunner, SigtermWhenWireHasText) {
  FilterJob job;
  job.sigtermWhenWireHas = "StartOfJob";
  // "term" comes first, so the handler is in place before the text that triggers the signal.
  // Never=1; missing from the wire shows that the signal arrived before the script got past the
  // drain.
  const FilterResult r = runStandinJob(job, "term|out:Event=StartOfJob;|drain|out:Never=1;|drain");
  EXPECT_EQ(r.wire, "Event=StartOfJob;CancelJob?");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.sigtermSent);
  EXPECT_GE(r.msFromSigtermToExit, 0);
}

TEST(FilterRunner, SigtermAtDrainNumber) {
  FilterJob job;
  // The signal belongs to the second drain, so B=2; is still on the wire and C=3; is not.
  job.sigtermAfterDrains = 2;
  const FilterResult r = runStandinJob(job, "term|out:A=1;|drain|out:B=2;|drain|out:C=3;|drain");
  EXPECT_EQ(r.wire, "A=1;B=2;CancelJob?");
  EXPECT_EQ(r.exitStatus, 0);
}

TEST(FilterRunner, SigtermAfterMsWhileWaitingForRaster) {
  FilterJob job;
  job.raster = "abc";
  job.holdStdinOpen = true;
  job.sigtermAfterMs = 100;
  const FilterResult r = runStandinJob(job, "stdin");
  EXPECT_TRUE(r.sigtermSent);
  EXPECT_FALSE(r.timedOut);
  // The script has no "term" step, so the signal itself ends the process. There is then no exit
  // status, which reads as -1, and termSignal names the signal.
  EXPECT_EQ(r.exitStatus, -1);
  EXPECT_EQ(r.termSignal, SIGTERM);
  EXPECT_GE(r.msFromSigtermToExit, 0);
}

TEST(FilterRunner, TimeoutKills) {
  FilterJob job;
  job.timeoutMs = 200;
  const FilterResult r = runStandinJob(job, "out:A=1;|sleep");
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
  // What was written before the kill is still returned.
  EXPECT_EQ(r.wire, "A=1;");
}

TEST(FilterRunner, SpoolDirectoryAndLeftFiles) {
  FilterJob job;
  FilterResult r = runStandinJob(job, "spool:57-jbig-0001|spool:57-jbigold-0002");
  // The names are collected before the directory is removed, and they come without its path.
  EXPECT_EQ(r.leftFiles, (std::vector<std::string>{"57-jbig-0001", "57-jbigold-0002"}));
  EXPECT_FALSE(std::filesystem::exists(r.spoolDir));

  job.keepSpoolDir = true;
  r = runStandinJob(job, "spool:x");
  EXPECT_TRUE(std::filesystem::exists(r.spoolDir + "x"));
  std::filesystem::remove_all(r.spoolDir);

  const std::string mine = (std::filesystem::temp_directory_path() / "r2j-harness-own/").string();
  std::filesystem::create_directories(mine);
  job = FilterJob();
  // A directory given through the job's environment takes the place of the runner's own.
  job.env[kSpoolDirVariable] = mine;
  r = runStandinJob(job, "spool:y");
  EXPECT_EQ(r.spoolDir, mine);
  EXPECT_EQ(r.leftFiles, std::vector<std::string>{"y"});
  EXPECT_TRUE(std::filesystem::exists(mine + "y"));  // not the harness's to remove
  std::filesystem::remove_all(mine);
}

TEST(FilterRunner, MissingProgramExits127) {
  const FilterResult r = runFilter(FilterJob(), "/nonexistent/raster2jbig");
  // 127 is the shell's customary status for a command that was not found.
  EXPECT_EQ(r.exitStatus, 127);
}

// The real filter: an empty job without a PPD only closes the job.
TEST(FilterRunner, RealFilterEmptyJob) {
  if (!std::filesystem::exists(R2J_FILTER_PATH)) GTEST_SKIP() << "no filter at " << R2J_FILTER_PATH;
  const FilterResult r = runFilter(FilterJob());
  EXPECT_EQ(r.exitStatus, 0) << r.log;
  EXPECT_EQ(r.wire, "Event=EndOfJob;");
  EXPECT_EQ(r.drains, 1);
  EXPECT_TRUE(r.leftFiles.empty());
}

// ---------------------------------------------------------------------------
// Wire parser

TEST(ParseWire, SplitsSettingsQueriesAndChunks) {
  // The length is given because the data holds a zero byte, which would end a plain C string. It
  // also holds ';', '=' and '?', so only the count in Data#7 can tell where the chunk ends.
  const std::string data("a;b=\0c?", 7);
  const std::string wire = "Event=StartOfJob;Resolution=600x600;MediaType=plain;"
                           "MediaSize=na_a4_210x297mm;RasterObject.Width=8;RasterObject.Height=2;"
                           "RasterObject.Data#7=" + data + ";RasterObject.Data#1=x;Event=EndOfPage;"
                           "Status?Event=EndOfJob;";
  // Starts with text so that the check below proves a good parse clears it.
  std::string error = "unset";
  const std::vector<WireItem> items = parseWire(wire, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(items.size(), 11u);
  EXPECT_EQ(items[0].text, "Event=StartOfJob;");
  EXPECT_EQ(items[0].key(), "Event");
  EXPECT_EQ(items[0].value(), "StartOfJob");
  EXPECT_EQ(items[1].text, "Resolution=600x600;");
  EXPECT_EQ(items[1].offset, 17u);
  EXPECT_EQ(items[6].kind, WireItem::Data);
  EXPECT_EQ(items[6].text, data);
  EXPECT_EQ(items[7].text, "x");
  EXPECT_EQ(items[8].text, "Event=EndOfPage;");
  EXPECT_EQ(items[9].kind, WireItem::Query);
  EXPECT_EQ(items[9].text, "Status?");
  EXPECT_EQ(items[10].text, "Event=EndOfJob;");
  // The two chunks of the page are joined in order, without their headers.
  EXPECT_EQ(pagesData(items), std::vector<std::string>{data + "x"});
}

TEST(ParseWire, ChunkRunningPastTheEndIsRejectedAtItsOffset) {
  // The first command takes 16 bytes, so the chunk starts at 16. It promises ten bytes where only
  // "abc;" is left.
  const std::string wire = "Event=EndOfPage;RasterObject.Data#10=abc;";
  std::string error;
  size_t offset = 0;
  const std::vector<WireItem> items = parseWire(wire, &error, &offset);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(error.rfind("byte 16: ", 0), 0u) << error;
  EXPECT_NE(error.find("runs past the end"), std::string::npos) << error;
  ASSERT_EQ(items.size(), 1u);  // what came before stands
}

TEST(ParseWire, MalformedItems) {
  struct Case {
    std::string wire;
    size_t offset;
  };
  // The offset is that of the item which fails, not of the byte at fault. "A=1;" takes 4 bytes, so
  // an error in the second item is reported at 4. In the last case the chunk is 20 bytes of
  // header, 2 of data and the ';', which puts the cut command at 23.
  const std::vector<Case> cases = {
      {"A=1;RasterObject.Data#3=abcX", 4},     // no ';' after the bytes
      {"RasterObject.Data#03=abc;", 0},        // leading zero
      {"RasterObject.Data#0=;", 0},            // empty chunk
      {"RasterObject.Data#4097=", 0},          // too big
      {"RasterObject.Data#=;", 0},             // no count
      {"RasterObject.Data#5", 0},              // cut in the header
      {"A=1;Event=EndOf", 4},                  // unterminated command
      {"A=1;novalue;", 4},                     // setting without '='
      {"A=1;=x;", 4},                          // empty key
      {"A=1;Event=End\nOfJob;", 4},            // control byte
      {"A=1;Status 1?", 4},                    // query that is not a name
      {"RasterObject.Data#2=ab;Event=EndOfPage", 23},
  };
  for (const Case& c : cases) {
    std::string error;
    // No case expects 99, so an offset that was never set would show.
    size_t offset = 99;
    parseWire(c.wire, &error, &offset);
    EXPECT_FALSE(error.empty()) << c.wire;
    EXPECT_EQ(offset, c.offset) << c.wire << ": " << error;
  }
  // An empty wire is valid: no items, and the old error text is cleared.
  std::string error = "x";
  EXPECT_TRUE(parseWire("", &error).empty());
  EXPECT_EQ(error, "");
}

TEST(ParseWire, PagesDataSplitsPages) {
  // The chunk "out" stands between the end of one page and the start of the next and belongs to
  // neither, so it is dropped. A page without data yields an empty string, and the last page
  // counts although no Event=EndOfPage; closes it.
  const std::string wire =
      "MediaSize=na_a4_210x297mm;RasterObject.Width=8;RasterObject.Height=1;RasterObject.Data#2=p1;"
      "RasterObject.Data#1=!;Event=EndOfPage;RasterObject.Data#3=out;"
      "MediaSize=na_a4_210x297mm;RasterObject.Width=8;RasterObject.Height=1;Event=EndOfPage;"
      "MediaSize=na_a4_210x297mm;RasterObject.Width=8;RasterObject.Height=1;RasterObject.Data#2=p3;"
      "CancelJob?";
  std::string error;
  const std::vector<WireItem> items = parseWire(wire, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(pagesData(items), (std::vector<std::string>{"p1!", "", "p3"}));
}

// ---------------------------------------------------------------------------
// Raster builder

struct ReadBack {
  // Rows are not sorted by page, so the heights in the headers tell where a page's rows begin.
  std::vector<cups_page_header2_t> headers;
  std::vector<std::vector<uint8_t>> rows;  // all rows of all pages
};

ReadBack readRaster(const std::string& stream) {
  ReadBack out;
  std::string copy = stream;
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Small streams only: the pipe holds the whole stream.
  EXPECT_LE(copy.size(), 60000u);
  EXPECT_EQ(write(fds[1], copy.data(), copy.size()), static_cast<ssize_t>(copy.size()));
  // Without this close the reader would wait for another page instead of finding the end of the
  // stream.
  close(fds[1]);
  cups_raster_t* ras = cupsRasterOpen(fds[0], CUPS_RASTER_READ);
  cups_page_header2_t h;
  while (ras && cupsRasterReadHeader2(ras, &h)) {
    out.headers.push_back(h);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      std::vector<uint8_t> row(h.cupsBytesPerLine);
      // A short row ends only this page's rows. The caller notices it by the number of rows.
      if (cupsRasterReadPixels(ras, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
      out.rows.push_back(row);
    }
  }
  if (ras) cupsRasterClose(ras);
  // cupsRasterClose leaves the descriptor open, so it is closed here.
  close(fds[0]);
  return out;
}

TEST(RasterBuilder, RoundTripsThroughLibcups) {
  // An odd width and values that change along both axes would reveal padding or mixed-up rows.
  const RasterPage p1 = grayPage(37, 11, [](unsigned x, unsigned y) { return static_cast<uint8_t>(x * 7 + y * 13); });
  RasterPage p2 = flatPage(16, 3, 0);
  // Different resolutions across and down, and different from the first page, show that every page
  // carries its own header.
  p2.xdpi = 1200;
  p2.ydpi = 600;
  for (cups_mode_t mode : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE}) {
    const std::string s = buildRaster({p1, p2}, mode);
    ASSERT_FALSE(s.empty());
    uint32_t sync = 0;  // written in the machine's byte order
    std::memcpy(&sync, s.data(), 4);
    // The first word tells the formats apart: CUPS_RASTER_SYNC for plain rows, CUPS_RASTER_SYNCv2
    // for compressed ones.
    EXPECT_EQ(sync, mode == CUPS_RASTER_WRITE ? CUPS_RASTER_SYNC : CUPS_RASTER_SYNCv2);
    const ReadBack rb = readRaster(s);
    ASSERT_EQ(rb.headers.size(), 2u);
    const cups_page_header2_t& h = rb.headers[0];
    EXPECT_EQ(h.cupsWidth, 37u);
    EXPECT_EQ(h.cupsHeight, 11u);
    EXPECT_EQ(h.cupsBitsPerColor, 8u);
    EXPECT_EQ(h.cupsBitsPerPixel, 8u);
    EXPECT_EQ(h.cupsBytesPerLine, 37u);
    EXPECT_EQ(h.cupsNumColors, 1u);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_SW);
    EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
    EXPECT_EQ(h.HWResolution[0], 600u);
    EXPECT_EQ(h.PageSize[0], 4u);  // 37 px at 600 dpi = 4.44 pt
    EXPECT_EQ(h.ImagingBoundingBox[2], h.PageSize[0]);
    EXPECT_EQ(rb.headers[1].HWResolution[0], 1200u);
    EXPECT_EQ(rb.headers[1].HWResolution[1], 600u);
    // 11 rows of the first page and 3 of the second, so row 11 is the first of page two.
    ASSERT_EQ(rb.rows.size(), 14u);
    for (unsigned y = 0; y < 11; ++y)
      EXPECT_EQ(rb.rows[y], std::vector<uint8_t>(p1.pixels.begin() + y * 37, p1.pixels.begin() + (y + 1) * 37));
    EXPECT_EQ(rb.rows[11], std::vector<uint8_t>(16, 0));
  }
}

TEST(RasterBuilder, A4PageHeader) {
  const cups_page_header2_t h = rasterHeaderFor(flatPage(4960, 7016));
  // 4960 px at 600 dpi are 595.2 pt and 7016 px are 841.92 pt. The second value shows that sizes
  // are rounded to the nearest point, not cut off.
  EXPECT_EQ(h.PageSize[0], 595u);
  EXPECT_EQ(h.PageSize[1], 842u);
}

TEST(RasterBuilder, UnusualFormats) {
  // Three colours: every colour carries the gray value.
  RasterPage rgb = grayPage(4, 2, [](unsigned x, unsigned) { return static_cast<uint8_t>(x * 60); });
  rgb.colorSpace = CUPS_CSPACE_RGB;
  ReadBack rb = readRaster(buildRaster({rgb}));
  ASSERT_EQ(rb.headers.size(), 1u);
  EXPECT_EQ(rb.headers[0].cupsBitsPerPixel, 24u);
  EXPECT_EQ(rb.headers[0].cupsBytesPerLine, 12u);
  ASSERT_EQ(rb.rows.size(), 2u);
  // The four gray values 0, 60, 120 and 180 appear three times each, which makes the 12 bytes of
  // the line.
  EXPECT_EQ(rb.rows[0], (std::vector<uint8_t>{0, 0, 0, 60, 60, 60, 120, 120, 120, 180, 180, 180}));

  // One bit, K: black is a set bit.
  RasterPage bits = grayPage(10, 1, [](unsigned x, unsigned) { return x % 2 ? 255 : 0; });
  bits.bitsPerColor = 1;
  bits.colorSpace = CUPS_CSPACE_K;
  rb = readRaster(buildRaster({bits}, CUPS_RASTER_WRITE));
  ASSERT_EQ(rb.rows.size(), 1u);
  // Even pixels are black, so the first eight give 10101010, which is 0xaa. Pixels 8 and 9 give
  // 10, and the six unused bits stay zero, which makes 0x80.
  EXPECT_EQ(rb.rows[0], (std::vector<uint8_t>{0xaa, 0x80}));

  // Rows wider than the pixels: padded with zero bytes, header as given. The
  // stream holds them even when libcups would not read such a header back.
  RasterPage wide = grayPage(3, 2, [](unsigned x, unsigned y) { return static_cast<uint8_t>(10 * y + x + 1); });
  wide.bytesPerLine = 5;
  const std::string s = buildRaster({wide}, CUPS_RASTER_WRITE);
  // The 4-byte sync word, one header and two rows of five bytes.
  ASSERT_EQ(s.size(), 4 + sizeof(cups_page_header2_t) + 10);
  // The escapes are octal: \13 is 11, the first pixel of the second row. The length is given
  // because the padding consists of zero bytes.
  EXPECT_EQ(s.substr(s.size() - 10), std::string("\1\2\3\0\0\13\14\15\0\0", 10));
  cups_page_header2_t written;
  // The header is copied straight from behind the sync word, so the check does not depend on
  // libcups accepting it.
  std::memcpy(&written, s.data() + 4, sizeof written);
  EXPECT_EQ(written.cupsBytesPerLine, 5u);
  EXPECT_EQ(written.cupsWidth, 3u);

  // Raw rows, cut to bytesPerLine.
  RasterPage raw;
  raw.width = 2;
  raw.height = 1;
  // Three bytes for a page two pixels wide: bytesPerLine is not set here, the line comes out as
  // two bytes and the third is dropped.
  raw.rawRows = {1, 2, 3};
  const std::string r = buildRaster({raw}, CUPS_RASTER_WRITE);
  EXPECT_EQ(r.substr(r.size() - 2), std::string("\1\2", 2));
}

}  // namespace
