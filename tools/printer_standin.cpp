// printer-standin: plays the printer at the far end of raster2jbig.
//
// It reads a command stream from a file or standard input, or listens on a
// loopback TCP port as a network printer, checks it strictly against the
// grammar of protocol/wire_grammar.h, decodes every page's JBIG1 data with
// libjbig, writes each page as a PNG (or PBM) for a person to look at (and,
// with --bie, its JBIG1 data as received), answers the printer queries, and
// prints a summary line for everything it sees:
//
//   job 1 start
//   job 1 header Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;
//   job 1 page 1 media=na_a4_210x297mm width=4968 height=7016 chunks=3 bytes=9876 black=123456 ink=500,500,2499,2499 file=out/job1-page001.png
//   job 1 query Status? answer=1
//   job 1 end EndOfJob pages=1
//
// A stream holds zero or more jobs one after another: CUPS runs the filter
// once per document into one connection. Jobs are numbered on across the
// stream and, in listen mode, across connections, so page files never clash.
// Queries between jobs are the next job's. A malformed stream is reported as
// "job N error at byte OFFSET: WHY" followed by "job N end error pages=K";
// the rest of it is not read, and the program exits with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <jbig.h>
}
#include <png.h>

#include "protocol/wire_grammar.h"

namespace {

struct Options {
  std::string input = "-";    // file name, or "-" for standard input
  int listenPort = -1;        // >= 0: listen on 127.0.0.1 (0 picks a free port)
  int jobs = 0;               // in listen mode: stop after this many jobs (0 = never)
  std::string outDir;         // where page images go; none when empty
  std::string bieDir;         // where each page's JBIG1 data goes as received; none when empty
  bool pbm = false;           // write PBM instead of PNG
  int statusCode = 1, lockCode = 2, unlockCode = 3;
  std::string statusFile;     // when set: the answer to Status? it holds, read at every query
  int pauseAfterPage = 0;     // listen mode: stop reading after this many pages until SIGUSR1
  long dropAfter = 0;         // listen mode: close the first connection that reaches this many bytes (0: never)
  bool noRead = false;        // listen mode: take connections and never read them
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes, MSB first, 1 = black
};

bool writeImage(const std::string& path, const Image& img, bool pbm) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const size_t stride = (img.width + 7) / 8;
  bool ok = true;
  if (pbm) {
    std::fprintf(f, "P4\n%d %d\n", img.width, img.height);
    ok = std::fwrite(img.bits.data(), 1, img.bits.size(), f) == img.bits.size();
  } else {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_init_io(png, f);
      png_set_IHDR(png, info, img.width, img.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      png_set_invert_mono(png);  // PNG gray: 0 is black; JBIG: a set bit is black
      for (int y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(img.bits.data() + y * stride));
      png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
  }
  return std::fclose(f) == 0 && ok;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && wrote;
}

// Reads one stream (a file, standard input or one connection) as it arrives:
// the grammar cuts it into items and follows its jobs; this prints what they
// mean, answers the queries and decodes the pages.
class StreamReader {
 public:
  StreamReader(const Options& opt, int firstJob, std::function<void(const std::string&)> answer)
      : opt_(opt), jobs_(firstJob), answer_(std::move(answer)) {}

  // Takes the next bytes of the stream; false once the stream is malformed.
  bool feed(const char* data, size_t n) {
    if (jobs_.failed()) return false;
    lexer_.feed(data, n);
    return drain();
  }

  // Whether the stream stands at the page after which the printer stops
  // reading (once a connection); what was read beyond it waits in the lexer.
  bool pauseDue() const { return pauseDue_; }
  // Goes on with what was read beyond the pause.
  bool resume() {
    pauseDue_ = false;
    return jobs_.failed() ? false : drain();
  }

  // The stream has ended; a job left open or cut short ends in error. False
  // on any error.
  bool finish() {
    if (!jobs_.failed()) {
      if (!lexer_.finish()) fail(lexer_.fault().offset, lexer_.fault().why);
      else if (!jobs_.finish(lexer_.offset())) report();
    }
    if (jobs_.failed()) say("end error pages=" + std::to_string(jobs_.pagesDone()));
    return !jobs_.failed();
  }

  int job() const { return jobs_.job(); }
  int lastJob() const { return jobs_.lastJob(); }
  int pagesDone() const { return jobs_.pagesDone(); }
  bool writeFailed() const { return writeFailed_; }

 private:
  bool drain() {
    wire::Item item;
    while (!jobs_.failed() && !pauseDue_ && lexer_.next(&item)) take(item);
    if (lexer_.failed()) fail(lexer_.fault().offset, lexer_.fault().why);
    return !jobs_.failed();
  }

