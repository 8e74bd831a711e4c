// Runs the built filter as the CUPS scheduler does: argv and environment of a
// filter, the raster on standard input, standard output (the wire to the
// printer) and standard error (the log) captured apart, and a stand-in
// backend that serves the side channel (fd 4) and the back channel (fd 3).
//
// Also the wire as items and pages, through the printer's own grammar
// (protocol/wire_grammar.h).
#pragma once

#include <cups/sidechannel.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef R2J_FILTER_PATH
#define R2J_FILTER_PATH "raster2jbig"
#endif

// Name of the environment variable that points the filter at the directory
// for its page files. The harness sets it to a fresh directory per run (the
// value ends with '/') unless FilterJob::env sets it.
inline constexpr const char* kSpoolDirVariable = "RASTER2JBIG_SPOOLDIR";

struct FilterJob {
  std::string queue = "testq";  // argv[0]
  std::string jobId = "57", user = "user", title = "title", copies = "1", options = "";
  bool sixArgs = true;                       // pass argv[1..5]; false: argv[0] only (plus extraArgs)
  std::vector<std::string> extraArgs;        // appended after argv[5] (e.g. a file name as argv[6])
  std::optional<std::vector<std::string>> argvOverride;  // full argv[1..] when set
  std::optional<std::string> ppd;            // PPD variable; not set when empty
  std::string raster;                        // bytes fed to stdin, then stdin is closed
  bool holdStdinOpen = false;                // keep stdin open after the bytes until the filter ends
  // Back-channel answers: the next one is written to fd 3 each time a query
  // (a command ending in '?' other than "CancelJob?") appears on the wire.
  // When they run out, nothing more is written.
  std::vector<std::string> answers;
  bool backChannel = true;                   // false: fd 3 closed in the filter
  bool sideChannel = true;                   // false: fd 4 closed in the filter
  int drainStatus = CUPS_SC_STATUS_OK;       // status of every drain reply (a real backend says OK = 1)
  bool answerDrains = true;                  // false: drain requests are counted but never answered
  std::map<std::string, std::string> env;    // extra environment, overrides the defaults
  // SIGTERM, sent once, at the first of these that holds. When the wire gains
  // the text, or at the drain request with this number (1 = the first), the
  // signal goes out before that drain is answered.
  std::optional<std::string> sigtermWhenWireHas;
  std::optional<int> sigtermAfterMs;
  std::optional<int> sigtermAfterDrains;
  int timeoutMs = 20000;                     // then SIGKILL, and the result says timedOut
  bool keepSpoolDir = false;                 // keep the harness-made spool directory after the run
};

struct FilterResult {
  std::string wire;      // stdout bytes
  std::string log;       // stderr bytes
  int exitStatus = -1;   // exit code; -1 if killed by a signal
  int termSignal = 0;    // the signal that killed it, or 0
  bool timedOut = false;
  int drains = 0;                        // drain requests received on the side channel
  std::vector<size_t> drainWireOffsets;  // wire length when each drain request was seen
  int otherSideRequests = 0;             // side-channel requests other than drains
  int answersWritten = 0;                // scripted answers written to fd 3
  bool sigtermSent = false;
  double msFromSigtermToExit = -1;
  std::string spoolDir;                  // the page file directory, ending in '/'
  std::vector<std::string> leftFiles;    // names in spoolDir after the run, sorted
  std::string error;                     // the harness itself failed (fork, pipe, ...)
};

FilterResult runFilter(const FilterJob& job, const std::string& filterPath = R2J_FILTER_PATH);

// One element of the wire.
struct WireItem {
  enum Kind { Setting, Query, Data };
  Kind kind = Setting;
  std::string text;   // Setting: "key=value;"  Query: "Status?"  Data: the chunk's raw bytes
  size_t offset = 0;  // first byte of the item on the wire
  std::string key() const;    // Setting: text before the first '='
  std::string value() const;  // Setting: text between the first '=' and the ';'
};

// Splits the wire into items by wire::lex. A data chunk is
// "RasterObject.Data#N=", N raw bytes and ";", N decimal without sign or
// leading zeros, 1 <= N <= 4096. A setting is "key=value;" with a key of
// letters, digits and ._-# and a value of printable ASCII without spaces, '='
// or '?'; a query is a key followed by '?'. Strict: at the first malformed or
// incomplete item it stops, returns the items before it and sets *error to
// "byte N: ..." (and *errorOffset to N), N being the offset of the item that
// failed (for a chunk, its first byte). *error is cleared on success.
std::vector<WireItem> parseWire(const std::string& wire, std::string* error,
                                size_t* errorOffset = nullptr);

// The data of every page: the chunks between the raster size item
// ("RasterObject.Width=..;" "RasterObject.Height=..;") and "Event=EndOfPage;",
// concatenated, one string per page in wire order. A page whose end is
// missing is included with what it has (wire::pagesIn).
std::vector<std::string> pagesData(const std::vector<WireItem>& items);
