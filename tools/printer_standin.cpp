// printer-standin: plays the printer at the far end of raster2jbig.
//
// It reads the command stream of one job from a file or standard input, or
// listens on a loopback TCP port as a network printer (one connection = one
// job), checks the framing strictly, decodes every page's JBIG1 data with
// libjbig, writes each page as a PNG (or PBM) for a person to look at, answers
// the printer queries, and prints a summary line for everything it sees:
//
//   job 1 start
//   job 1 header Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;
//   job 1 page 1 media=na_a4_210x297mm width=4968 height=7016 chunks=3 bytes=9876 black=123456 ink=500,500,2499,2499 file=out/job1-page001.png
//   job 1 query Status? answer=1
//   job 1 end EndOfJob pages=1
//
// A malformed stream is reported as "job N error at byte OFFSET: WHY" followed
// by "job N end error pages=K", and the program exits with status 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

namespace {

struct Options {
  std::string input = "-";    // file name, or "-" for standard input
  int listenPort = -1;        // >= 0: listen on 127.0.0.1 (0 picks a free port)
  int jobs = 0;               // in listen mode: stop after this many jobs (0 = never)
  std::string outDir;         // where page images go; none when empty
  bool pbm = false;           // write PBM instead of PNG
  int statusCode = 1, lockCode = 2, unlockCode = 3;
  int pauseAfterPage = 0;     // listen mode: stop reading after this many pages until SIGUSR1
};

constexpr size_t kMaxKey = 64, kMaxValue = 512, kMaxChunk = 4096;
const char kDataKey[] = "RasterObject.Data#";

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

// Parses one job's command stream as it arrives, item by item.
class JobParser {
 public:
  JobParser(const Options& opt, int job, std::function<void(const std::string&)> answer)
      : opt_(opt), job_(job), answer_(std::move(answer)) {}

  // Takes the next bytes of the stream; false once the stream is malformed.
  bool feed(const char* data, size_t n) {
    if (failed_) return false;
    buf_.append(data, n);
    size_t pos = 0;
    while (!failed_ && pos < buf_.size()) {
      size_t used = parseItem(pos);
      if (used == 0) break;  // the item is not complete yet
      pos += used;
    }
    buf_.erase(0, pos);
    bufStart_ += pos;
    return !failed_;
  }

  // The stream has ended; prints the job's end line. False on any error.
  bool finish() {
    if (!failed_ && !buf_.empty())
      fail(bufStart_, "stream ends inside an item (" + std::to_string(buf_.size()) + " bytes)");
    if (!failed_ && end_.empty())
      fail(bufStart_, "stream ends without Event=EndOfJob; or CancelJob?");
    say("end " + (failed_ ? std::string("error") : end_) + " pages=" + std::to_string(pages_));
    return !failed_;
  }

  int pagesDone() const { return pages_; }

 private:
  void say(const std::string& line) { std::printf("job %d %s\n", job_, line.c_str()); }

  void fail(uint64_t offset, const std::string& why) {
    if (failed_) return;
    failed_ = true;
    say("error at byte " + std::to_string(offset) + ": " + why);
  }

  static bool keyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '#';
  }

  // Parses the item at buf_[pos]; returns the bytes it took, 0 when more are needed.
  size_t parseItem(size_t pos) {
    const uint64_t at = bufStart_ + pos;
    size_t k = pos;
    while (k < buf_.size() && keyChar(buf_[k]) && k - pos <= kMaxKey) ++k;
    if (k - pos > kMaxKey) return fail(at, "key longer than " + std::to_string(kMaxKey) + " bytes"), 0;
    if (k == buf_.size()) return 0;
    const std::string key = buf_.substr(pos, k - pos);
    const char c = buf_[k];
    if (key.empty()) return fail(at, describe(c) + " where a key should start"), 0;
    if (c == '?') return query(key, at), k + 1 - pos;
    if (c != '=') return fail(bufStart_ + k, describe(c) + " after key \"" + key + "\""), 0;

    if (key.compare(0, sizeof kDataKey - 1, kDataKey) == 0) {
      const std::string count = key.substr(sizeof kDataKey - 1);
      bool digits = !count.empty() && count.size() <= 4 && count[0] != '0';
      for (char d : count) digits = digits && std::isdigit(static_cast<unsigned char>(d));
      const size_t n = digits ? std::stoul(count) : 0;
      if (n < 1 || n > kMaxChunk) return fail(at, "bad data chunk count \"" + count + "\""), 0;
      const size_t dataStart = k + 1;
      if (buf_.size() < dataStart + n + 1) return 0;
      if (buf_[dataStart + n] != ';')
        return fail(bufStart_ + dataStart + n, "data chunk of " + count + " bytes not closed by ';'"), 0;
      chunk(at, buf_.data() + dataStart, n);
      return dataStart + n + 1 - pos;
    }

    size_t v = k + 1;
    while (v < buf_.size() && buf_[v] != ';' && v - k - 1 <= kMaxValue) {
      const char ch = buf_[v];
      if (ch < 0x21 || ch > 0x7e || ch == '=' || ch == '?')
        return fail(bufStart_ + v, describe(ch) + " in the value of \"" + key + "\""), 0;
      ++v;
    }
    if (v - k - 1 > kMaxValue) return fail(at, "value of \"" + key + "\" too long"), 0;
    if (v == buf_.size()) return 0;
    item(at, key, buf_.substr(k + 1, v - k - 1));
    return v + 1 - pos;
  }

