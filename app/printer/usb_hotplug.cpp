#include "app/printer/usb_hotplug.h"

#include <libusb.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/printer/zebu_driver.h"
#include "app/service/shutdown_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

struct UsbDevice {
  std::string info, uri, id;
};

bool collect(const char* info, const char* uri, const char* id, void* found) {
  static_cast<std::vector<UsbDevice>*>(found)->push_back({info ? info : "", uri ? uri : "", id ? id : ""});
  return false;  // every device
}

void noteDeviceError(const char* message, void* errors) {
  static_cast<std::vector<std::string>*>(errors)->push_back(message ? message : "");
}

// Printers have an interface of class 7; their device class is 0 ("per
// interface"), so libusb's own class match cannot pick them.
bool hasPrinterInterface(libusb_device* device) {
  libusb_device_descriptor d;
  if (libusb_get_device_descriptor(device, &d) != 0) return false;
  for (uint8_t c = 0; c < d.bNumConfigurations; ++c) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, c, &config) != 0) continue;
    bool printer = false;
    for (int i = 0; i < config->bNumInterfaces && !printer; ++i)
      for (int a = 0; a < config->interface[i].num_altsetting && !printer; ++a)
        printer = config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_PRINTER;
    libusb_free_config_descriptor(config);
    if (printer) return true;
  }
  return false;
}

// A printer named after the device, as the "autoadd" sub-command names it;
// a second one of the same model gets "NAME 2", and so on.
pappl_printer_t* createPrinter(pappl_system_t* system, const UsbDevice& d, const char* driver) {
  for (int n = 1; n < 10; ++n) {
    const std::string name = n == 1 ? d.info : d.info + " " + std::to_string(n);
    if (pappl_printer_t* p = papplPrinterCreate(system, 0, name.c_str(), driver, d.id.c_str(), d.uri.c_str())) return p;
    if (errno != EEXIST) break;
  }
  return nullptr;
}

void setUpNewPrinters(pappl_system_t* system, const std::vector<UsbDevice>& found) {
  for (const UsbDevice& d : found) {
    if (papplSystemFindPrinter(system, nullptr, 0, d.uri.c_str())) {
      papplLog(system, PAPPL_LOGLEVEL_INFO, "USB printer %s has a printer already.", d.uri.c_str());
      continue;
    }
    // The system's auto-add callback, as for "autoadd" and driver "auto".
    const char* driver = zebuAutoAdd(d.info.c_str(), d.uri.c_str(), d.id.c_str(), nullptr);
    if (!driver) {
      papplLog(system, PAPPL_LOGLEVEL_INFO, "USB printer %s is not one of this application's (device ID \"%s\").",
               d.uri.c_str(), d.id.c_str());
      continue;
    }
    if (pappl_printer_t* p = createPrinter(system, d, driver))
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Set up printer '%s' for USB printer %s (driver %s).",
               papplPrinterGetName(p), d.uri.c_str(), driver);
    else
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to set up a printer for USB printer %s: %s", d.uri.c_str(),
               std::strerror(errno));
  }
}

