// An in-memory printer link for in-process tests: records the wire, counts
// drains and plays scripted back-channel answers.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "protocol/printer_link.h"

class FakeLink : public PrinterLink {
 public:
  std::string wire;                 // every byte written, in order
  int drains = 0;                   // drain requests made
  int drainStatus = 0;              // status every drain returns (0 = OK)
  std::deque<std::string> answers;  // one per read; "" means nothing came
  int reads = 0;
  std::vector<double> pauses;       // the pauses asked for, in seconds
  bool cancelled = false;           // what canceled() answers
  bool gone = false;                // every write fails, as with a printer that went away

  bool write(const void* data, size_t len) override {
    if (gone) return false;
    wire.append(static_cast<const char*>(data), len);
    return true;
  }
  bool canceled() override { return cancelled; }
  int drain() override {
    ++drains;
    return drainStatus;
  }
  ssize_t readAnswer(char* buf, size_t len) override {
    ++reads;
    if (answers.empty()) return -1;
    std::string a = answers.front();
    answers.pop_front();
    if (a.size() > len) a.resize(len);
    a.copy(buf, a.size());
    return a.empty() ? -1 : static_cast<ssize_t>(a.size());
  }
  void pause(double seconds) override { pauses.push_back(seconds); }
};
