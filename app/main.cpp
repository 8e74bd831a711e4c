// zebu-printer-app: the ZEBU LP5200 series as driverless IPP Everywhere
// printers. PAPPL's main loop gives the standard sub-commands and server
// options; jobs go through the same job layer as the raster2jbig filter.
#include <cstdio>
#include <cstring>

#include <pappl/pappl.h>

#include "app/app_system.h"
#include "app/zebu_driver.h"

#ifndef R2J_VERSION
#define R2J_VERSION "0.0.0"
#endif

namespace {

bool printDevice(const char* info, const char* uri, const char* id, void*) {
  std::printf("%s\n    %s\n    %s\n", uri, info, id ? id : "");
  return false;
}

void printDeviceError(const char* message, void*) { std::fprintf(stderr, "%s: %s\n", kAppName, message); }

// "devices" without avahi: the local devices only, instead of an abort.
int localDevices() {
  std::fprintf(stderr, "%s: no avahi daemon: network printers are not discovered\n", kAppName);
  papplDeviceList(PAPPL_DEVTYPE_LOCAL, printDevice, nullptr, printDeviceError, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc >= 2 && std::strcmp(argv[1], "devices") == 0 && !avahiRunning()) return localDevices();
  pappl_pr_driver_t drivers[] = {{kDriverName, kDriverDescription, nullptr, nullptr}};
  return papplMainloop(argc, argv, R2J_VERSION, "ZEBU LP5200 series &middot; raster2jbig " R2J_VERSION, 1,
                       drivers, zebuAutoAdd, zebuDriver, nullptr, nullptr, createAppSystem, nullptr, nullptr);
}
