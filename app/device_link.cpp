#include "app/device_link.h"

#include <cups/sidechannel.h>
#include <time.h>

bool DeviceLink::write(const void* data, size_t len) {
  if (lost_) return false;
  // papplDeviceWrite writes everything or fails; a chunk once begun is finished.
  if (papplDeviceWrite(device_, data, len) < 0) lost_ = true;
  return !lost_;
}

int DeviceLink::drain() {
  papplDeviceFlush(device_);
  return CUPS_SC_STATUS_OK;
}

ssize_t DeviceLink::readAnswer(char* buf, size_t len) {
  // The query must be on the wire before its answer can come.
  papplDeviceFlush(device_);
  return papplDeviceRead(device_, buf, len);
}

void DeviceLink::pause(double seconds) {
  // Steps of 100 ms, so a cancel ends the wait.
  for (double waited = 0; waited < seconds && !canceled(); waited += 0.1) {
    const timespec step = {0, 100 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
}
