/*
 * Reads a stream of printer commands back into items and checks that they form well-ordered jobs.
 * Lexer buffers the bytes fed to it and cuts off one item per next() call, wherever the feeds were
 * split; JobTracker takes the items in order and reports each as a step of a job. After each feed,
 * call next() until it returns false, and call finish() at the end. Both classes stop at their
 * first fault and keep it with its stream offset.
 */
#include "protocol/wire_grammar.h"

#include <cstdio>
#include <cstring>

namespace wire {

namespace {

const char kDataKey[] = "RasterObject.Data#";
const size_t kDataKeyLen = sizeof kDataKey - 1;

bool keyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '#';
}

// The mask matters where char is signed: byte 0xe9 would otherwise be widened and printed as
// 0xffffffe9.
std::string describe(char c) {
  char b[16];
  std::snprintf(b, sizeof b, (c >= 0x21 && c <= 0x7e) ? "'%c'" : "byte 0x%02x", c & 0xff);
  return b;
}

// "RasterObject.Data#N": N, or 0 when the count is not 1..4096 without a leading zero.
size_t chunkCount(const std::string& key) {
  const std::string count = key.substr(kDataKeyLen);
  // Four digits at most keep the sum below 10000, so it cannot overflow; 4097 passes here and is
  // refused by the kMaxChunk test.
  if (count.empty() || count.size() > 4 || count[0] == '0') return 0;
  size_t n = 0;
  for (char d : count) {
    if (d < '0' || d > '9') return 0;
    n = n * 10 + static_cast<size_t>(d - '0');
  }
  return n <= kMaxChunk ? n : 0;
}

}  // namespace

std::string Item::text() const {
  switch (kind) {
    case Setting: return key + "=" + value + ";";
    case Query: return key + "?";
    case Data: return kDataKey + std::to_string(value.size()) + "=" + value + ";";
  }
  return "";
}

std::string Fault::message() const { return "byte " + std::to_string(offset) + ": " + why; }

void Lexer::feed(const char* data, size_t n) {
  if (failed_) return;
  if (pos_ > 0) {  // drop what was taken, so the buffer holds at most one item's worth beyond the new bytes
    buf_.erase(0, pos_);
    // base_ counts the erased bytes, so base_ + pos_ remains the offset in the whole stream and
    // faults point to the right byte.
    base_ += pos_;
    pos_ = 0;
  }
  buf_.append(data, n);
}

// False can mean that more bytes are needed, that all are used up or that a fault was found;
// finish() tells these apart.
bool Lexer::next(Item* item) {
  if (failed_ || pos_ == buf_.size()) return false;
  const size_t used = parse(item);
  pos_ += used;
  return used > 0;
}

bool Lexer::finish() {
  if (failed_) return false;
  if (pos_ == buf_.size()) return true;
  const size_t left = buf_.size() - pos_;
  std::string why = "stream ends inside an item (" + std::to_string(left) + " bytes)";
  if (pendingChunk_)
    why += ": a data chunk of " + std::to_string(pendingChunk_) + " bytes runs past the end";
  fail(offset(), offset(), why);
  return false;
}

// Returns 0 so that parse() can fail in one return; next() sees the same 0 for an incomplete item,
// and failed_ makes the difference.
size_t Lexer::fail(uint64_t offset, uint64_t item, std::string why) {
  failed_ = true;
  fault_ = Fault{offset, item, std::move(why)};
  return 0;
}

