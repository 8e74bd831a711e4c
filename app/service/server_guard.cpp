#include "app/service/server_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pappl/pappl.h>

#include "app/service/app_paths.h"
#include "app/service/command_line.h"

namespace {

// Whether the command line reaches a printer directly (-u URI, or a
// printer-uri in -o) rather than the local server.
bool namesPrinterUri(const CommandLine& c) {
  for (size_t i = 1; i + 1 < c.words.size(); ++i) {
    if (c.kinds[i] != CommandLine::Word::Letter || c.kinds[i + 1] != CommandLine::Word::Value) continue;
    const char letter = c.words[i][1];
    if (letter == 'u' || (letter == 'o' && c.words[i + 1].find("printer-uri=") != std::string::npos)) return true;
  }
  return false;
}

// Whether a server accepts connections on the domain socket PATH.
bool answers(const std::string& path) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}

// Where PAPPL's sub-commands run by UID look for the server.
std::string clientSocket(uid_t uid) {
  if (uid == 0) return std::string("/run/") + kAppName + ".sock";
  return std::string(papplGetTempDir()) + "/" + kAppName + std::to_string(uid) + ".sock";
}

// The sockets a sub-command of this user reaches, in PAPPL's order: its
// own server's, then (for an ordinary user) root's.
std::vector<std::string> reachableSockets() {
  std::vector<std::string> paths = {clientSocket(getuid())};
  if (getuid() != 0) paths.push_back(clientSocket(0));
  return paths;
}

bool anyAnswers(const std::vector<std::string>& paths) {
  for (const std::string& p : paths)
    if (answers(p)) return true;
  return false;
}

// The process that holds the lock at PATH, or 0 when none does.
long lockHolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  long pid = 0;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char text[32] = "";
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0) pid = -1;  // held, by a process that has not written its id yet
  }
  close(fd);
  return pid;
}

std::string processText(long pid) { return pid > 0 ? " (process " + std::to_string(pid) + ")" : ""; }

int refuseSecondServer() {
  const std::string lock = serverLockPath();
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open the server lock %s: %s\n", kAppName, lock.c_str(), std::strerror(errno));
    return 1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const long pid = lockHolder(lock);
    std::fprintf(stderr,
                 "%s: a server is already running%s with the state file %s; stop it first "
                 "(\"%s shutdown\")\n",
                 kAppName, processText(pid).c_str(), stateFilePath().c_str(), kAppName);
    close(fd);
    return 1;
  }
  // Held, open, until the process ends; the id tells the next one who.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds without the id; a refusal then names no process.
  }
  // A server with other state (root's by hand beside the service) that
  // answers where this one's clients would look.
  std::vector<std::string> sockets = {clientSocket(getuid())};
  if (!socketPath().empty()) sockets = {socketPath(), clientSocket(0)};
  for (const std::string& s : sockets) {
    if (answers(s)) {
      std::fprintf(stderr, "%s: a server already answers on %s; stop it first (\"%s shutdown\")\n", kAppName,
                   s.c_str(), kAppName);
      return 1;
    }
  }
  return -1;
}

}  // namespace

std::string serverLockPath() { return stateFilePath() + ".lock"; }

int guardServerCommand(const CommandLine& c) {
  if (c.helpOrVersion) return -1;
  if (c.subcommand == "server") return refuseSecondServer();
  if (namesPrinterUri(c)) return -1;
  // No sub-command at all means "submit".
  const bool talksToServer = c.subcommand.empty() || reachesServer(c.subcommand);
  if (c.subcommand != "status" && !talksToServer) return -1;
  if (anyAnswers(reachableSockets())) return -1;

  const long holder = lockHolder(serverLockPath());
  if (holder != 0) {
    std::fprintf(stderr, "%s: a server is running%s but does not answer on %s\n", kAppName,
                 processText(holder).c_str(), clientSocket(getuid()).c_str());
    return 1;
  }
  if (c.subcommand == "status") return -1;  // PAPPL says "Server is not running."
  if (getuid() == 0)
    std::fprintf(stderr,
                 "%s: the service is not running (nothing answers on %s): start it with "
                 "\"systemctl start %s\"\n",
                 kAppName, clientSocket(0).c_str(), kAppName);
  else
    std::fprintf(stderr, "%s: Server is not running: start one with \"%s server\" (see %s(1))\n", kAppName, kAppName,
                 kAppName);
  return 1;
}
