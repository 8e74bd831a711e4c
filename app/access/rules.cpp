#include "app/access/rules.h"

#include <crypt.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>

bool passwordMatches(const std::string& text, const std::string& user, const std::string& password) {
  if (user.empty()) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon != user.size() || line.compare(0, colon, user) != 0) continue;
    std::string hash = line.substr(colon + 1);
    // A file written with CR LF line ends, or a blank after the hash.
    while (!hash.empty() && (hash.back() == '\r' || hash.back() == ' ' || hash.back() == '\t')) hash.pop_back();
    if (hash.empty() || hash[0] == '*' || hash[0] == '!') return false;
    crypt_data data = {};
    const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
    return computed && computed[0] != '*' && hash == computed;
  }
  return false;
}

bool credentialsTaken(const Connection& c) { return c.domainSocket || c.encrypted || c.loopback; }

http_status_t adminStatus(const Connection& c, bool passwordFile, bool signedIn) {
  if (c.domainSocket) return HTTP_STATUS_CONTINUE;
  if (!passwordFile) return c.loopback ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
  if (!credentialsTaken(c)) return HTTP_STATUS_UPGRADE_REQUIRED;
  return signedIn ? HTTP_STATUS_CONTINUE : HTTP_STATUS_UNAUTHORIZED;
}

Reach nonAdminReach(ipp_op_t op, bool reachesOthers) {
  switch (op) {
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_SUBSCRIPTIONS:
      return Reach::OwnOnly;
    case IPP_OP_CANCEL_CURRENT_JOB:
      return Reach::Refuse;
    default:
      return reachesOthers ? Reach::Refuse : Reach::Go;
  }
}

bool asksJobEvents(ipp_attribute_t* events) {
  if (!events) return true;
  for (int i = 0; i < ippGetCount(events); ++i) {
    const char* event = ippGetString(events, i, nullptr);
    if (!event || std::strncmp(event, "job-", 4) == 0) return true;
  }
  return false;
}

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return path && realpath(path, resolved) ? resolved : "";
}

bool deviceUriAllowed(const char* uri, const std::string& directory) {
  // A scheme's case does not matter in a URI.
  if (!uri || strncasecmp(uri, "file:", 5) != 0) return true;
  if (directory.empty()) return false;
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  // The path as PAPPL's file device opens it: without the options after '?'.
  if (char* options = std::strchr(resource, '?')) *options = '\0';
  // That path with its links followed; a file not made yet by the directory
  // it would be made in. A link that leads nowhere would be followed when
  // the file is made, to wherever it points.
  std::string real = realPath(resource);
  struct stat st;
  if (real.empty() && lstat(resource, &st) == 0) return false;
  if (real.empty()) {
    std::string parent(resource);
    const size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string name = parent.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    real = realPath(slash == 0 ? "/" : parent.substr(0, slash).c_str());
    if (real.empty()) return false;
    real += "/" + name;
  }
  return real == directory || real.compare(0, directory.size() + 1, directory + "/") == 0;
}
