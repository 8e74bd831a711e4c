#include "app/jobs/device_link.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <cups/sidechannel.h>
#include <time.h>

#include "app/service/shutdown_watch.h"

bool jobStopped(pappl_job_t* job) { return papplJobIsCanceled(job) || shutdownGraceOver(); }

bool isNetworkSocket(const char* uri) {
  for (const char* scheme : {"socket://", "dnssd://", "snmp://"})
    if (uri && std::strncmp(uri, scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

DeviceLink::~DeviceLink() = default;

int DeviceLink::socketOf(pappl_device_t* device) const { return socket_ ? papplDeviceGetSocket(device) : -1; }

void DeviceLink::use(pappl_device_t* device) {
  device_ = device;
  watch_.reset();
  if (const int fd = job_ ? socketOf(device) : -1; fd >= 0)
    watch_ = std::make_unique<SocketWatch>(
        fd, CancelWatch{[](void* job) { return jobStopped(static_cast<pappl_job_t*>(job)); }, job_, -1});
  papplDeviceFlush(device_);
  pappl_devmetrics_t metrics;
  papplDeviceGetMetrics(device_, &metrics);
  written_ = metrics.write_bytes;
  handed_ = 0;
  lost_ = false;
}

void DeviceLink::checkWritten() {
  pappl_devmetrics_t metrics;
  papplDeviceGetMetrics(device_, &metrics);
  if (metrics.write_bytes - written_ < handed_) lost_ = true;
}

bool DeviceLink::write(const void* data, size_t len) {
  if (lost_) return false;
  // papplDeviceWrite writes everything or fails; a chunk once begun is
  // finished, unless the watch cuts the connection.
  if (watch_) watch_->enter();
  const ssize_t wrote = papplDeviceWrite(device_, data, len);
  if (watch_) watch_->leave();
  if (wrote < 0) {
    lost_ = true;
    return false;
  }
  handed_ += len;
  return true;
}

int DeviceLink::drain() {
  if (watch_) watch_->enter();
  papplDeviceFlush(device_);
  if (watch_) watch_->leave();
  checkWritten();
  return CUPS_SC_STATUS_OK;
}

ssize_t DeviceLink::readAnswer(char* buf, size_t len) {
  // The query must be on the wire before its answer can come.
  drain();
  if (lost_ || silent_) return -1;
  errno = 0;
  const ssize_t got = papplDeviceRead(device_, buf, len);
  // The far end closed the connection, or reset it (closed with our data unread).
  if (socket_ && (got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN)))) lost_ = true;
  if (got <= 0) silent_ = true;
  return got;
}

bool DeviceLink::waitUntilTaken() {
  drain();
  if (lost_) return false;
  return !watch_ || watch_->waitUntilTaken();
}

void DeviceLink::pause(double seconds) {
  // Steps of 100 ms, so a cancel ends the wait.
  for (double waited = 0; waited < seconds && !canceled(); waited += 0.1) {
    const timespec step = {0, 100 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
}
