// The job layer's road to the printer over a PAPPL device (socket://,
// usb://, file://): writes go out through papplDeviceWrite, a drain flushes
// PAPPL's buffer, and answers come back through papplDeviceRead, which reads
// the device's back channel where it has one.
#pragma once

#include <cstring>
#include <memory>

#include <pappl/pappl.h>

#include "app/jobs/socket_watch.h"
#include "protocol/printer_link.h"

// Whether the device can answer a query: a file:// device has no back
// channel, and a query written there would only end up in the file.
inline bool hasBackChannel(const char* uri) { return uri && std::strncmp(uri, "file:", 5) != 0; }

// Whether PAPPL reaches the device over a TCP socket: socket://, and the
// printers it found on the network (dnssd://, snmp://), which it connects to
// the same way.
bool isNetworkSocket(const char* uri);

// Whether a job must stop: a user's cancel, or the server going down for
// longer than a job is given to finish.
bool jobStopped(pappl_job_t* job);

class DeviceLink : public PrinterLink {
 public:
  // job: whose cancel the link reports; null for a query outside any job.
  // uri: the device's; on a socket an end of file means the printer closed
  // the connection, elsewhere (file://, usb://) only that nothing came.
  DeviceLink(pappl_device_t* device, pappl_job_t* job, const char* uri)
      : job_(job), socket_(isNetworkSocket(uri)) {
    use(device);
  }
  ~DeviceLink() override;
  bool write(const void* data, size_t len) override;
  int drain() override;
  ssize_t readAnswer(char* buf, size_t len) override;
  void pause(double seconds) override;
  // The job's cancel, or the server going down.
  bool canceled() override { return job_ && jobStopped(job_); }

  // Whether the printer went away: a write failed or the connection was
  // closed from the far end.
  bool lost() const override { return lost_; }
  // A job's writes are watched (see SocketWatch) on network printers.
  bool stalled() const { return watch_ && watch_->stalled(); }
  // After the job's last byte: waits until the printer has taken it all.
  // False when it stopped taking data, or the job was cancelled meanwhile.
  bool waitUntilTaken();

 private:
  // Takes the device: its watch, and its byte count so far.
  void use(pappl_device_t* device);
  // PAPPL buffers small writes and drops the result of writing its buffer
  // out: after a flush, what reached the device is told by its byte count.
  // The job layer drains after every command and data chunk.
  void checkWritten();
  // The socket of a network printer's connection; -1 elsewhere.
  int socketOf(pappl_device_t* device) const;

  pappl_device_t* device_ = nullptr;
  pappl_job_t* job_;
  size_t written_ = 0;  // the device's byte count when this link took it
  size_t handed_ = 0;   // bytes handed to PAPPL since
  bool socket_;
  bool lost_ = false;
  // A read has waited in vain (PAPPL waits 10 s on a socket): the query
  // layer's further tries come back at once, so a silent printer costs one wait.
  bool silent_ = false;
  std::unique_ptr<SocketWatch> watch_;
};