  static std::string describe(char c) {
    char b[16];
    std::snprintf(b, sizeof b, (c >= 0x21 && c <= 0x7e) ? "'%c'" : "byte 0x%02x", c & 0xff);
    return b;
  }

  void query(const std::string& key, uint64_t at) {
    if (!end_.empty()) return fail(at, "query " + key + "? after the end of the job");
    if (key == "CancelJob") {
      if (inPage_) say("page " + std::to_string(pages_ + 1) + " cut off by CancelJob? after " +
                       std::to_string(data_.size()) + " bytes");
      end_ = "CancelJob?";
      return;
    }
    int code;
    if (key == "Status") code = opt_.statusCode;
    else if (key == "LockPrinter") code = opt_.lockCode;
    else if (key == "UnLockPrinter") code = opt_.unlockCode;
    else return fail(at, "unknown query " + key + "?");
    say("query " + key + "? answer=" + std::to_string(code));
    answer_(std::to_string(code) + "\n");
  }

  void item(uint64_t at, const std::string& key, const std::string& value) {
    if (!end_.empty()) return fail(at, "\"" + key + "=" + value + ";\" after the end of the job");
    if (key == "Event") {
      if (value == "StartOfJob") {
        if (started_) return fail(at, "second Event=StartOfJob;");
        started_ = true;
        say("start");
      } else if (value == "EndOfPage") {
        if (stage_ != 3) return fail(at, "Event=EndOfPage; outside a page");
        endPage(at);
      } else if (value == "EndOfJob") {
        if (inPage_) return fail(at, "Event=EndOfJob; inside a page");
        end_ = "EndOfJob";
      } else {
        return fail(at, "unknown event \"" + value + "\"");
      }
      return;
    }
    static const char* const jobKeys[] = {"Resolution", "MediaType", "Sides", "Copies", "MediaInputTrayCheck"};
    for (const char* jk : jobKeys) {
      if (key != jk) continue;
      if (!started_ || pages_ > 0 || inPage_)
        return fail(at, "job header item " + key + " outside the job header");
      if (header_.find(key + "=") == 0 || header_.find(";" + key + "=") != std::string::npos)
        return fail(at, "job header item " + key + " given twice");
      header_ += key + "=" + value + ";";
      return;
    }
    if (key == "MediaSize") {
      if (!started_) return fail(at, "page header before Event=StartOfJob;");
      if (inPage_) return fail(at, "MediaSize inside a page");
      if (pages_ == 0) say("header " + header_);
      inPage_ = true;
      stage_ = 1;
      media_ = value;
      data_.clear();
      chunks_ = 0;
      return;
    }
    if (key == "RasterObject.Width" || key == "RasterObject.Height") {
      const bool width = key == "RasterObject.Width";
      if (stage_ != (width ? 1 : 2))
        return fail(at, key + (width ? " not right after MediaSize" : " not right after RasterObject.Width"));
      char* endp = nullptr;
      const long n = std::strtol(value.c_str(), &endp, 10);
      if (*endp || n <= 0 || n > 1000000 || value[0] == '0') return fail(at, "bad " + key + " \"" + value + "\"");
      (width ? width_ : height_) = static_cast<int>(n);
      stage_ = width ? 2 : 3;
      return;
    }
    fail(at, "unknown item \"" + key + "=" + value + ";\"");
  }

  void chunk(uint64_t at, const char* data, size_t n) {
    if (!end_.empty()) return fail(at, "data chunk after the end of the job");
    if (stage_ != 3) return fail(at, "data chunk outside a page (after a page header, before Event=EndOfPage;)");
    data_.insert(data_.end(), data, data + n);
    ++chunks_;
  }

