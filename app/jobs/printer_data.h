// What the application keeps for each printer between jobs, in the driver's
// extension data (made with the printer, freed by its delete callback).
#pragma once

#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <pappl/pappl.h>

#include "protocol/printer_status.h"

class PrinterData {
 public:
  explicit PrinterData(std::string spoolDir) : spoolDir_(std::move(spoolDir)) {}
  // Where the printer's jobs keep their page files, ending in '/'.
  const std::string& spoolDir() const { return spoolDir_; }

  // Printers that did not answer Status? are not asked again for a while:
  // each unanswered query holds the job or the client asking for the
  // printer's state for PAPPL's 10 s read time-out.
  static constexpr int kQuietSeconds = 300;
  bool worthAsking();
  void noteAnswer(bool answered);

 private:
  const std::string spoolDir_;
  std::mutex lock_;
  time_t quietUntil_ = 0;
};

// The printer's data; null for a printer of another driver.
PrinterData* printerData(pappl_printer_t* printer);

// The printer's answer to Status? as printer-state-reasons: nothing (no
// answer) is taken for ready, as a printer without a back channel is.
void showPrinterState(pappl_printer_t* printer, std::optional<PrinterState> state);
