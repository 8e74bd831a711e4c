#include "app/service/server_options.h"

#include <cstring>
#include <sstream>
#include <string>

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
