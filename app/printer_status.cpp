#include "app/printer_status.h"

#include "app/device_link.h"
#include "app/job_run.h"
#include "protocol/command_channel.h"

namespace {

// The printer's device, held for one query and given back.
class OpenDevice {
 public:
  explicit OpenDevice(pappl_printer_t* printer) : printer_(printer), device_(papplPrinterOpenDevice(printer)) {}
  ~OpenDevice() {
    if (device_) papplPrinterCloseDevice(printer_);
  }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  pappl_device_t* get() const { return device_; }

 private:
  pappl_printer_t* printer_;
  pappl_device_t* device_;
};

}  // namespace

bool queryPrinterStatus(pappl_printer_t* printer) {
  const char* uri = papplPrinterGetDeviceURI(printer);
  if (!hasBackChannel(uri) || !worthAsking(uri)) {
    showStatusCategory(printer, 1);  // nothing to ask, or silent lately: taken for ready
    return true;
  }
  LogRoute route(printer);
  OpenDevice device(printer);
  // Busy with a job, or not reachable: the job (or the next one) tells.
  if (!device.get()) return true;
  DeviceLink link(device.get(), nullptr, uri);
  const int category = decodeStatusCode(static_cast<unsigned>(cmdInteraction(link, "Status?")));
  noteAnswer(uri, category);
  showStatusCategory(printer, category);
  return true;
}
