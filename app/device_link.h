// The job layer's road to the printer over a PAPPL device (socket://,
// usb://, file://): writes go out through papplDeviceWrite, a drain flushes
// PAPPL's buffer, and answers come back through papplDeviceRead, which reads
// the device's back channel where it has one.
#pragma once

#include <pappl/pappl.h>

#include "protocol/printer_link.h"

class DeviceLink : public PrinterLink {
 public:
  // job: whose cancel the link reports; null for a query outside any job.
  DeviceLink(pappl_device_t* device, pappl_job_t* job) : device_(device), job_(job) {}
  bool write(const void* data, size_t len) override;
  int drain() override;
  ssize_t readAnswer(char* buf, size_t len) override;
  void pause(double seconds) override;
  bool canceled() override { return job_ && papplJobIsCanceled(job_); }

  // Whether a write has failed: the printer went away.
  bool lost() const { return lost_; }

 private:
  pappl_device_t* device_;
  pappl_job_t* job_;
  bool lost_ = false;
};
