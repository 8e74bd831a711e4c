#include "app/jobs/printer_data.h"

bool PrinterData::worthAsking() {
  std::lock_guard<std::mutex> hold(lock_);
  return quietUntil_ <= time(nullptr);
}

void PrinterData::noteAnswer(bool answered) {
  std::lock_guard<std::mutex> hold(lock_);
  quietUntil_ = answered ? 0 : time(nullptr) + kQuietSeconds;
}

PrinterData* printerData(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(printer, &data)) return nullptr;
  return static_cast<PrinterData*>(data.extension);
}

void PrinterData::noteStatus(std::optional<StatusAnswer> answer) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = answer && answer->state != PrinterState::Ready ? answer : std::nullopt;
}

std::optional<StatusAnswer> PrinterData::status() {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

namespace {

constexpr pappl_preason_t kStateReasons = PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;

pappl_preason_t reasonsOf(std::optional<PrinterState> state) {
  if (!state) return PAPPL_PREASON_NONE;
  switch (*state) {
    case PrinterState::Waiting: return PAPPL_PREASON_OTHER;
    case PrinterState::Stopped:
    case PrinterState::Fatal: return PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;
    default: return PAPPL_PREASON_NONE;
  }
}

// What a class of codes means, as the user reads it (the strings files
// translate it).
const char* classText(PrinterState state) {
  switch (state) {
    case PrinterState::Waiting: return "waiting: a condition that passes, or that someone clears";
    case PrinterState::Stopped: return "stopped until someone sees to the printer";
    case PrinterState::Fatal: return "error: one the printer cannot recover from by itself";
    case PrinterState::Busy: return "busy: printing";
    default: return "unknown: a code this printer application does not know";
  }
}

}  // namespace

void showPrinterState(pappl_printer_t* printer, std::optional<StatusAnswer> answer) {
  if (PrinterData* data = printerData(printer)) data->noteStatus(answer);
  const pappl_preason_t now = reasonsOf(answer ? std::optional<PrinterState>(answer->state) : std::nullopt);
  papplPrinterSetReasons(printer, now, kStateReasons & ~now);
}

bool printerStateMessage(pappl_printer_t*, pappl_pr_driver_data_t* data, pappl_loc_t* loc, char* buffer,
                         size_t size) {
  PrinterData* printer = data ? static_cast<PrinterData*>(data->extension) : nullptr;
  const std::optional<StatusAnswer> status = printer ? printer->status() : std::nullopt;
  if (!status) return false;
  papplLocFormatString(loc, buffer, size, "Printer status %d (%s)", status->code,
                       papplLocGetString(loc, classText(status->state)));
  return true;
}
