// The one driver of the family: what an LP5200 printer offers over IPP.
#pragma once

#include <pappl/pappl.h>

inline constexpr char kDriverName[] = "zebu_lp5200";
inline constexpr char kDriverDescription[] = "ZEBU LP5200 Series";

// A pappl_pr_driver_cb_t.
bool zebuDriver(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
// A pappl_pr_autoadd_cb_t: the driver for a device ID naming the family.
const char* zebuAutoAdd(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);
