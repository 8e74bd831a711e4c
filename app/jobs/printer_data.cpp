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

namespace {

constexpr pappl_preason_t kStateReasons = PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;

// The nearest standard reasons: a condition the printer waits out is
// "other"; one it needs someone for is "other" and "offline".
pappl_preason_t reasonsOf(std::optional<PrinterState> state) {
  if (!state) return PAPPL_PREASON_NONE;
  switch (*state) {
    case PrinterState::Waiting: return PAPPL_PREASON_OTHER;
    case PrinterState::Stopped:
    case PrinterState::Fatal: return PAPPL_PREASON_OTHER | PAPPL_PREASON_OFFLINE;
    default: return PAPPL_PREASON_NONE;
  }
}

}  // namespace

void showPrinterState(pappl_printer_t* printer, std::optional<PrinterState> state) {
  const pappl_preason_t now = reasonsOf(state);
  papplPrinterSetReasons(printer, now, kStateReasons & ~now);
}
