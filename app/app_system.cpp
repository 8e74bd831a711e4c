#include "app/app_system.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Set once, when the system is made, and read by every printer and save.
std::unique_ptr<StateFile> gState;
DriverContext gDriverContext;

bool saveState(pappl_system_t* system, void*) { return gState && gState->save(system); }

}  // namespace

pappl_system_t* createAppSystem(int n, cups_option_t* options, void*) {
  const char* portText = cupsGetOption("server-port", n, options);
  const int port = portText ? std::atoi(portText) : 0;
  const char* spoolOption = cupsGetOption("spool-directory", n, options);
  const std::string spool = spoolDirectory(spoolOption);
  gDriverContext.spoolDir = spool.back() == '/' ? spool : spool + "/";

  pappl_system_t* system =
      papplSystemCreate(systemOptions(cupsGetOption("server-options", n, options)), "ZEBU LP5200 Printer Application",
                        port, "_print,_universal", spool.c_str(), cupsGetOption("log-file", n, options),
                        logLevel(cupsGetOption("log-level", n, options)), cupsGetOption("auth-service", n, options),
                        false);
  if (!system) return nullptr;

  // The size at which the log file is renamed to NAME.O and begun afresh
  // (PAPPL's default 1 MiB; 0 never).
  if (const char* max = cupsGetOption("log-max-size", n, options)) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(max, &end, 10);
    if (end != max && *end == '\0' && max[0] != '-')
      papplSystemSetMaxLogSize(system, static_cast<size_t>(bytes));
    else
      papplLog(system, PAPPL_LOGLEVEL_WARN, "Ignoring log-max-size=%s: not a size in bytes.", max);
  }
  addServiceSocket(system);
  wakeForShutdown(system);
  // A private server (PAPPL's own for a sub-command) has its domain socket
  // only, and sets up no USB printer by itself (the "autoadd" it may serve
  // does that).
  if (!cupsGetOption("private-server", n, options)) {
    addNetworkListeners(system, cupsGetOption("listen-hostname", n, options));
    watchUsbPrinters(system);
  }
  if (const char* host = cupsGetOption("server-hostname", n, options)) papplSystemSetHostName(system, host);
  if (const char* group = cupsGetOption("admin-group", n, options)) papplSystemSetAdminGroup(system, group);

  configureAccess(system, n, options);
  papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers, zebuAutoAdd, nullptr, zebuDriver, &gDriverContext);
  papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", printDocument, nullptr);
  papplSystemAddMIMEFilter(system, "application/postscript", "image/pwg-raster", printDocument, nullptr);
  // In place of PAPPL's own image filters.
  papplSystemAddMIMEFilter(system, "image/jpeg", "image/pwg-raster", printImage, nullptr);
  papplSystemAddMIMEFilter(system, "image/png", "image/pwg-raster", printImage, nullptr);
  papplSystemSetOperationCallback(system, checkRequest, nullptr);
  if (const char* dir = cupsGetOption("file-directory", n, options)) gFileDirectoryOption = dir;
  if (!avahiRunning()) papplSystemAddResourceCallback(system, "/addprinter", "text/html", addPrinterWithoutDiscovery, nullptr);
  addWebStrings(system);
  setWebIcons(system);
  const char* passwords = cupsGetOption("admin-passwords", n, options);
  papplSystemSetFooterHTML(system, footerHtml(passwords && *passwords).c_str());
  pappl_version_t version = {};
  std::snprintf(version.name, sizeof version.name, "%s", kAppName);
  std::snprintf(version.sversion, sizeof version.sversion, "%s", R2J_VERSION);
  unsigned parts[3] = {};
  std::sscanf(R2J_VERSION, "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
  for (int i = 0; i < 3; ++i) version.version[i] = static_cast<unsigned short>(parts[i]);
  papplSystemSetVersions(system, 1, &version);

  watchForShutdown(system);
  gState = std::make_unique<StateFile>(stateFilePath());
  gState->load(system);
  if (const int removed = removeSpoolOrphans(spool, keptJobs(system)))
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %d files that ended jobs left in %s.", removed, spool.c_str());
  papplSystemSetSaveCallback(system, saveState, nullptr);
  return system;
}
