#include "app/printer/usb_hotplug.h"

#include <libusb.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/printer/zebu_driver.h"

namespace {

// A libusb context of the watch's own: PAPPL's USB devices use the default
// one. Its hotplug callback runs only inside the watch's own event handling
// (libusb delivers hotplug events to the thread that handles the context's
// events), so on the main loop's thread; libusb's monitor thread only queues
// them.
class UsbWatch {
 public:
  UsbWatch() = default;
  UsbWatch(const UsbWatch&) = delete;
  UsbWatch& operator=(const UsbWatch&) = delete;
  ~UsbWatch() { stop(); }

  // False, with the reason, when this libusb cannot tell of arrivals.
  bool start(std::string& why) {
    if (const int err = libusb_init(&context_); err != 0) {
      context_ = nullptr;
      why = libusb_strerror(static_cast<libusb_error>(err));
      return false;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      why = "this libusb has no hotplug events";
      stop();
      return false;
    }
    // ENUMERATE: the devices already plugged in count as arrivals, so the
    // first look also sets up the printers that were there at start.
    const int err = libusb_hotplug_register_callback(
        context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, onArrival, this, &handle_);
    if (err != LIBUSB_SUCCESS) {
      why = libusb_strerror(static_cast<libusb_error>(err));
      stop();
      return false;
    }
    registered_ = true;
    return true;
  }

  // Whether a printer-class device arrived since the last call; never waits.
  bool printerArrived() {
    timeval none = {0, 0};
    libusb_handle_events_timeout_completed(context_, &none, nullptr);
    const bool arrived = arrived_;
    arrived_ = false;
    return arrived;
  }

 private:
  void stop() {
    if (!context_) return;
    if (registered_) libusb_hotplug_deregister_callback(context_, handle_);
    registered_ = false;
    libusb_exit(context_);
    context_ = nullptr;
  }

  // Printers have an interface of class 7; their device class is 0 ("per
  // interface"), so libusb's own class match cannot pick them.
  static bool hasPrinterInterface(libusb_device* device) {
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

  static int LIBUSB_CALL onArrival(libusb_context*, libusb_device* device, libusb_hotplug_event, void* self) {
    if (hasPrinterInterface(device)) static_cast<UsbWatch*>(self)->arrived_ = true;
    return 0;  // keep the callback
  }

  libusb_context* context_ = nullptr;
  libusb_hotplug_callback_handle handle_ = 0;
  bool registered_ = false;
  bool arrived_ = false;
};

// One for the process (the server's system is the only one); ended at exit.
UsbWatch gWatch;

struct UsbDevice {
  std::string info, uri, id;
};

bool collect(const char* info, const char* uri, const char* id, void* found) {
  static_cast<std::vector<UsbDevice>*>(found)->push_back({info ? info : "", uri ? uri : "", id ? id : ""});
  return false;  // every device
}

struct Look {
  pappl_system_t* system;
  bool complete;  // every printer-class device could be read
};

void logDeviceError(const char* message, void* look) {
  auto* l = static_cast<Look*>(look);
  l->complete = false;
  papplLog(l->system, PAPPL_LOGLEVEL_WARN, "USB: %s", message);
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

// False when a device could not be read (another program held it, it was
// not ready yet): worth another look.
bool setUpNewPrinters(pappl_system_t* system) {
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Looking for USB printers to set up.");
  // The devices are listed first and the printers made after: PAPPL holds
  // each device open while it is listed.
  std::vector<UsbDevice> found;
  Look look = {system, true};
  papplDeviceList(PAPPL_DEVTYPE_USB, collect, &found, logDeviceError, &look);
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
  return look.complete;
}

// After an arrival the devices are looked at on the next tick (libusb's
// monitor thread adds a device to each of its contexts in turn; PAPPL lists
// the default one's), and again a few times while one of them cannot be
// read: a desktop's own tools open a printer when it is plugged in, and a
// printer may take a moment to answer.
constexpr int kLooks = 4;
constexpr time_t kLookAgainSeconds = 5;
int gLooksLeft = 0;
time_t gNextLook = 0;

bool checkArrivals(pappl_system_t* system, void*) {
  const time_t now = time(nullptr);
  if (gWatch.printerArrived()) {
    gLooksLeft = kLooks;
    gNextLook = now + 1;
  }
  if (gLooksLeft > 0 && now >= gNextLook && !papplSystemIsShutdown(system)) {
    gLooksLeft = setUpNewPrinters(system) ? 0 : gLooksLeft - 1;
    gNextLook = now + kLookAgainSeconds;
  }
  return true;
}

}  // namespace

void watchUsbPrinters(pappl_system_t* system) {
  std::string why;
  if (!gWatch.start(why)) {
    papplLog(system, PAPPL_LOGLEVEL_WARN, "USB printers plugged in are not set up by themselves: %s", why.c_str());
    return;
  }
  papplSystemAddTimerCallback(system, 0, 1, checkArrivals, nullptr);
  papplLog(system, PAPPL_LOGLEVEL_INFO, "Watching for USB printers to set up.");
}
