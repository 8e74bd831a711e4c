#include "app/access/access.h"

#include <crypt.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>


namespace {

std::string gPasswordFile;  // empty: loopback clients are administrators
std::string gFileDirectory;  // empty: no file:// devices
bool gPasswordsConfigured = false;

bool onDomainSocket(pappl_client_t* client) {
  return httpAddrFamily(httpGetAddress(papplClientGetHTTP(client))) == AF_LOCAL;
}

bool onLoopback(pappl_client_t* client) { return httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client))); }

// The user of valid Basic credentials in the request, or empty.
std::string basicUser(pappl_client_t* client) {
  if (!gPasswordsConfigured) return "";
  http_t* http = papplClientGetHTTP(client);
  const char* auth = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
  if (!auth || std::strncmp(auth, "Basic ", 6) != 0) return "";
  auth += 6;
  while (*auth == ' ') ++auth;
  char decoded[512];
  int len = sizeof decoded;
  httpDecode64_2(decoded, &len, auth);
  char* colon = std::strchr(decoded, ':');
  if (!colon) return "";
  *colon = '\0';
  // Credentials in clear off this machine are not taken.
  if (!httpIsEncrypted(http) && !onLoopback(client)) return "";
  if (!passwordMatches(gPasswordFile, decoded, colon + 1)) {
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Wrong password for \"%s\".", decoded);
    return "";
  }
  return decoded;
}

// Administrative access: CONTINUE, or the HTTP status that refuses it.
http_status_t adminStatus(pappl_client_t* client) {
  if (onDomainSocket(client)) return HTTP_STATUS_CONTINUE;
  if (!gPasswordsConfigured) return onLoopback(client) ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
  if (!httpIsEncrypted(papplClientGetHTTP(client)) && !onLoopback(client)) return HTTP_STATUS_UPGRADE_REQUIRED;
  return basicUser(client).empty() ? HTTP_STATUS_UNAUTHORIZED : HTTP_STATUS_CONTINUE;
}

http_status_t authCallback(pappl_client_t* client, const char*, gid_t, void*) { return adminStatus(client); }

// Who the requester is, for their own jobs: the authenticated user, else the
// name the request gives, as PAPPL names a job's owner.
std::string requester(pappl_client_t* client) {
  std::string user = basicUser(client);
  if (!user.empty()) return user;
  ipp_attribute_t* name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
  const char* value = name ? ippGetString(name, 0, nullptr) : nullptr;
  return value && *value ? value : "guest";
}

// A subscription's owner as PAPPL names it.
bool ownsSubscription(pappl_client_t* client, int id) {
  pappl_subscription_t* sub = papplSystemFindSubscription(papplClientGetSystem(client), id);
  if (!sub) return true;  // PAPPL answers not-found itself
  std::string user = basicUser(client);
  if (user.empty()) {
    ipp_attribute_t* name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    user = name ? ippGetString(name, 0, nullptr) : "anonymous";
  }
  const char* owner = papplSubscriptionGetUsername(sub);
  return owner && user == owner;
}

// Job events carry every job's name and owner.
bool asksJobEvents(ipp_t* request) {
  ipp_attribute_t* events = ippFindAttribute(request, "notify-events", IPP_TAG_KEYWORD);
  if (!events) return true;  // PAPPL's default includes them
  for (int i = 0; i < ippGetCount(events); ++i) {
    const char* event = ippGetString(events, i, nullptr);
    if (!event || std::strncmp(event, "job-", 4) == 0) return true;
  }
  return false;
}

// Subscriptions: another's, or a printer's job events, reveal others' jobs.
bool refuseOthersSubscriptions(pappl_client_t* client, ipp_op_t op) {
  ipp_t* request = papplClientGetRequest(client);
  bool others = false;
  if (op == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS) {
    others = asksJobEvents(request);
  } else if (op == IPP_OP_GET_NOTIFICATIONS || op == IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES ||
             op == IPP_OP_RENEW_SUBSCRIPTION || op == IPP_OP_CANCEL_SUBSCRIPTION) {
    for (const char* name : {"notify-subscription-ids", "notify-subscription-id"})
      if (ipp_attribute_t* ids = ippFindAttribute(request, name, IPP_TAG_INTEGER))
        for (int i = 0; i < ippGetCount(ids); ++i) others = others || !ownsSubscription(client, ippGetInteger(ids, i));
  } else if (op == IPP_OP_GET_SUBSCRIPTIONS) {
    if (ipp_attribute_t* mine = ippFindAttribute(request, "my-subscriptions", IPP_TAG_ZERO)) ippDeleteAttribute(request, mine);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 1);
    return false;
  }
  return others;
}

bool isOwner(pappl_client_t* client, pappl_job_t* job) {
  const char* owner = papplJobGetUsername(job);
  return owner && requester(client) == owner;
}

