#include "app/app_system.h"

#include <cstdio>
#include <string>

#include "app/access/access.h"
#include "app/documents/document_filter.h"
#include "app/documents/image_filter.h"
#include "app/printer/printer_icons.h"
#include "app/printer/request_checks.h"
#include "app/printer/usb_hotplug.h"
#include "app/printer/zebu_driver.h"
#include "app/service/app_paths.h"
#include "app/service/app_service.h"
#include "app/service/network.h"
#include "app/service/server_options.h"
#include "app/service/shutdown_watch.h"
#include "app/service/spool_cleanup.h"
#include "app/service/state_file.h"
#include "app/web/web_pages.h"
#include "app/web/web_strings.h"

namespace {

// Set once, when the system is made, and read by every printer made.
DriverContext gDriverContext;

void setVersion(pappl_system_t* system) {
  pappl_version_t version = {};
  std::snprintf(version.name, sizeof version.name, "%s", kAppName);
  std::snprintf(version.sversion, sizeof version.sversion, "%s", R2J_VERSION);
  unsigned parts[3] = {};
  std::sscanf(R2J_VERSION, "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) version.version[i] = static_cast<unsigned short>(parts[i]);
  papplSystemSetVersions(system, 1, &version);
}

}  // namespace

pappl_system_t* createAppSystem(int n, cups_option_t* options, void*) {
  const ServerOptions o = readServerOptions(n, options);
  const std::string spool = spoolDirectory(orNull(o.spoolDirectory));
  gDriverContext.spoolDir = spool.back() == '/' ? spool : spool + "/";

  pappl_system_t* system = papplSystemCreate(o.systemOptions, "ZEBU LP5200 Printer Application", o.port,
                                             "_print,_universal", spool.c_str(), orNull(o.logFile), o.logLevel,
                                             orNull(o.authService), false);
  if (!system) return nullptr;
  // The size at which the log file is renamed to NAME.O and begun afresh
  // (PAPPL's default 1 MiB; 0 never).
  if (o.logMaxSize) papplSystemSetMaxLogSize(system, *o.logMaxSize);
  if (!o.badLogMaxSize.empty())
    papplLog(system, PAPPL_LOGLEVEL_WARN, "Ignoring log-max-size=%s: not a size in bytes.", o.badLogMaxSize.c_str());

  addServiceSocket(system);
  // A private server (PAPPL's own for a sub-command) has its domain socket
  // only, and sets up no USB printer by itself (the "autoadd" it may serve
  // does that).
  if (!o.privateServer) {
    addNetworkListeners(system, orNull(o.listenHostname));
    watchUsbPrinters(system);
  }
  if (o.serverHostname) papplSystemSetHostName(system, o.serverHostname->c_str());
  if (o.adminGroup) papplSystemSetAdminGroup(system, o.adminGroup->c_str());

  configureAccess(system, o.adminPasswords, o.fileDirectory);
  papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers, zebuAutoAdd, nullptr, zebuDriver, &gDriverContext);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printDocument, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", printDocument, nullptr);
  // In place of PAPPL's own image filters.
  papplSystemAddMIMEFilter(system, "image/jpeg", "image/pwg-raster", printImage, nullptr);
  papplSystemAddMIMEFilter(system, "image/png", "image/pwg-raster", printImage, nullptr);
  papplSystemSetOperationCallback(system, checkRequest, nullptr);

  if (!avahiRunning()) addPrinterPageWithoutDiscovery(system, allowedFileDirectory());
  addWebStrings(system);
  setWebIcons(system);
  setFooter(system, !o.adminPasswords.empty());
  setVersion(system);

  watchForShutdown(system);
  useStateFile(system);
  if (const int removed = removeSpoolOrphans(spool, keptJobs(system)))
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %d files that ended jobs left in %s.", removed, spool.c_str());
  return system;
}
