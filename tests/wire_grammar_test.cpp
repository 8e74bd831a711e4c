// The grammar of the command stream: items with their offsets, faults with
// the byte at fault, the same result however the bytes arrive, and the jobs
// and pages of a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/wire_grammar.h"

namespace {

using wire::Item;
using wire::JobTracker;

// The job header items that may stand between Event=StartOfJob; and the first page header, each
// once.
const std::string kHeader = "Resolution=600x600;MediaType=plain;Sides=OneSided;Copies=1;MediaInputTrayCheck=auto;";

// The three items that open a page, in the order JobTracker insists on. The malformed cases below
// break that order one item at a time.
std::string pageHead(int w = 8, int h = 2) {
  return "MediaSize=na_a4_210x297mm;RasterObject.Width=" + std::to_string(w) +
         ";RasterObject.Height=" + std::to_string(h) + ";";
}

// The count is taken from the bytes themselves, so the chunk is well formed for 1 to 4096 bytes,
// whatever they contain. Streams with a wrong count are spelled out by hand in the tests.
std::string chunk(const std::string& bytes) {
  return "RasterObject.Data#" + std::to_string(bytes.size()) + "=" + bytes + ";";
}

// "S:key=value" "Q:key" "D:bytes" @offset, one per item.
std::string show(const Item& i) {
  const char* kind = i.kind == Item::Setting ? "S:" : i.kind == Item::Query ? "Q:" : "D:";
  // A query has only a key to show, and a data item carries its raw bytes in value, so each kind
  // prints the part that matters.
  const std::string body = i.kind == Item::Setting ? i.key + "=" + i.value : i.kind == Item::Query ? i.key : i.value;
  return kind + body + "@" + std::to_string(i.offset);
}

struct Lexed {
  std::vector<std::string> items;
  std::string fault;  // "OFFSET/ITEM: why", or empty
};

// The stream fed in pieces of step bytes (0: all at once).
Lexed lexInPieces(const std::string& stream, size_t step) {
  wire::Lexer lexer;
  Lexed out;
  Item item;
  // The "at == 0" half lets an empty stream through once, so the lexer still gets a feed of zero
  // bytes; the n == 0 test below then ends the loop.
  for (size_t at = 0; at < stream.size() || at == 0;) {
    const size_t n = step ? std::min(step, stream.size() - at) : stream.size();
    lexer.feed(stream.data() + at, n);
    at += n;
    while (lexer.next(&item)) out.items.push_back(show(item));
    // Every complete item has been drained by now, so items taken before a fault are kept in the
    // result.
    if (lexer.failed() || n == 0) break;
  }
  // Only finish() can tell that the stream stops in the middle of an item: until then the lexer
  // may simply be waiting for more bytes. It also returns false after an earlier fault.
  if (lexer.finish()) return out;
  out.fault = std::to_string(lexer.fault().offset) + "/" + std::to_string(lexer.fault().item) + ": " +
              lexer.fault().why;
  return out;
}

TEST(WireLexer, CutsItemsWithTheirOffsets) {
  // The payload holds the grammar's own delimiters and a zero byte, so the chunk comes out whole
  // only if the lexer goes by the count. The explicit length 7 is needed because a plain C string
  // would end at the zero.
  const std::string data("a;b=\0c?", 7);
  const std::string stream = "Status?Event=StartOfJob;Copies=1;RasterObject.Data#7=" + data +
                             ";Empty=;CancelJob?";
  // Offsets add up from the item lengths: "Status?" is 7 bytes, the start event 17 more (24),
  // "Copies=1;" 9 more (33), and the chunk 20 + 7 + 1 = 28 more (61).
  const std::vector<std::string> want = {"Q:Status@0",          "S:Event=StartOfJob@7", "S:Copies=1@24",
                                         "D:" + data + "@33",  "S:Empty=@61",          "Q:CancelJob@68"};
  // The stream is 78 bytes long, so 0 and 4096 both feed it in one piece, while the small steps
  // split keys, counts and payload.
  for (size_t step : {0, 1, 2, 7, 4096}) {
    SCOPED_TRACE(step);
    const Lexed l = lexInPieces(stream, step);
    EXPECT_EQ(l.fault, "");
    EXPECT_EQ(l.items, want);
  }
  std::vector<Item> items;
  wire::Fault fault;
  ASSERT_TRUE(wire::lex(stream, &items, &fault));
  std::string again;
  for (const Item& i : items) again += i.text();
  EXPECT_EQ(again, stream);  // text() gives back the bytes sent
}

TEST(WireLexer, AChunkOfTheLargestSizeAndEveryByteValue) {
  std::string data(4096, '\0');
  // 7 has no common factor with 256, so the products run through all 256 byte values, 16 times
  // each. The stream is 4136 bytes, so pieces of 1000 spread the chunk over five feeds.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  const Lexed l = lexInPieces(chunk(data) + "Event=EndOfPage;", 1000);
  EXPECT_EQ(l.fault, "");
  ASSERT_EQ(l.items.size(), 2u);
  // Compared as a bool so that a mismatch does not print 4096 raw bytes. The next item starts at
  // 23 + 4096 + 1 = 4120.
  EXPECT_TRUE(l.items[0] == "D:" + data + "@0");
  EXPECT_EQ(l.items[1], "S:Event=EndOfPage@4120");
}

struct BadCase {
  std::string stream;
  size_t items;       // taken before the fault
  std::string fault;  // "OFFSET/ITEM: why"
};

TEST(WireLexer, MalformedStreamsNameTheByteAtFault) {
  const std::string k65(65, 'K');
  // OFFSET is the byte at fault and ITEM the start of the item holding it. In the first case the
  // item starts at 4, its prefix takes 20 bytes and "abc" 3, so the wrong closing byte is at 27.
  // Bad counts, overlong keys or values and unfinished items are reported at the item's start, so
  // both numbers agree.
  const std::vector<BadCase> cases = {
      {"A=1;RasterObject.Data#3=abcX", 1, "27/4: data chunk of 3 bytes not closed by ';'"},
      {"RasterObject.Data#03=abc;", 0, "0/0: bad data chunk count \"03\""},
      {"RasterObject.Data#0=;", 0, "0/0: bad data chunk count \"0\""},
      {"RasterObject.Data#4097=", 0, "0/0: bad data chunk count \"4097\""},
      {"RasterObject.Data#=;", 0, "0/0: bad data chunk count \"\""},
      {"RasterObject.Data#12345=", 0, "0/0: bad data chunk count \"12345\""},
      {"RasterObject.Data#5", 0, "0/0: stream ends inside an item (19 bytes)"},
      {"A=1;RasterObject.Data#10=abc;", 1,
       "4/4: stream ends inside an item (25 bytes): a data chunk of 10 bytes runs past the end"},
      {"A=1;Event=EndOf", 1, "4/4: stream ends inside an item (11 bytes)"},
      {"A=1;novalue;", 1, "11/4: ';' after key \"novalue\""},
      {"A=1;=x;", 1, "4/4: '=' where a key should start"},
      {";", 0, "0/0: ';' where a key should start"},
      {"A=1;Event=End\nOfJob;", 1, "13/4: byte 0x0a in the value of \"Event\""},
      {"Copies=1 ;", 0, "8/0: byte 0x20 in the value of \"Copies\""},
      {"A=1=2;", 0, "3/0: '=' in the value of \"A\""},
      {"A=1;Status 1?", 1, "10/4: byte 0x20 after key \"Status\""},
      {"A=\x80;", 0, "2/0: byte 0x80 in the value of \"A\""},
      {k65 + "=1;", 0, "0/0: key longer than 64 bytes"},
      {"A=" + std::string(513, 'v') + ";", 0, "0/0: value of \"A\" too long"},
      {"RasterObject.Data#2=ab;Event=EndOfPage", 1, "23/23: stream ends inside an item (15 bytes)"},
  };
  for (const BadCase& c : cases) {
    // How the bytes are split must change neither the fault nor the number of items before it.
    // Pieces of one byte make the lexer suspend at every position.
    for (size_t step : {0, 1, 3}) {
      const Lexed l = lexInPieces(c.stream, step);
      EXPECT_EQ(l.fault, c.fault) << c.stream << " in pieces of " << step;
      EXPECT_EQ(l.items.size(), c.items) << c.stream;
    }
  }
  // Sixty-four bytes of key are fine.
  EXPECT_EQ(lexInPieces(std::string(64, 'K') + "=1;", 0).fault, "");
}

TEST(WireLexer, LenientValuesTakeSpacesButNotControlBytes) {
  // The true argument selects the lenient mode, where a value may also hold spaces, '=' and '?'. A
  // control byte is still refused: B starts at 18 + 7 + 7 = 32, so its value byte is at 34.
  wire::Lexer lexer(true);
  const std::string s = "Answer=0001 ready;A=b=c?;Status?B=\x01;";
  lexer.feed(s.data(), s.size());
  Item item;
  std::vector<std::string> got;
  while (lexer.next(&item)) got.push_back(show(item));
  EXPECT_EQ(got, (std::vector<std::string>{"S:Answer=0001 ready@0", "S:A=b=c?@18", "Q:Status@25"}));
  EXPECT_EQ(lexer.fault().message(), "byte 34: byte 0x01 in the value of \"B\"");
}

TEST(WireLexer, NothingIsTakenAfterAFault) {
  wire::Lexer lexer;
  const std::string s = "A=1;B=x y;C=2;";
  lexer.feed(s.data(), s.size());
  Item item;
  EXPECT_TRUE(lexer.next(&item));
  EXPECT_FALSE(lexer.next(&item));
  EXPECT_TRUE(lexer.failed());
  // Well-formed bytes fed after the fault must not revive the lexer, and the fault stays the first
  // one, at byte 7.
  lexer.feed("D=3;", 4);
  EXPECT_FALSE(lexer.next(&item));
  EXPECT_FALSE(lexer.finish());
  EXPECT_EQ(lexer.fault().message(), "byte 7: byte 0x20 in the value of \"B\"");
}

// ---------------------------------------------------------------------------
// Jobs and pages

struct Tracked {
  std::vector<std::string> steps;  // "job:step", steps that say something
  std::vector<std::string> pages;  // data of each ended page
  std::string fault;               // "job N byte OFFSET: why"
  int lastJob = 0;
};

Tracked track(const std::string& stream, int firstJob = 1) {
  std::vector<Item> items;
  wire::Fault lexFault;
  // The lexer runs over the whole stream first. On a fault, items still holds what came before it,
  // and the tracker sees those items before the lexer's fault is considered.
  const bool lexed = wire::lex(stream, &items, &lexFault);
  JobTracker t(firstJob);
  Tracked out;
  for (const Item& item : items) {
    const JobTracker::Step s = t.take(item);
    // The number is read after take(), so it shows the job the item was counted to: a query
    // between two jobs bears the number of the next one, and an ending that of the job it ends.
    const std::string j = std::to_string(t.job()) + ":";
    if (s == JobTracker::Query) out.steps.push_back(j + item.key + "?");
    if (s == JobTracker::JobStart) out.steps.push_back(j + "start");
    if (s == JobTracker::PageEnd) {
      out.steps.push_back(j + "page " + std::to_string(t.pagesDone()) + " " + t.page().media + " " +
                          std::to_string(t.page().width) + "x" + std::to_string(t.page().height) + " chunks " +
                          std::to_string(t.page().chunks));
      out.pages.push_back(t.page().data);
    }
    if (s == JobTracker::JobEnd)
      out.steps.push_back(j + "end " + t.ending() + " pages " + std::to_string(t.pagesDone()) +
                          (t.pageCut() ? " cut " + std::to_string(t.page().data.size()) : ""));
    if (s == JobTracker::Failed) break;
  }
  // A tracker fault concerns an item that lies before the lexer's fault, so it wins. Otherwise the
  // lexer's fault is passed on and gets the current job number. finish() is asked only when
  // neither failed, as it would report a missing job end.
  if (!lexed && !t.failed()) t.fail(lexFault.offset, lexFault.why);
  if (!t.failed()) t.finish(stream.size());
  if (t.failed())
    out.fault = "job " + std::to_string(t.job()) + " byte " + std::to_string(t.fault().offset) + ": " + t.fault().why;
  out.lastJob = t.lastJob();
  return out;
}

// Uses kHeader, which must stay defined above it, because constants in one source file are
// initialized from top to bottom. The first page has two chunks, the second of them made of
// delimiters; the second page has none.
const std::string kJob = "Event=StartOfJob;" + kHeader + pageHead() + chunk("p1") + chunk(";=") +
                         "Event=EndOfPage;" + pageHead(16, 1) + "Event=EndOfPage;Event=EndOfJob;";

struct JobsCase {
  const char* what;
  std::string stream;
  std::vector<std::string> steps;
  int lastJob;
};

TEST(JobTracker, WellFormedStreams) {
  const std::vector<std::string> twoPages = {"page 1 na_a4_210x297mm 8x2 chunks 2",
                                             "page 2 na_a4_210x297mm 16x1 chunks 0"};
  // The steps kJob yields as job n, after any steps given in before, such as a query that comes
  // ahead of its start.
  auto job = [&](int n, std::vector<std::string> before = {}) {
    const std::string j = std::to_string(n) + ":";
    before.push_back(j + "start");
    for (const std::string& p : twoPages) before.push_back(j + p);
    before.push_back(j + "end EndOfJob pages 2");
    return before;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<JobsCase> cases = {
      {"empty", "", {}, 0},
      {"one job", kJob, job(1), 1},
      {"empty job", "Event=EndOfJob;", {"1:end EndOfJob pages 0"}, 1},
      {"queries only", "Status?LockPrinter?", {"1:Status?", "1:LockPrinter?"}, 0},
      {"two jobs, a query between", kJob + "Status?" + kJob, join(job(1), job(2, {"2:Status?"})), 2},
      {"then an empty job and a query", kJob + "Event=EndOfJob;UnLockPrinter?",
       join(job(1), {"2:end EndOfJob pages 0", "3:UnLockPrinter?"}), 2},
      {"cancelled inside a page", "LockPrinter?Event=StartOfJob;" + pageHead() + chunk("abc") + "CancelJob?" + kJob,
       join({"1:LockPrinter?", "1:start", "1:end CancelJob? pages 0 cut 3"}, job(2)), 2},
      {"cancelled before starting", "CancelJob?", {"1:end CancelJob? pages 0"}, 1},
      {"a query inside a page", "Event=StartOfJob;" + pageHead() + chunk("x") + "Status?" + chunk("y") +
           "Event=EndOfPage;Event=EndOfJob;",
       {"1:start", "1:Status?", "1:page 1 na_a4_210x297mm 8x2 chunks 2", "1:end EndOfJob pages 1"}, 1},
  };
  // A job counts in lastJob once it has started or ended. Queries alone leave it at 0, and the
  // query after job 2 is labelled 3 while lastJob stays 2.
  for (const JobsCase& c : cases) {
    const Tracked t = track(c.stream);
    EXPECT_EQ(t.fault, "") << c.what;
    EXPECT_EQ(t.steps, c.steps) << c.what;
    EXPECT_EQ(t.lastJob, c.lastJob) << c.what;
  }
  EXPECT_EQ(track(kJob + kJob).pages, (std::vector<std::string>{"p1;=", "", "p1;=", ""}));
}

TEST(JobTracker, NumbersGoOnFromTheFirstJobGiven) {
  const Tracked t = track("Status?" + kJob, 5);
  ASSERT_FALSE(t.steps.empty());
  EXPECT_EQ(t.steps.front(), "5:Status?");
  EXPECT_EQ(t.steps.back(), "5:end EndOfJob pages 2");
  EXPECT_EQ(t.lastJob, 5);
  // With no job seen, lastJob is one less than the first number: 5 - 1 = 4.
  EXPECT_EQ(track("", 5).lastJob, 4);
}

TEST(JobTracker, MalformedStreamsNameTheJobAndTheByte) {
  const std::string start = "Event=StartOfJob;";
  // Lengths from which the expected offsets are summed. For example, a second page header after
  // start + pageHead() is at fault at byte s + h, its own first byte.
  const size_t job = kJob.size(), s = start.size(), h = pageHead().size();
  struct Case {
    std::string stream;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {start, "job 1 byte 17: stream ends without Event=EndOfJob; or CancelJob?"},
      {start + pageHead() + chunk("ab"), "job 1 byte " + std::to_string(s + h + 23) +
                                             ": stream ends without Event=EndOfJob; or CancelJob?"},
      {kJob + start, "job 2 byte " + std::to_string(job + s) +
                         ": stream ends without Event=EndOfJob; or CancelJob?"},
      {kJob + "Copies=1;", "job 2 byte " + std::to_string(job) + ": \"Copies=1;\" after the end of job 1"},
      {kJob + "Status?" + chunk("x"), "job 2 byte " + std::to_string(job + 7) + ": data chunk after the end of job 1"},
      {kJob + "Event=EndOfPage;", "job 2 byte " + std::to_string(job) +
                                      ": \"Event=EndOfPage;\" after the end of job 1"},
      {start + start, "job 1 byte 17: second Event=StartOfJob;"},
      {start + "Reboot?", "job 1 byte 17: unknown query Reboot?"},
      {start + chunk("abc"), "job 1 byte 17: data chunk outside a page (after a page header, before Event=EndOfPage;)"},
      {start + "Event=EndOfPage;", "job 1 byte 17: Event=EndOfPage; outside a page"},
      {start + "Event=Reboot;", "job 1 byte 17: unknown event \"Reboot\""},
      {start + pageHead() + "Event=EndOfJob;", "job 1 byte " + std::to_string(s + h) + ": Event=EndOfJob; inside a page"},
      {start + pageHead() + pageHead(), "job 1 byte " + std::to_string(s + h) + ": MediaSize inside a page"},
      {start + "Copies=1;Copies=2;", "job 1 byte 26: job header item Copies given twice"},
      {start + pageHead() + "Event=EndOfPage;Copies=1;",
       "job 1 byte " + std::to_string(s + h + 16) + ": job header item Copies outside the job header"},
      {"Copies=1;", "job 1 byte 0: job header item Copies outside the job header"},
      {pageHead(), "job 1 byte 0: page header before Event=StartOfJob;"},
      {start + "MediaSize=a;RasterObject.Height=1;", "job 1 byte 29: RasterObject.Height not right after RasterObject.Width"},
      {start + "RasterObject.Width=1;", "job 1 byte 17: RasterObject.Width not right after MediaSize"},
      {start + "MediaSize=a;RasterObject.Width=08;", "job 1 byte 29: bad RasterObject.Width \"08\""},
      {start + "MediaSize=a;RasterObject.Width=1000001;", "job 1 byte 29: bad RasterObject.Width \"1000001\""},
      {start + "MediaSize=a;RasterObject.Width=x;", "job 1 byte 29: bad RasterObject.Width \"x\""},
      {start + "Colour=red;", "job 1 byte 17: unknown item \"Colour=red;\""},
      {kJob + "Status?Copies=1 ;", "job 2 byte " + std::to_string(job + 15) + ": byte 0x20 in the value of \"Copies\""},
  };
  for (const Case& c : cases) EXPECT_EQ(track(c.stream).fault, c.fault) << c.stream;
}

TEST(JobTracker, AFaultEndsTheStreamForGood) {
  JobTracker t;
  // Built by hand with the offset left at its default, so the fault must report byte 0, not the
  // 100 passed to finish() later.
  Item bad;
  bad.key = "Colour";
  bad.value = "red";
  EXPECT_EQ(t.take(bad), JobTracker::Failed);
  Item end;
  end.key = "Event";
  end.value = "EndOfJob";
  // A valid job end is refused as well: once failed, the tracker accepts nothing more.
  EXPECT_EQ(t.take(end), JobTracker::Failed);
  EXPECT_FALSE(t.finish(100));
  EXPECT_EQ(t.fault().offset, 0u);
  EXPECT_EQ(t.lastJob(), 1);  // the job at fault counts
}

TEST(PagesIn, ForgivesWhatTheTrackerWouldRefuse) {
  std::vector<Item> items;
  wire::Fault fault;
  // There is no job start, the chunk "out" lies between pages and the last page has no end.
  // pagesIn drops the stray chunk and keeps the unfinished page with the data it has.
  const std::string stream = pageHead() + chunk("p1") + "Event=EndOfPage;" + chunk("out") + pageHead() + chunk("p2");
  ASSERT_TRUE(wire::lex(stream, &items, &fault));
  EXPECT_EQ(wire::pagesIn(items), (std::vector<std::string>{"p1", "p2"}));
}

}  // namespace
