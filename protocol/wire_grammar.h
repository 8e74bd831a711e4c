// The command stream from the filter to the printer, as the printer reads it.
// Used by the printer stand-in (incrementally, from a file or a socket) and
// by the tests (a whole captured stream at once). Standard library only, so
// any tool can take it without the filter's own code.
//
// Items, back to back, no separators:
//   setting  key=value;             key: letters, digits, . _ - # (1..64 bytes);
//                                   value: printable ASCII but = ? ; (0..512 bytes)
//   query    key?
//   chunk    RasterObject.Data#N=   then exactly N raw bytes (any byte), then ;
//                                   N decimal, 1..4096, no leading zero
//
// Jobs, on top of the items (JobTracker):
//   stream   = { job } [ queries ]
//   job      = [ queries ] ( "Event=StartOfJob;" header { page } end | end )
//   header   = Resolution, MediaType, Sides, Copies, MediaInputTrayCheck,
//              in any order, each at most once
//   page     = "MediaSize=M;" "RasterObject.Width=W;" "RasterObject.Height=H;"
//              { chunk } "Event=EndOfPage;"
//   end      = "Event=EndOfJob;" | "CancelJob?"
// "Status?", "LockPrinter?" and "UnLockPrinter?" may come anywhere between
// items. "CancelJob?" may cut a page short. A job of "Event=EndOfJob;" alone
// is the filter's job without pages. A page's chunks, concatenated, are one
// JBIG1 BIE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

constexpr size_t kMaxKey = 64;
constexpr size_t kMaxValue = 512;
constexpr size_t kMaxChunk = 4096;

struct Item {
  enum Kind { Setting, Query, Data };
  Kind kind = Setting;
  uint64_t offset = 0;  // of its first byte in the stream
  std::string key;      // Setting, Query: the name; Data: empty
  std::string value;    // Setting: the value; Data: the raw bytes; Query: empty
  std::string text() const;  // as sent: "key=value;", "key?", or the chunk whole
};

struct Fault {
  uint64_t offset = 0;  // the byte at fault
  uint64_t item = 0;    // the first byte of the item it is in
  std::string why;
  std::string message() const;  // "byte OFFSET: WHY"
};

// Cuts a stream into items as its bytes arrive.
class Lexer {
 public:
  // lenientValues: a value may hold any printable ASCII but ';', spaces too;
  // for a reader that only follows a stream it does not judge (the test
  // harness answering queries of scripted stand-ins).
  explicit Lexer(bool lenientValues = false) : lenient_(lenientValues) {}

  void feed(const char* data, size_t n);
  // The next complete item: true. False when more bytes are needed, or for
  // good once the stream is malformed (failed()).
  bool next(Item* item);
  // No more bytes will come: false (and a fault) when they stop inside an item.
  bool finish();
  bool failed() const { return failed_; }
  const Fault& fault() const { return fault_; }
  uint64_t offset() const { return base_ + pos_; }  // of the first byte not taken yet

 private:
  size_t parse(Item* item);  // bytes of the item at pos_, 0 when more are needed or on a fault
  size_t fail(uint64_t offset, uint64_t item, std::string why);

  std::string buf_;     // bytes from base_ on
  size_t pos_ = 0;      // first byte of buf_ not taken
  uint64_t base_ = 0;   // stream offset of buf_[0]
  size_t pendingChunk_ = 0;  // the count of a chunk waiting for its bytes
  bool lenient_;
  bool failed_ = false;
  Fault fault_;
};

// A whole stream into items; stops at the first fault (a stream that ends
// inside an item included) with the items before it. True when all was well.
bool lex(std::string_view stream, std::vector<Item>* items, Fault* fault);

// Follows the jobs and pages of a stream, item by item.
class JobTracker {
 public:
  enum Step {
    Query,      // Status?, LockPrinter? or UnLockPrinter?: to be answered
    JobStart,   // Event=StartOfJob;
    Header,     // a job header item
    PageStart,  // MediaSize=..; a page begins
    PageSize,   // RasterObject.Width or .Height
    Chunk,      // page data
    PageEnd,    // Event=EndOfPage;  page() is the whole page
    JobEnd,     // Event=EndOfJob; or CancelJob?  see ending(), pageCut()
    Failed,     // see fault()
  };

  struct Page {
    std::string media;
    int width = 0, height = 0;
    int chunks = 0;
    std::string data;  // the chunks so far, concatenated
  };

  // Jobs are numbered on from firstJob (a connection after others).
  explicit JobTracker(int firstJob = 1) : job_(firstJob - 1) {}

  Step take(const Item& item);
  // The stream has ended at byte offset end: false (and a fault) when a job is
  // still open. Queries after the last job are fine.
  bool finish(uint64_t end);
  // A fault found by the reader itself (say, undecodable page data) at the
  // current job; nothing more is taken.
  void fail(uint64_t offset, const std::string& why);

  bool failed() const { return failed_; }
  const Fault& fault() const { return fault_; }
  int job() const { return job_; }  // the job items belong to: the current or last one
  // The number of the last job this stream had (ended, open or at fault);
  // firstJob - 1 when it had none.
  int lastJob() const { return fresh_ || begun_ ? job_ : job_ - 1; }
  bool inJob() const { return state_ != Idle; }
  const std::string& header() const { return header_; }  // items as sent
  int pagesDone() const { return pages_; }  // pages ended in the current job
  const Page& page() const { return page_; }  // the open page, or the last one
  // At JobEnd: "EndOfJob" or "CancelJob?", and whether a page was cut short.
  const std::string& ending() const { return ending_; }
  bool pageCut() const { return pageCut_; }

 private:
  Step failAt(uint64_t offset, std::string why);
  Step event(const Item& item);
  Step setting(const Item& item);
  void beginJob();

  enum State { Idle, Started, InPage };
  State state_ = Idle;
  int stage_ = 0;       // in a page: 1 after MediaSize, 2 after Width, 3 after Height
  int job_;
  bool begun_ = false;     // job_ has had more than queries
  bool fresh_ = true;      // the next item is the next job's: at the start and after an end
  bool afterEnd_ = false;  // a job of this stream has ended
  int pages_ = 0;
  std::string header_, ending_;
  bool pageCut_ = false;
  Page page_;
  bool failed_ = false;
  Fault fault_;
};

// The data of every page in a stream's items, forgiving a faulty or cut
// stream: a page is what follows "RasterObject.Width=..;RasterObject.Height=..;"
// up to "Event=EndOfPage;" (or to the end), chunks outside pages are skipped.
std::vector<std::string> pagesIn(const std::vector<Item>& items);

}  // namespace wire
