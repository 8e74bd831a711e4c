#include "app/service/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>


namespace {

// The first folder systemd names in VARIABLE (a colon-separated list when
// the unit names several), or "".
std::string serviceDirectory(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || *value != '/') return "";
  const std::string list = value;
  return list.substr(0, list.find(':'));
}

std::string environmentOr(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

bool makeDirectories(const std::string& dir, mode_t mode) {
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string::size_type slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirectories(dir.substr(0, slash), mode)) return false;
  return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

std::string stateFilePath() {
  const std::string name = std::string(kAppName) + ".state";
  const std::string state = serviceDirectory("STATE_DIRECTORY");
  if (!state.empty()) return state + "/" + name;
  if (getuid() == 0) return "/var/lib/" + name;
  const std::string config = environmentOr("XDG_CONFIG_HOME", environmentOr("HOME", "/tmp") + "/.config");
  makeDirectories(config, 0700);
  return config + "/" + name;
}

std::string spoolDirectory(const char* option) {
  std::string spool = option && *option ? option : serviceDirectory("CACHE_DIRECTORY");
  if (spool.empty())
    spool = getuid() == 0 ? std::string("/var/spool/") + kAppName
                          : environmentOr("TMPDIR", "/tmp") + "/" + kAppName + std::to_string(getuid()) + ".d";
  makeDirectories(spool, 0700);
  return spool;
}

std::string socketPath() {
  const std::string runtime = serviceDirectory("RUNTIME_DIRECTORY");
  return runtime.empty() ? "" : runtime + "/" + kAppName + ".sock";
}