// Gives the length of the item at pos_, or 0 when it is incomplete or faulty. An incomplete item
// leaves pos_ alone, so the next call scans it again from its first byte.
size_t Lexer::parse(Item* item) {
  const size_t pos = pos_, end = buf_.size();
  const uint64_t at = base_ + pos;
  pendingChunk_ = 0;
  size_t k = pos;
  while (k < end && keyChar(buf_[k]) && k - pos <= kMaxKey) ++k;
  // Tested before the end of the buffer, so an endless key fails instead of being buffered without
  // limit.
  if (k - pos > kMaxKey) return fail(at, at, "key longer than " + std::to_string(kMaxKey) + " bytes");
  if (k == end) return 0;
  const char c = buf_[k];
  if (k == pos) return fail(at, at, describe(c) + " where a key should start");
  std::string key = buf_.substr(pos, k - pos);
  if (c == '?') {
    *item = Item{Item::Query, at, std::move(key), ""};
    return k + 1 - pos;
  }
  if (c != '=') return fail(base_ + k, at, describe(c) + " after key \"" + key + "\"");

  if (key.compare(0, kDataKeyLen, kDataKey) == 0) {
    const size_t n = chunkCount(key);
    if (n == 0) return fail(at, at, "bad data chunk count \"" + key.substr(kDataKeyLen) + "\"");
    const size_t data = k + 1;
    // The extra byte is the closing ';': after "RasterObject.Data#5=" six bytes must be there.
    // pendingChunk_ lets finish() name a chunk that was cut short.
    if (end - data < n + 1) {
      pendingChunk_ = n;
      return 0;
    }
    // The count alone ends the data, so a ';' among its bytes is ordinary content.
    if (buf_[data + n] != ';')
      return fail(base_ + data + n, at, "data chunk of " + std::to_string(n) + " bytes not closed by ';'");
    *item = Item{Item::Data, at, "", buf_.substr(data, n)};
    return data + n + 1 - pos;
  }

  size_t v = k + 1;
  while (v < end && buf_[v] != ';' && v - k - 1 <= kMaxValue) {
    const char ch = buf_[v];
    // Lenient mode also lets a space, '=' and '?' into a value; control and non-ASCII bytes are
    // refused in both modes.
    const bool bad = lenient_ ? (ch < 0x20 || ch > 0x7e) : (ch < 0x21 || ch > 0x7e || ch == '=' || ch == '?');
    if (bad)
      return fail(base_ + v, at, describe(ch) + " in the value of \"" + key + "\"");
    ++v;
  }
  if (v - k - 1 > kMaxValue) return fail(at, at, "value of \"" + key + "\" too long");
  if (v == end) return 0;
  *item = Item{Item::Setting, at, std::move(key), buf_.substr(k + 1, v - k - 1)};
  return v + 1 - pos;
}

bool lex(std::string_view stream, std::vector<Item>* items, Fault* fault) {
  Lexer lexer;
  lexer.feed(stream.data(), stream.size());
  Item item;
  while (lexer.next(&item)) items->push_back(std::move(item));
  const bool ok = lexer.finish();
  if (fault) *fault = ok ? Fault{} : lexer.fault();
  return ok;
}

// ---------------------------------------------------------------------------

namespace {

const char* const kHeaderKeys[] = {"Resolution", "MediaType", "Sides", "Copies", "MediaInputTrayCheck"};

bool isHeaderKey(const std::string& key) {
  for (const char* k : kHeaderKeys)
    if (key == k) return true;
  return false;
}

}  // namespace

JobTracker::Step JobTracker::failAt(uint64_t offset, std::string why) {
  fail(offset, why);
  return Failed;
}

void JobTracker::fail(uint64_t offset, const std::string& why) {
  if (failed_) return;
  failed_ = true;
  begun_ = true;
  fault_ = Fault{offset, offset, why};
}

// Leaves state_ and stage_ alone: both ways of ending a job already leave them at Idle and 0.
void JobTracker::beginJob() {
  ++job_;
  begun_ = false;
  pages_ = 0;
  header_.clear();
  ending_.clear();
  pageCut_ = false;
  page_ = Page();
}

JobTracker::Step JobTracker::take(const Item& item) {
  if (failed_) return Failed;
  // The first item after a job's end (or of the stream) is the next job's.
  if (fresh_) {
    // Clearing is put off until this item, so the finished job's pages, header and ending are
    // still there after JobEnd.
    beginJob();
    fresh_ = false;
  }
  const uint64_t at = item.offset;

  if (item.kind == Item::Query) {
    // A cancel is accepted in any state, and pageCut_ has to be taken from state_ before that is
    // reset.
    if (item.key == "CancelJob") {
      begun_ = true;
      pageCut_ = state_ == InPage;
      ending_ = "CancelJob?";
      state_ = Idle;
      stage_ = 0;
      fresh_ = afterEnd_ = true;
      return JobEnd;
    }
    if (item.key == "Status" || item.key == "LockPrinter" || item.key == "UnLockPrinter") return Query;
    return failAt(at, "unknown query " + item.key + "?");
  }

  if (state_ == Idle && afterEnd_ && !(item.kind == Item::Setting && item.key == "Event" &&
                                       (item.value == "StartOfJob" || item.value == "EndOfJob"))) {
    const std::string what = item.kind == Item::Data ? "data chunk" : "\"" + item.text() + "\"";
    return failAt(at, what + " after the end of job " + std::to_string(job_ - 1));
  }

  if (item.kind == Item::Data) {
    // stage_ follows the page header: 1 after MediaSize, 2 after the width, 3 after the height, 0
    // outside a page. Data needs 3.
    if (stage_ != 3) return failAt(at, "data chunk outside a page (after a page header, before Event=EndOfPage;)");
    page_.data += item.value;
    ++page_.chunks;
    return Chunk;
  }
  return item.key == "Event" ? event(item) : setting(item);
}

