#include "app/service/app_service.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/service/app_paths.h"

void addServiceSocket(pappl_system_t* system) {
  const std::string path = socketPath();
  if (path.empty()) return;
  // libcups makes every domain socket 0777; narrow it at once.
  if (!papplSystemAddListeners(system, path.c_str()) || chmod(path.c_str(), 0600) != 0)
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot listen on %s: %s", path.c_str(), std::strerror(errno));
}
