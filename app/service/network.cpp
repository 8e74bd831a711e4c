#include "app/service/network.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
