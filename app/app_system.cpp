#include "app/app_system.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "app/access/access.h"
#include "app/documents/document_filter.h"
#include "app/documents/image_filter.h"
#include "app/printer/printer_icons.h"
#include "app/printer/request_checks.h"
#include "app/printer/usb_hotplug.h"
#include "app/printer/zebu_driver.h"
#include "app/service/app_paths.h"
#include "app/service/app_service.h"
#include "app/service/shutdown_watch.h"
#include "app/service/spool_cleanup.h"
#include "app/service/state_file.h"
#include "app/web/web_strings.h"

namespace {

// Set once, when the system is made, and read by every printer and save.
std::unique_ptr<StateFile> gState;
DriverContext gDriverContext;


bool saveState(pappl_system_t* system, void*) { return gState && gState->save(system); }

pappl_loglevel_t logLevel(const char* name) {
  if (!name) return PAPPL_LOGLEVEL_WARN;
  static const struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                 {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& l : kLevels)
    if (std::strcmp(name, l.name) == 0) return l.level;
  return PAPPL_LOGLEVEL_WARN;
}

// server-options: a comma-separated list, as PAPPL's own main loop takes it.
pappl_soptions_t systemOptions(const char* list) {
  pappl_soptions_t o = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
  if (!list) return o;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == "dnssd-host") o |= PAPPL_SOPTIONS_DNSSD_HOST;
    else if (item == "no-multi-queue") o &= ~PAPPL_SOPTIONS_MULTI_QUEUE;
    else if (item == "raw-socket") o |= PAPPL_SOPTIONS_RAW_SOCKET;
    else if (item == "no-web-interface") o &= ~PAPPL_SOPTIONS_WEB_INTERFACE;
    else if (item == "web-log") o |= PAPPL_SOPTIONS_WEB_LOG;
    else if (item == "web-network") o |= PAPPL_SOPTIONS_WEB_NETWORK;
    else if (item == "web-remote") o |= PAPPL_SOPTIONS_WEB_REMOTE;
    else if (item == "web-security") o |= PAPPL_SOPTIONS_WEB_SECURITY;
    else if (item == "web-tls") o |= PAPPL_SOPTIONS_WEB_TLS;
    else if (item == "no-tls") o |= PAPPL_SOPTIONS_NO_TLS;
  }
  return o;
}

// What the Add Printer page says about directory printers (file://):
// where they may lie, or that this server makes none.
std::string gFileDirectoryOption;

// The Add Printer page when there is no avahi daemon, in place of PAPPL's,
// whose network discovery would abort the server. Its texts are looked up
// in the strings files like PAPPL's own.
bool addPrinterWithoutDiscovery(pappl_client_t* client, void*) {
  if (!papplClientHTMLAuthorize(client)) return true;
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
  auto text = [client](const char* key) { return papplClientGetLocString(client, key); };
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPrintf(client,
                        "<div class=\"row\"><div class=\"col-12\"><h1 class=\"title\">%s</h1><p>%s</p><p>%s</p><pre>"
                        "zebu-printer-app add -d NAME -v socket://ADDRESS -m zebu_lp5200\n"
                        "zebu-printer-app add -d NAME -v usb://... -m zebu_lp5200\n"
                        "zebu-printer-app add -d NAME -v file:///DIRECTORY -m zebu_lp5200</pre><p>",
                        text("Add Printer"),
                        text("Printers on the network cannot be discovered here: no avahi daemon is running."),
                        text("Add a printer from the command line, for a network printer, a USB printer or a directory "
                             "that receives the jobs as files:"));
  if (gFileDirectoryOption.empty()) {
    papplClientHTMLEscape(client,
                          text("This server makes no directory printers (file://): start it with "
                               "-o file-directory=DIRECTORY to allow them inside that directory."),
                          0);
  } else {
    char line[2048];
    papplLocFormatString(papplClientGetLoc(client), line, sizeof line,
                         "A directory printer (file://) must lie inside %s, the directory the server's "
                         "file-directory option names.",
                         gFileDirectoryOption.c_str());
    papplClientHTMLEscape(client, line, 0);
  }
  papplClientHTMLPuts(client, "</p></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

// Every page's footer says how an administrator signs in: with a password
// from the admin-passwords file, or, without that option, that this
// machine's users administer and other hosts cannot. The whole footer is
// one key of the strings files. PAPPL's style sheet gives the footer one
// line's height; the second line needs it to grow.
std::string footerHtml(bool passwordFile) {
  return std::string("<style>div.footer{height:auto}</style>") + kFooterHtml + "<br>" +
         (passwordFile ? kAdminSignInWithPasswords : kAdminSignInWithoutPasswords);
}

// PAPPL 1.3.1 listens on IPv6 only when IPv4 fails for a host name or for
// "any" (it stops at the first family that works), so each address is
// handed to it as a number of its own family: both "any" addresses, or
// every address the name has.
void addNetworkListeners(pappl_system_t* system, const char* name) {
  if (name && (*name == '/' || *name == '[' || std::isdigit(static_cast<unsigned char>(*name)))) {
    papplSystemAddListeners(system, name);
    return;
  }
  std::vector<std::string> numbers;
  if (!name || !*name || std::strcmp(name, "*") == 0) {
    numbers = {"0.0.0.0", "[::]"};
  } else {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) {
      papplSystemAddListeners(system, name);  // PAPPL logs what it cannot find
      return;
    }
    for (const addrinfo* a = found; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = "";
      if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
      const std::string number = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
      if (std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    }
    freeaddrinfo(found);
    // IPv4 first: without a port, PAPPL picks it there.
    std::stable_partition(numbers.begin(), numbers.end(), [](const std::string& n) { return n[0] != '['; });
  }
  for (const std::string& number : numbers) papplSystemAddListeners(system, number.c_str());
}

// The jobs PAPPL took up from its state: their documents and attributes
// stay in the spool.
std::set<std::string> keptJobs(pappl_system_t* system) {
  std::set<std::string> kept;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        papplPrinterIterateActiveJobs(
            printer,
            [](pappl_job_t* job, void* data) {
              static_cast<std::set<std::string>*>(data)->insert(
                  jobFilePrefix(papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)));
            },
            data, 1, 0);
      },
      &kept);
  return kept;
}

}  // namespace

bool avahiRunning() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/run/avahi-daemon/socket");
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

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