// The watch's thread and its libusb context (PAPPL's USB devices use the
// default one). The hotplug callback runs inside the thread's own event
// handling (libusb delivers hotplug events to the thread that handles the
// context's events; its monitor thread only queues them).
//
// The system is touched only under gate_, and only while the server is
// not shutting down, since PAPPL 1.3.1 gives no moment between the end of
// its main loop and the system's deletion at which an application could
// join a thread: the thread keeps off the system from the first sight of a
// shutdown on, and is joined at exit. A Shutdown-System request waits at
// the gate (stopSettingUpUsbPrinters) before PAPPL acts on it, so it never
// finds the thread inside the system; a SIGTERM, seen by the shutdown
// watch before PAPPL's handler hears of it, could still find it there for
// the few milliseconds a printer takes to be made (as it could find any
// of PAPPL's client threads, which PAPPL does not join either).
class UsbWatch {
 public:
  UsbWatch() = default;
  UsbWatch(const UsbWatch&) = delete;
  UsbWatch& operator=(const UsbWatch&) = delete;
  // The thread waits a second at most between its looks at quit_.
  ~UsbWatch() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void begin(pappl_system_t* system) {
    system_ = system;
    try {
      thread_ = std::thread(&UsbWatch::run, this);
    } catch (const std::system_error& e) {
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "USB printers plugged in are not set up by themselves: %s", e.what());
    }
  }

  void stopSettingUp() {
    std::lock_guard<std::mutex> hold(gate_);
    stopped_ = true;
  }

 private:
  // After an arrival the devices are looked at a second later (libusb's
  // monitor thread adds a device to each of its contexts in turn; PAPPL
  // lists the default one's), and again a few times while one of them
  // cannot be read: a desktop's own tools open a printer when it is plugged
  // in, and a printer may take a moment to answer.
  static constexpr int kLooks = 4;
  static constexpr auto kFirstLook = std::chrono::seconds(1);
  static constexpr auto kLookAgain = std::chrono::seconds(5);

  void run() {
    std::string why;
    if (!open(why)) {
      std::lock_guard<std::mutex> hold(gate_);
      if (maySetUp())
        papplLog(system_, PAPPL_LOGLEVEL_WARN, "USB printers plugged in are not set up by themselves: %s", why.c_str());
      return;
    }
    {
      std::lock_guard<std::mutex> hold(gate_);
      if (maySetUp()) papplLog(system_, PAPPL_LOGLEVEL_INFO, "Watching for USB printers to set up.");
    }
    int looksLeft = 0;
    Clock::time_point nextLook;
    while (!quit_) {
      // A second at most, so the thread sees a shutdown soon.
      auto wait = std::chrono::microseconds(std::chrono::seconds(1));
      if (looksLeft > 0)
        wait = std::max(std::chrono::microseconds(0),
                        std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(nextLook - Clock::now())));
      timeval tv = {static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
      libusb_handle_events_timeout_completed(context_, &tv, nullptr);
      if (arrived_) {
        arrived_ = false;
        looksLeft = kLooks;
        nextLook = Clock::now() + kFirstLook;
      }
      if (looksLeft > 0 && Clock::now() >= nextLook) {
        const Look look = lookAtDevices();
        if (look == Look::Stopped) break;
        looksLeft = look == Look::Complete ? 0 : looksLeft - 1;
        nextLook = Clock::now() + kLookAgain;
      } else {
        std::lock_guard<std::mutex> hold(gate_);
        if (!maySetUp()) break;
      }
    }
    close();
  }

  enum class Look { Complete, Again, Stopped };

  Look lookAtDevices() {
    {
      std::lock_guard<std::mutex> hold(gate_);
      if (!maySetUp()) return Look::Stopped;
      papplLog(system_, PAPPL_LOGLEVEL_INFO, "Looking for USB printers to set up.");
    }
    // The slow part, off the gate: PAPPL opens and claims each device and
    // asks it for its device ID. The devices are listed first and the
    // printers made after: PAPPL holds each device open while it is listed.
    std::vector<UsbDevice> found;
    std::vector<std::string> errors;
    papplDeviceList(PAPPL_DEVTYPE_USB, collect, &found, noteDeviceError, &errors);
    std::lock_guard<std::mutex> hold(gate_);
    if (!maySetUp()) return Look::Stopped;
    for (const std::string& e : errors) papplLog(system_, PAPPL_LOGLEVEL_WARN, "USB: %s", e.c_str());
    setUpNewPrinters(system_, found);
    // A device that could not be read (another program held it, it was not
    // ready yet) is worth another look.
    return errors.empty() ? Look::Complete : Look::Again;
  }

  // Under gate_: whether the system may still be used. The first sight of
  // a shutdown ends that for good.
  bool maySetUp() {
    if (!stopped_ && (quit_ || shuttingDown())) stopped_ = true;
    return !stopped_;
  }

  // False, with the reason, when this libusb cannot tell of arrivals.
  bool open(std::string& why) {
    if (const int err = libusb_init(&context_); err != 0) {
      context_ = nullptr;
      why = libusb_strerror(static_cast<libusb_error>(err));
      return false;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      why = "this libusb has no hotplug events";
      close();
      return false;
    }
    // ENUMERATE: the devices already plugged in count as arrivals, so the
    // first look also sets up the printers that were there at start.
    const int err = libusb_hotplug_register_callback(
        context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onArrival, this, &handle_);
    if (err != LIBUSB_SUCCESS) {
      why = libusb_strerror(static_cast<libusb_error>(err));
      close();
      return false;
    }
    registered_ = true;
    return true;
  }

  void close() {
    if (!context_) return;
    if (registered_) libusb_hotplug_deregister_callback(context_, handle_);
    registered_ = false;
    libusb_exit(context_);
    context_ = nullptr;
  }

  static int LIBUSB_CALL onArrival(libusb_context*, libusb_device* device, libusb_hotplug_event, void* self) {
    if (hasPrinterInterface(device)) static_cast<UsbWatch*>(self)->arrived_ = true;
    return 0;  // keep the callback
  }

  pappl_system_t* system_ = nullptr;
  std::thread thread_;
  std::atomic<bool> quit_{false};
  libusb_context* context_ = nullptr;  // the thread's own
  libusb_hotplug_callback_handle handle_ = 0;
  bool registered_ = false;
  bool arrived_ = false;  // the thread's own (the hotplug callback runs on it)

  std::mutex gate_;
  bool stopped_ = false;
};

// One for the process (the server's system is the only one); joined at exit.
UsbWatch gWatch;

// The first thing the main loop runs: the watch starts once the system runs.
bool beginWatch(pappl_system_t* system, void*) {
  gWatch.begin(system);
  return false;  // once
}

}  // namespace

void watchUsbPrinters(pappl_system_t* system) { papplSystemAddTimerCallback(system, 0, 0, beginWatch, nullptr); }

void stopSettingUpUsbPrinters() { gWatch.stopSettingUp(); }