void refuse(pappl_client_t* client, http_status_t status) {
  if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED) {
    // A client with credentials sends them on the challenge.
    papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  } else {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_FORBIDDEN, "Only its owner or an administrator may do this.");
  }
}

std::string realDirectory(const char* path) {
  char resolved[PATH_MAX];
  return path && realpath(path, resolved) ? resolved : "";
}

}  // namespace

bool passwordMatches(const std::string& file, const std::string& user, const std::string& password) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.compare(0, colon, user) != 0 || colon != user.size()) continue;
    const std::string hash = line.substr(colon + 1);
    if (hash.empty() || hash[0] == '*' || hash[0] == '!') return false;
    crypt_data data = {};
    const char* computed = crypt_r(password.c_str(), hash.c_str(), &data);
    return computed && computed[0] != '*' && hash == computed;
  }
  return false;
}

bool deviceUriAllowed(const char* uri, const std::string& directory) {
  if (!uri || std::strncmp(uri, "file:", 5) != 0) return true;
  if (directory.empty()) return false;
  char scheme[32], userpass[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  // The path as the device will open it, its links followed; a file not made
  // yet by the directory it would be made in.
  std::string real = realDirectory(resource);
  if (real.empty()) {
    std::string parent(resource);
    const size_t slash = parent.find_last_of('/');
    if (slash == std::string::npos) return false;
    const std::string name = parent.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    real = realDirectory(slash == 0 ? "/" : parent.substr(0, slash).c_str());
    if (real.empty()) return false;
    real += "/" + name;
  }
  return real == directory || real.compare(0, directory.size() + 1, directory + "/") == 0;
}

void configureAccess(pappl_system_t* system, const std::string& passwordFile, const std::string& fileDirectory) {
  if (!passwordFile.empty()) {
    gPasswordFile = passwordFile;
    gPasswordsConfigured = true;
  }
  if (!fileDirectory.empty()) {
    gFileDirectory = realDirectory(fileDirectory.c_str());
    if (gFileDirectory.empty())
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "No directory %s: file:// devices are refused.", fileDirectory.c_str());
  }
  // With a callback set, PAPPL's web forms ask papplClientIsAuthorized too,
  // instead of letting anyone change settings.
  papplSystemSetAuthCallback(system, "Basic", authCallback, nullptr);
}

bool refuseOthersJobs(pappl_client_t* client) {
  const ipp_op_t op = papplClientGetOperation(client);
  if (op == IPP_OP_GET_JOBS) {
    if (adminStatus(client) == HTTP_STATUS_CONTINUE) return false;
    // Others' jobs, their names and owners, stay hidden: only the
    // requester's are listed, as my-jobs asks.
    const std::string user = requester(client);
    ipp_t* request = papplClientGetRequest(client);
    ipp_attribute_t* mine = ippFindAttribute(request, "my-jobs", IPP_TAG_ZERO);
    if (mine) ippDeleteAttribute(request, mine);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ipp_attribute_t* name = ippFindAttribute(request, "requesting-user-name", IPP_TAG_ZERO);
    if (name) ippDeleteAttribute(request, name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
    return false;
  }
  if (op == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS || op == IPP_OP_GET_NOTIFICATIONS ||
      op == IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES || op == IPP_OP_RENEW_SUBSCRIPTION ||
      op == IPP_OP_CANCEL_SUBSCRIPTION || op == IPP_OP_GET_SUBSCRIPTIONS) {
    if (adminStatus(client) == HTTP_STATUS_CONTINUE || !refuseOthersSubscriptions(client, op)) return false;
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s refused: others' jobs or subscriptions.", ippOpString(op));
    refuse(client, adminStatus(client));
    return true;
  }
  if (op == IPP_OP_CANCEL_CURRENT_JOB) {
    const http_status_t status = adminStatus(client);
    if (status == HTTP_STATUS_CONTINUE) return false;
    refuse(client, status);
    return true;
  }
  pappl_job_t* job = papplClientGetJob(client);
  if (!job || isOwner(client, job)) return false;
  const http_status_t status = adminStatus(client);
  if (status == HTTP_STATUS_CONTINUE) return false;
  papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s of job %d refused: \"%s\" is not its owner.", ippOpString(op),
                 papplJobGetID(job), requester(client).c_str());
  refuse(client, status);
  return true;
}

bool deviceAllowed(const char* uri) { return deviceUriAllowed(uri, gFileDirectory); }

const std::string& allowedFileDirectory() { return gFileDirectory; }

bool refuseDevice(pappl_client_t* client) {
  if (papplClientGetOperation(client) != IPP_OP_CREATE_PRINTER || adminStatus(client) != HTTP_STATUS_CONTINUE)
    return false;
  ipp_attribute_t* uri = ippFindAttribute(papplClientGetRequest(client), "smi55357-device-uri", IPP_TAG_URI);
  if (!uri || deviceAllowed(ippGetString(uri, 0, nullptr))) return false;
  papplClientRespondIPPUnsupported(client, uri);
  return true;
}