  void endPage(uint64_t at) {
    const int page = ++pages_;
    inPage_ = false;
    stage_ = 0;
    std::string line = "page " + std::to_string(page) + " media=" + media_ + " width=" +
                       std::to_string(width_) + " height=" + std::to_string(height_) +
                       " chunks=" + std::to_string(chunks_) + " bytes=" + std::to_string(data_.size());
    if (data_.empty()) return say(line + " (no data)");
    Image img;
    if (!decode(img, at)) return;
    if (img.width != width_ || img.height != height_)
      return fail(at, "page " + std::to_string(page) + ": the image is " + std::to_string(img.width) + "x" +
                          std::to_string(img.height) + ", the page header says " + std::to_string(width_) +
                          "x" + std::to_string(height_));
    line += " black=" + std::to_string(inkCount(img)) + " ink=" + inkBox(img);
    if (!opt_.outDir.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "/job%d-page%03d.%s", job_, page, opt_.pbm ? "pbm" : "png");
      const std::string path = opt_.outDir + name;
      line += writeImage(path, img, opt_.pbm) ? " file=" + path : " file=(cannot write " + path + ")";
    }
    say(line);
  }

  bool decode(Image& img, uint64_t at) {
    const std::string where = "page " + std::to_string(pages_) + ": ";
    if (data_.size() < 20 || data_[2] != 1 || data_[1] != 0)
      return fail(at, where + "data is not a one-plane, one-layer JBIG1 BIE"), false;
    jbg_dec_state s;
    jbg_dec_init(&s);
    size_t used = 0;
    const int r = jbg_dec_in(&s, data_.data(), data_.size(), &used);
    bool ok = r == JBG_EOK && used == data_.size();
    if (r != JBG_EOK)
      fail(at, where + "JBIG1 decoding failed: " + jbg_strerror(r));
    else if (!ok)
      fail(at, where + std::to_string(data_.size() - used) + " bytes after the end of the JBIG1 image");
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
  const int job_;
  std::function<void(const std::string&)> answer_;
  std::string buf_;        // bytes not yet parsed
  uint64_t bufStart_ = 0;  // stream offset of buf_[0]
  bool failed_ = false, started_ = false, inPage_ = false;
  int stage_ = 0;          // 0 no page, 1 after MediaSize, 2 after Width, 3 after Height
  std::string end_, header_, media_;
  int pages_ = 0, width_ = 0, height_ = 0, chunks_ = 0;
  std::vector<unsigned char> data_;
};

int runFile(const Options& opt) {
  FILE* f = opt.input == "-" ? stdin : std::fopen(opt.input.c_str(), "rb");
  if (!f) return std::fprintf(stderr, "printer-standin: %s: %s\n", opt.input.c_str(), std::strerror(errno)), 2;
  JobParser p(opt, 1, [](const std::string&) {});  // no back channel here
  std::vector<char> buf(65536);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0 && p.feed(buf.data(), n)) {}
  if (f != stdin) std::fclose(f);
  return p.finish() ? 0 : 1;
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

int runListen(const Options& opt) {
  const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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
  bool allOk = true;
  for (int job = 1; opt.jobs == 0 || job <= opt.jobs; ++job) {
    const int c = ::accept(ls, nullptr, nullptr);
    if (c < 0) {
      if (errno == EINTR) { --job; continue; }
      return std::fprintf(stderr, "printer-standin: accept: %s\n", std::strerror(errno)), 2;
    }
    JobParser p(opt, job, [c](const std::string& a) { writeAll(c, a); });
    std::vector<char> buf(65536);
    bool paused = opt.pauseAfterPage == 0;
    for (;;) {
      const ssize_t n = ::read(c, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p.feed(buf.data(), static_cast<size_t>(n));  // after an error the rest is only drained
      if (!paused && p.pagesDone() >= opt.pauseAfterPage) {
        paused = true;
        std::printf("job %d paused after page %d\n", job, p.pagesDone());
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        int sig;
        sigwait(&usr1, &sig);
        std::printf("job %d resumed\n", job);
      }
    }
    allOk = p.finish() && allOk;
    ::close(c);
  }
  ::close(ls);
  return allOk ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
      "usage: printer-standin [options] [FILE | -]\n"
      "       printer-standin --listen PORT [--jobs N] [options]\n"
      "Checks a raster2jbig command stream and decodes its pages.\n"
      "  --listen PORT         be a network printer on 127.0.0.1:PORT (0 = any free port),\n"
      "                        one connection per job; prints 'listening on 127.0.0.1:PORT'\n"
      "  --jobs N              with --listen: exit after N jobs\n"
      "  --out DIR             write each page as DIR/jobJ-pageNNN.png\n"
      "  --pbm                 write PBM instead of PNG\n"
      "  --status C, --lock C, --unlock C\n"
      "                        answers to Status?, LockPrinter?, UnLockPrinter? (1, 2, 3)\n"
      "  --pause-after-page N  with --listen: stop reading a job after N pages until SIGUSR1\n"
      "Exit status: 0 all jobs well formed, 1 a malformed job, 2 usage or system error.\n");
  return 2;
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
    else if (a == "--lock") ok = number(opt.lockCode);
    else if (a == "--unlock") ok = number(opt.unlockCode);
    else if (a == "--pause-after-page") ok = number(opt.pauseAfterPage);
    else if (a == "--out" && i + 1 < argc) opt.outDir = argv[++i];
    else if (a == "--pbm") opt.pbm = true;
    else if ((a == "-" || a[0] != '-') && !haveInput) opt.input = a, haveInput = true;
    else ok = false;
    if (!ok) return usage();
  }
  if (haveInput && opt.listenPort >= 0) return usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // a test follows the summary as it grows
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);  // taken with sigwait while paused
  return opt.listenPort >= 0 ? runListen(opt) : runFile(opt);
}