JobTracker::Step JobTracker::event(const Item& item) {
  const uint64_t at = item.offset;
  const std::string& v = item.value;
  if (v == "StartOfJob") {
    if (state_ != Idle) return failAt(at, "second Event=StartOfJob;");
    begun_ = true;
    state_ = Started;
    return JobStart;
  }
  if (v == "EndOfPage") {
    if (stage_ != 3) return failAt(at, "Event=EndOfPage; outside a page");
    ++pages_;
    stage_ = 0;
    state_ = Started;
    return PageEnd;
  }
  if (v == "EndOfJob") {
    if (state_ == InPage) return failAt(at, "Event=EndOfJob; inside a page");
    begun_ = true;
    ending_ = "EndOfJob";
    state_ = Idle;
    fresh_ = afterEnd_ = true;
    return JobEnd;
  }
  return failAt(at, "unknown event \"" + v + "\"");
}

JobTracker::Step JobTracker::setting(const Item& item) {
  const uint64_t at = item.offset;
  const std::string& key = item.key;
  if (isHeaderKey(key)) {
    if (state_ != Started || pages_ > 0) return failAt(at, "job header item " + key + " outside the job header");
    // A key counts only at the start or after a ';', so one that merely ends in the same letters
    // is no match.
    if (header_.compare(0, key.size() + 1, key + "=") == 0 || header_.find(";" + key + "=") != std::string::npos)
      return failAt(at, "job header item " + key + " given twice");
    header_ += item.text();
    return Header;
  }
  if (key == "MediaSize") {
    if (state_ == Idle) return failAt(at, "page header before Event=StartOfJob;");
    if (state_ == InPage) return failAt(at, "MediaSize inside a page");
    state_ = InPage;
    stage_ = 1;
    page_ = Page();
    page_.media = item.value;
    return PageStart;
  }
  if (key == "RasterObject.Width" || key == "RasterObject.Height") {
    const bool width = key == "RasterObject.Width";
    if (stage_ != (width ? 1 : 2))
      return failAt(at, key + (width ? " not right after MediaSize" : " not right after RasterObject.Width"));
    const std::string& v = item.value;
    long n = 0;
    // Seven digits at most keep n below 10 million, within a long; 0128 is refused for its leading
    // zero, and 1000001 passes here but not the limit below.
    bool ok = !v.empty() && v.size() <= 7 && v[0] != '0';
    for (char d : v) {
      ok = ok && d >= '0' && d <= '9';
      if (ok) n = n * 10 + (d - '0');
    }
    if (!ok || n > 1000000) return failAt(at, "bad " + key + " \"" + v + "\"");
    (width ? page_.width : page_.height) = static_cast<int>(n);
    stage_ = width ? 2 : 3;
    return PageSize;
  }
  return failAt(at, "unknown item \"" + item.text() + "\"");
}

bool JobTracker::finish(uint64_t end) {
  if (failed_) return false;
  if (state_ != Idle) fail(end, "stream ends without Event=EndOfJob; or CancelJob?");
  return !failed_;
}

std::vector<std::string> pagesIn(const std::vector<Item>& items) {
  std::vector<std::string> pages;
  bool inPage = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    // A page starts at a height directly after a width; data before that or after EndOfPage is
    // dropped. inPage is set only once an entry exists, so back() has a page to refer to.
    if (item.kind == Item::Setting && item.key == "RasterObject.Height" && i > 0 &&
        items[i - 1].kind == Item::Setting && items[i - 1].key == "RasterObject.Width") {
      pages.emplace_back();
      inPage = true;
    } else if (item.kind == Item::Setting && item.key == "Event" && item.value == "EndOfPage") {
      inPage = false;
    } else if (item.kind == Item::Data && inPage) {
      pages.back() += item.value;
    }
  }
  return pages;
}

}  // namespace wire