  void say(const std::string& line) { std::printf("job %d %s\n", jobs_.job(), line.c_str()); }

  void fail(uint64_t offset, const std::string& why) {
    jobs_.fail(offset, why);
    report();
  }

  void report() { say("error at byte " + std::to_string(jobs_.fault().offset) + ": " + jobs_.fault().why); }

  void take(const wire::Item& item) {
    switch (jobs_.take(item)) {
      case wire::JobTracker::Failed:
        return report();
      case wire::JobTracker::Query:
        return query(item.key);
      case wire::JobTracker::JobStart:
        return say("start");
      case wire::JobTracker::PageStart:
        if (jobs_.pagesDone() == 0) say("header " + jobs_.header());
        return;
      case wire::JobTracker::PageEnd:
        endPage(item.offset);
        if (opt_.pauseAfterPage > 0 && !pausedOnce_ && jobs_.pagesDone() >= opt_.pauseAfterPage)
          pauseDue_ = pausedOnce_ = true;
        return;
      case wire::JobTracker::JobEnd:
        if (jobs_.pageCut())
          say("page " + std::to_string(jobs_.pagesDone() + 1) + " cut off by CancelJob? after " +
              std::to_string(jobs_.page().data.size()) + " bytes");
        return say("end " + jobs_.ending() + " pages=" + std::to_string(jobs_.pagesDone()));
      default:
        return;
    }
  }

  void query(const std::string& key) {
    int code = key == "Status" ? opt_.statusCode : key == "LockPrinter" ? opt_.lockCode : opt_.unlockCode;
    if (key == "Status" && !opt_.statusFile.empty()) {
      // A printer whose state changes while it runs: the test writes it.
      if (FILE* f = std::fopen(opt_.statusFile.c_str(), "r")) {
        int now;
        char word[16] = "";
        if (std::fscanf(f, "%d", &now) == 1) code = now;
        else if (std::fscanf(f, "%15s", word) == 1 && std::strcmp(word, "silent") == 0) code = -1;
        std::fclose(f);
      }
    }
    if (code < 0) return say("query " + key + "? unanswered");
    say("query " + key + "? answer=" + std::to_string(code));
    answer_(std::to_string(code) + "\n");
  }

  void endPage(uint64_t at) {
    const wire::JobTracker::Page& p = jobs_.page();
    const int page = jobs_.pagesDone();
    char name[64];
    if (!opt_.bieDir.empty()) {
      std::snprintf(name, sizeof name, "/job%d-page%03d.jbg", jobs_.job(), page);
      const std::string path = opt_.bieDir + name;
      if (!writeBytes(path, p.data)) {
        std::fprintf(stderr, "printer-standin: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        writeFailed_ = true;
      }
    }
    std::string line = "page " + std::to_string(page) + " media=" + p.media + " width=" +
                       std::to_string(p.width) + " height=" + std::to_string(p.height) +
                       " chunks=" + std::to_string(p.chunks) + " bytes=" + std::to_string(p.data.size());
    if (p.data.empty()) return say(line + " (no data)");
    Image img;
    if (!decode(img, at)) return;
    if (img.width != p.width || img.height != p.height)
      return fail(at, "page " + std::to_string(page) + ": the image is " + std::to_string(img.width) + "x" +
                          std::to_string(img.height) + ", the page header says " + std::to_string(p.width) +
                          "x" + std::to_string(p.height));
    line += " black=" + std::to_string(inkCount(img)) + " ink=" + inkBox(img);
    if (!opt_.outDir.empty()) {
      std::snprintf(name, sizeof name, "/job%d-page%03d.%s", jobs_.job(), page, opt_.pbm ? "pbm" : "png");
      const std::string path = opt_.outDir + name;
      line += writeImage(path, img, opt_.pbm) ? " file=" + path : " file=(cannot write " + path + ")";
    }
    say(line);
  }

  bool decode(Image& img, uint64_t at) {
    const std::string& data = jobs_.page().data;
    const std::string where = "page " + std::to_string(jobs_.pagesDone()) + ": ";
    if (data.size() < 20 || data[2] != 1 || data[1] != 0)
      return fail(at, where + "data is not a one-plane, one-layer JBIG1 BIE"), false;
    jbg_dec_state s;
    jbg_dec_init(&s);
    size_t used = 0;
    std::vector<unsigned char> bie(data.begin(), data.end());  // libjbig takes a non-const buffer
    const int r = jbg_dec_in(&s, bie.data(), bie.size(), &used);
    bool ok = r == JBG_EOK && used == data.size();
    if (r != JBG_EOK)
      fail(at, where + "JBIG1 decoding failed: " + jbg_strerror(r));
    else if (!ok)
      fail(at, where + std::to_string(data.size() - used) + " bytes after the end of the JBIG1 image");
    if (ok) {
      img.width = static_cast<int>(jbg_dec_getwidth(&s));
      img.height = static_cast<int>(jbg_dec_getheight(&s));
      const unsigned char* p = jbg_dec_getimage(&s, 0);
      img.bits.assign(p, p + jbg_dec_getsize(&s));
    }
    jbg_dec_free(&s);
    return ok;
  }

  static long inkCount(const Image& img) {
    const size_t stride = (img.width + 7) / 8;
    const uint8_t lastMask = static_cast<uint8_t>(0xff << ((8 - img.width % 8) % 8));
    long n = 0;
    for (int y = 0; y < img.height; ++y)
      for (size_t b = 0; b < stride; ++b)
        n += __builtin_popcount(img.bits[y * stride + b] & (b + 1 == stride ? lastMask : 0xff));
    return n;
  }

  // "x0,y0,x1,y1" of the black pixels (inclusive), or "none".
  static std::string inkBox(const Image& img) {
    const size_t stride = (img.width + 7) / 8;
    int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const uint8_t byte = img.bits[y * stride + x / 8];
        if (!byte) { x += 7 - x % 8; continue; }
        if (byte & (0x80 >> (x % 8))) {
          x0 = std::min(x0, x); x1 = std::max(x1, x);
          y0 = std::min(y0, y); y1 = y;
        }
      }
    if (x1 < 0) return "none";
    return std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," + std::to_string(y1);
  }

