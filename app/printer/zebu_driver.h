// The family's one driver, as a PAPPL driver: its description (what an
// LP5200 offers over IPP), its per-printer data, and its callbacks.
#pragma once

#include <string>

#include <pappl/pappl.h>

inline constexpr char kDriverName[] = "zebu_lp5200";
inline constexpr char kDriverDescription[] = "ZEBU LP5200 Series";

// The printer's IEEE-1284 device ID (the project's one value, which the PPD
// names too).
extern const char* const kDriverDeviceId;

// The driver table, for the main loop and the system alike.
inline pappl_pr_driver_t kDrivers[] = {{kDriverName, kDriverDescription, kDriverDeviceId, nullptr}};
inline constexpr int kDriverCount = 1;

// What the driver callback is given by the system: where jobs keep their
// page files, ending in '/'.
struct DriverContext {
  std::string spoolDir;
};

// A pappl_pr_driver_cb_t; context is a DriverContext.
bool zebuDriver(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
// A pappl_pr_autoadd_cb_t: the driver for a device ID whose make and model
// are those of kDriverDeviceId (a printer that appears on USB, added by the
// "autoadd" sub-command, or a printer added with driver "auto").
const char* zebuAutoAdd(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);
