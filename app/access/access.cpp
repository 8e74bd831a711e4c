#include "app/access/access.h"

#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "app/access/password_file.h"
#include "app/access/rules.h"

namespace {

// Set once, before the system runs.
std::unique_ptr<PasswordFile> gPasswords;  // null: loopback clients are administrators
std::string gFileDirectory;               // empty: no file:// devices

Connection connectionOf(pappl_client_t* client) {
  http_t* http = papplClientGetHTTP(client);
  Connection c;
  c.domainSocket = httpAddrFamily(httpGetAddress(http)) == AF_LOCAL;
  c.loopback = httpAddrLocalhost(httpGetAddress(http));
  c.encrypted = httpIsEncrypted(http);
  return c;
}

// The user of valid Basic credentials in the request, or empty.
std::string basicUser(pappl_client_t* client) {
  if (!gPasswords) return "";
  const char* auth = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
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
  if (!credentialsTaken(connectionOf(client))) return "";
  switch (gPasswords->check(decoded, colon + 1)) {
    case PasswordFile::Login::SignedIn:
      return decoded;
    case PasswordFile::Login::Refused:
      papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Wrong password for \"%s\".", decoded);
      return "";
    case PasswordFile::Login::Unreadable:
      papplLogClient(client, PAPPL_LOGLEVEL_WARN, "\"%s\" cannot sign in: the password file %s cannot be read.",
                     decoded, gPasswords->path().c_str());
      return "";
  }
  return "";
}

// Administrative access: CONTINUE, or the HTTP status that refuses it.
http_status_t adminStatus(pappl_client_t* client) {
  return ::adminStatus(connectionOf(client), gPasswords != nullptr, !basicUser(client).empty());
}

http_status_t authCallback(pappl_client_t* client, const char*, gid_t, void*) { return adminStatus(client); }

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

// Whether the request names another's job or subscription, or asks for a
// printer's job events.
bool reachesOthers(pappl_client_t* client, ipp_op_t op) {
  ipp_t* request = papplClientGetRequest(client);
  if (op == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS)
    return asksJobEvents(ippFindAttribute(request, "notify-events", IPP_TAG_KEYWORD));
  if (op == IPP_OP_GET_NOTIFICATIONS || op == IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES || op == IPP_OP_RENEW_SUBSCRIPTION ||
      op == IPP_OP_CANCEL_SUBSCRIPTION) {
    for (const char* name : {"notify-subscription-ids", "notify-subscription-id"})
      if (ipp_attribute_t* ids = ippFindAttribute(request, name, IPP_TAG_INTEGER))
        for (int i = 0; i < ippGetCount(ids); ++i)
          if (!ownsSubscription(client, ippGetInteger(ids, i))) return true;
    return false;
  }
  pappl_job_t* job = papplClientGetJob(client);
  const char* owner = job ? papplJobGetUsername(job) : nullptr;
  return job && !(owner && requester(client) == owner);
}

// Narrows Get-Jobs or Get-Subscriptions to the requester's own.
void narrowToOwn(pappl_client_t* client, ipp_op_t op) {
  ipp_t* request = papplClientGetRequest(client);
  const char* mine = op == IPP_OP_GET_JOBS ? "my-jobs" : "my-subscriptions";
  if (ipp_attribute_t* attr = ippFindAttribute(request, mine, IPP_TAG_ZERO)) ippDeleteAttribute(request, attr);
  ippAddBoolean(request, IPP_TAG_OPERATION, mine, 1);
  if (op != IPP_OP_GET_JOBS) return;
  // Others' jobs, their names and owners, stay hidden: only the requester's
  // are listed, as my-jobs asks.
  const std::string user = requester(client);
  if (ipp_attribute_t* name = ippFindAttribute(request, "requesting-user-name", IPP_TAG_ZERO))
    ippDeleteAttribute(request, name);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user.c_str());
}

void refuse(pappl_client_t* client, http_status_t status) {
  if (status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED) {
    // A client with credentials sends them on the challenge.
    papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  } else {
    papplClientRespondIPP(client, IPP_STATUS_ERROR_FORBIDDEN, "Only its owner or an administrator may do this.");
  }
}

bool isSubscriptionOp(ipp_op_t op) {
  return op == IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS || op == IPP_OP_GET_NOTIFICATIONS ||
         op == IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES || op == IPP_OP_RENEW_SUBSCRIPTION ||
         op == IPP_OP_CANCEL_SUBSCRIPTION || op == IPP_OP_GET_SUBSCRIPTIONS;
}

}  // namespace

std::string requester(pappl_client_t* client) {
  std::string user = basicUser(client);
  if (!user.empty()) return user;
  ipp_attribute_t* name = ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
  const char* value = name ? ippGetString(name, 0, nullptr) : nullptr;
  return value && *value ? value : "guest";
}

void configureAccess(pappl_system_t* system, const std::string& passwordFile, const std::string& fileDirectory) {
  if (!passwordFile.empty()) {
    gPasswords = std::make_unique<PasswordFile>(passwordFile, [system, passwordFile](const std::string& why) {
      if (why.empty())
        papplLog(system, PAPPL_LOGLEVEL_INFO, "The administrators' password file %s can be read again.",
                 passwordFile.c_str());
      else
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "Cannot read the administrators' password file %s (%s): no one can sign in as administrator.",
                 passwordFile.c_str(), why.c_str());
    });
  }
  if (!fileDirectory.empty()) {
    gFileDirectory = realPath(fileDirectory.c_str());
    if (gFileDirectory.empty())
      papplLog(system, PAPPL_LOGLEVEL_ERROR, "No directory %s: file:// devices are refused.", fileDirectory.c_str());
  }
  // With a callback set, PAPPL's web forms ask papplClientIsAuthorized too,
  // instead of letting anyone change settings.
  papplSystemSetAuthCallback(system, "Basic", authCallback, nullptr);
}

bool refuseOthersJobs(pappl_client_t* client) {
  const ipp_op_t op = papplClientGetOperation(client);
  const bool jobOp = papplClientGetJob(client) != nullptr;
  if (op != IPP_OP_GET_JOBS && op != IPP_OP_CANCEL_CURRENT_JOB && !isSubscriptionOp(op) && !jobOp) return false;
  const http_status_t admin = adminStatus(client);
  if (admin == HTTP_STATUS_CONTINUE) return false;
  switch (nonAdminReach(op, reachesOthers(client, op))) {
    case Reach::Go:
      return false;
    case Reach::OwnOnly:
      narrowToOwn(client, op);
      return false;
    case Reach::Refuse:
      break;
  }
  if (pappl_job_t* job = papplClientGetJob(client); job && !isSubscriptionOp(op))
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s of job %d refused: \"%s\" is not its owner.", ippOpString(op),
                   papplJobGetID(job), requester(client).c_str());
  else if (op != IPP_OP_CANCEL_CURRENT_JOB)
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s refused: others' jobs or subscriptions.", ippOpString(op));
  refuse(client, admin);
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