  const Options& opt_;
  wire::Lexer lexer_;
  wire::JobTracker jobs_;
  std::function<void(const std::string&)> answer_;
  bool writeFailed_ = false;
  bool pauseDue_ = false, pausedOnce_ = false;
};

int runFile(const Options& opt) {
  FILE* f = opt.input == "-" ? stdin : std::fopen(opt.input.c_str(), "rb");
  if (!f) return std::fprintf(stderr, "printer-standin: %s: %s\n", opt.input.c_str(), std::strerror(errno)), 2;
  StreamReader p(opt, 1, [](const std::string&) {});  // no back channel here
  std::vector<char> buf(65536);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0 && p.feed(buf.data(), n)) {}
  if (f != stdin) std::fclose(f);
  const bool ok = p.finish();
  return p.writeFailed() ? 2 : ok ? 0 : 1;
}

bool writeAll(int fd, const std::string& s) {
  for (size_t done = 0; done < s.size();) {
    const ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// A printer that takes connections and never reads them: what is sent
// stays in the socket buffers, the smallest the system gives (accepted
// connections take the listening socket's).
int holdUnread(int ls) {
  std::vector<int> held;
  for (;;) {
    const int c = ::accept(ls, nullptr, nullptr);
    if (c < 0 && errno == EINTR) continue;
    if (c < 0) return std::fprintf(stderr, "printer-standin: accept: %s\n", std::strerror(errno)), 2;
    held.push_back(c);
    std::printf("connection %zu held, not read\n", held.size());
  }
}

int runListen(const Options& opt) {
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (opt.noRead) {
    const int small = 1024;
    ::setsockopt(ls, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(opt.listenPort));
  socklen_t len = sizeof addr;
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(ls, 4) < 0 ||
      ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    return std::fprintf(stderr, "printer-standin: cannot listen on port %d: %s\n", opt.listenPort,
                        std::strerror(errno)), 2;
  std::printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
  if (opt.noRead) return holdUnread(ls);
  bool allOk = true, writeFailed = false;
  int jobsSeen = 0;  // ended or broken off, over all connections so far
  bool dropped = false;  // --drop-after's connection has been closed
  while (opt.jobs == 0 || jobsSeen < opt.jobs) {
    const int c = ::accept(ls, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR) continue;
      return std::fprintf(stderr, "printer-standin: accept: %s\n", std::strerror(errno)), 2;
    }
    // One connection may carry several jobs (one per document of a CUPS job);
    // their numbers go on from the last connection's.
    StreamReader p(opt, jobsSeen + 1, [c](const std::string& a) { writeAll(c, a); });
    std::vector<char> buf(65536);
    long got = 0;
    for (;;) {
      const ssize_t n = ::read(c, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p.feed(buf.data(), static_cast<size_t>(n));  // after an error the rest is only drained
      got += n;
      if (!dropped && opt.dropAfter > 0 && got >= opt.dropAfter) {
        dropped = true;
        // As a printer switched off in the middle of a job: what was sent
        // and not read is lost with the connection.
        std::printf("job %d connection dropped after %ld bytes\n", p.job(), got);
        break;
      }
      if (p.pauseDue()) {
        // At the page's end, even when the rest of a short job came in the
        // same read.
        std::printf("job %d paused after page %d\n", p.job(), p.pagesDone());
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        int sig;
        sigwait(&usr1, &sig);
        std::printf("job %d resumed\n", p.job());
        p.resume();
      }
    }
    allOk = p.finish() && allOk;
    writeFailed = writeFailed || p.writeFailed();
    jobsSeen = std::max(jobsSeen, p.lastJob());
    ::close(c);
  }
  ::close(ls);
  return writeFailed ? 2 : allOk ? 0 : 1;
}

void usage(FILE* to) {
  std::fprintf(to,
      "usage: printer-standin [options] [FILE | -]\n"
      "       printer-standin --listen PORT [--jobs N] [options]\n"
      "       printer-standin --help | --version\n"
      "Checks a raster2jbig command stream and decodes its pages. A stream (a file,\n"
      "standard input or one connection) holds zero or more jobs, one after another.\n"
      "  --listen PORT         be a network printer on 127.0.0.1:PORT (0 = any free port);\n"
      "                        prints 'listening on 127.0.0.1:PORT'\n"
      "  --jobs N              with --listen: exit after N jobs (once the connection\n"
      "                        that carried the Nth one has closed)\n"
      "  --out DIR             write each page as DIR/jobJ-pageNNN.png\n"
      "  --pbm                 write PBM instead of PNG\n"
      "  --bie DIR             write each page's JBIG1 data as received to DIR/jobJ-pageNNN.jbg\n"
      "  --status C, --lock C, --unlock C\n"
      "                        answers to Status?, LockPrinter?, UnLockPrinter? (1, 2, 3)\n"
      "  --status-file PATH    answer Status? with the number PATH holds when it is asked,\n"
      "                        nothing at all while it holds 'silent' (--status while it\n"
      "                        holds neither)\n"
      "  --pause-after-page N  with --listen: stop reading a connection after N pages of\n"
      "                        its current job until SIGUSR1\n"
      "  --drop-after BYTES    with --listen: close the first connection that reaches BYTES,\n"
      "                        as a printer switched off mid-job; the others are read whole\n"
      "  --no-read             with --listen: take connections and never read them, with\n"
      "                        the smallest receive buffer (a printer that stopped taking data)\n"
      "Exit status: 0 all jobs well formed, 1 a malformed job, 2 usage or system error.\n");
}

// A directory for the pages that is missing or cannot be written would lose
// every page while the run looked well: refuse it before reading anything.
bool usableDirectory(const char* option, const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  const char* why = nullptr;
  if (stat(dir.c_str(), &st) != 0) why = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode)) why = "not a directory";
  else if (access(dir.c_str(), W_OK | X_OK) != 0) why = std::strerror(errno);
  if (why) std::fprintf(stderr, "printer-standin: %s %s: %s\n", option, dir.c_str(), why);
  return !why;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](int& into) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end || v < 0 || v > 65535) return false;
      into = static_cast<int>(v);
      return true;
    };
    bool ok = true;
    if (a == "--listen") ok = number(opt.listenPort);
    else if (a == "--jobs") ok = number(opt.jobs);
    else if (a == "--status") ok = number(opt.statusCode);
    else if (a == "--status-file" && i + 1 < argc) opt.statusFile = argv[++i];
    else if (a == "--lock") ok = number(opt.lockCode);
    else if (a == "--unlock") ok = number(opt.unlockCode);
    else if (a == "--pause-after-page") ok = number(opt.pauseAfterPage);
    else if (a == "--drop-after" && i + 1 < argc) {
      char* end = nullptr;
      opt.dropAfter = std::strtol(argv[++i], &end, 10);
      ok = *end == '\0' && opt.dropAfter > 0;
    } else if (a == "--no-read") opt.noRead = true;
    else if (a == "--out" && i + 1 < argc) opt.outDir = argv[++i];
    else if (a == "--bie" && i + 1 < argc) opt.bieDir = argv[++i];
    else if (a == "--pbm") opt.pbm = true;
    else if (a == "--help" || a == "-h") return usage(stdout), 0;
    else if (a == "--version") return std::printf("printer-standin %s\n", R2J_VERSION), 0;
    else if ((a == "-" || a[0] != '-') && !haveInput) opt.input = a, haveInput = true;
    else ok = false;
    if (!ok) return usage(stderr), 2;
  }
  if (haveInput && opt.listenPort >= 0) return usage(stderr), 2;
  if ((opt.dropAfter > 0 || opt.noRead) && opt.listenPort < 0) return usage(stderr), 2;
  if (!usableDirectory("--out", opt.outDir) || !usableDirectory("--bie", opt.bieDir)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a test follows the summary as it grows
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);  // taken with sigwait while paused
  return opt.listenPort >= 0 ? runListen(opt) : runFile(opt);
}
