#include "app/service/server_options.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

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

}  // namespace

ServerOptions readServerOptions(int n, cups_option_t* options) {
  auto text = [n, options](const char* name) -> std::optional<std::string> {
    const char* value = cupsGetOption(name, n, options);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  ServerOptions o;
  if (const char* port = cupsGetOption("server-port", n, options)) o.port = std::atoi(port);
  o.spoolDirectory = text("spool-directory");
  o.logFile = text("log-file");
  o.logLevel = logLevel(cupsGetOption("log-level", n, options));
  if (const char* max = cupsGetOption("log-max-size", n, options)) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(max, &end, 10);
    if (end != max && *end == '\0' && max[0] != '-')
      o.logMaxSize = static_cast<size_t>(bytes);
    else
      o.badLogMaxSize = max;
  }
  o.systemOptions = systemOptions(cupsGetOption("server-options", n, options));
  o.authService = text("auth-service");
  o.adminGroup = text("admin-group");
  o.serverHostname = text("server-hostname");
  o.listenHostname = text("listen-hostname");
  o.privateServer = cupsGetOption("private-server", n, options) != nullptr;
  o.adminPasswords = text("admin-passwords").value_or("");
  o.fileDirectory = text("file-directory").value_or("");
  return o;
}
