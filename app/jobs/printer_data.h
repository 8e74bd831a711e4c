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

  // The printer's latest answer to Status? that is not ready, for
  // printer-state-message; nothing once it is ready or silent. Its lock is
  // taken with no PAPPL lock held, or under the printer's (the message).
  void noteStatus(std::optional<StatusAnswer> answer);
  std::optional<StatusAnswer> status();

 private:
  const std::string spoolDir_;
  std::mutex lock_;
  time_t quietUntil_ = 0;
  std::optional<StatusAnswer> status_;
};

// The printer's data; null for a printer of another driver.
PrinterData* printerData(pappl_printer_t* printer);

// The printer's answer to Status? (nothing: no answer, taken for ready, as a
// printer without a back channel is) as printer-state-reasons, the standard
// keywords only where a class of codes means one for certain (the command
// language names its codes by class alone): "other" for a condition the
// printer waits out, "other" and "offline" for one it needs someone for;
// and as printer-state-message: the code and its class.
void showPrinterState(pappl_printer_t* printer, std::optional<StatusAnswer> answer);

// PAPPL's printer-state-message callback: "Printer status CODE (CLASS: what
// it means)" in loc's language while the printer reports anything but
// ready.
bool printerStateMessage(pappl_printer_t* printer, pappl_pr_driver_data_t* data, pappl_loc_t* loc, char* buffer,
                         size_t size);
