#include "app/service/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/service/app_paths.h"

namespace {

// The last line of a complete save. PAPPL's loader would take it for a
// directive it does not know: it is left out of what PAPPL reads.
constexpr char kMark[] = "# zebu-printer-app: complete\n";

bool flushToDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Set once, before the system runs, and read by every save.
std::unique_ptr<StateFile> gState;

bool saveState(pappl_system_t* system, void*) { return gState && gState->save(system); }

bool notEmpty(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

bool stateFileComplete(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const long markLen = static_cast<long>(sizeof kMark - 1);
  char tail[sizeof kMark] = {};
  const bool read = std::fseek(f, -markLen, SEEK_END) == 0 && std::fread(tail, 1, sizeof kMark - 1, f) == sizeof kMark - 1;
  std::fclose(f);
  return read && std::strcmp(tail, kMark) == 0;
}

std::string StateFile::load(pappl_system_t* system) const {
  const std::string backup = path_ + ".bak";
  std::string from;
  if (stateFileComplete(path_)) {
    from = path_;
  } else if (stateFileComplete(backup)) {
    from = backup;
    papplLog(system, PAPPL_LOGLEVEL_WARN, "The state file %s is damaged or empty; using the previous copy %s.",
             path_.c_str(), backup.c_str());
  } else if (notEmpty(path_)) {
    from = path_;
  }
  if (from.empty()) return "";
  if (!stateFileComplete(from)) return papplSystemLoadState(system, from.c_str()) ? from : "";
  // PAPPL is given the file without its mark.
  const std::string unmarked = path_ + ".load";
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = in ? std::fopen(unmarked.c_str(), "wb") : nullptr;
  bool copied = in && out && std::fseek(in, 0, SEEK_END) == 0;
  const long size = copied ? std::ftell(in) - static_cast<long>(sizeof kMark - 1) : 0;
  copied = copied && size >= 0 && std::fseek(in, 0, SEEK_SET) == 0;
  char buffer[8192];
  for (long left = size; copied && left > 0;) {
    const size_t n = std::fread(buffer, 1, std::min<long>(left, sizeof buffer), in);
    copied = n > 0 && std::fwrite(buffer, 1, n, out) == n;
    left -= static_cast<long>(n);
  }
  if (in) std::fclose(in);
  if (out && std::fclose(out) != 0) copied = false;
  const bool loaded = copied && papplSystemLoadState(system, unmarked.c_str());
  unlink(unmarked.c_str());
  return loaded ? from : "";
}

bool StateFile::save(pappl_system_t* system) const {
  const std::string aside = path_ + ".new";
  if (!papplSystemSaveState(system, aside.c_str())) return false;
  FILE* f = std::fopen(aside.c_str(), "ab");
  const bool marked = f && std::fputs(kMark, f) >= 0;
  if (f && std::fclose(f) != 0) return false;
  if (!marked || !flushToDisk(aside)) {
    unlink(aside.c_str());
    return false;
  }
  // The complete copy that is now replaced stays as the backup.
  const std::string backup = path_ + ".bak";
  if (stateFileComplete(path_)) {
    unlink(backup.c_str());
    link(path_.c_str(), backup.c_str());
  }
  if (rename(aside.c_str(), path_.c_str()) != 0) {
    unlink(aside.c_str());
    return false;
  }
  flushToDisk(folderOf(path_));
  return true;
}

void useStateFile(pappl_system_t* system) {
  gState = std::make_unique<StateFile>(stateFilePath());
  gState->load(system);
  papplSystemSetSaveCallback(system, saveState, nullptr);
}
