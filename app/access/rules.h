// Who may do what, as decisions apart from PAPPL: each is a function of what
// it is given (a password file's text, a device URI and a directory, how a
// client is connected), so that a table of cases can try it. access.h
// applies them to PAPPL's requests.
#pragma once

#include <cups/cups.h>

#include <string>

// How a client reaches the server.
struct Connection {
  bool domainSocket = false;  // PAPPL's domain socket (the sub-commands)
  bool loopback = false;      // from this machine over the network
  bool encrypted = false;     // over TLS
};

// Whether PASSWORD is USER's in TEXT, a password file's lines
// "NAME:CRYPT-HASH" ('#' starts a comment; the first line naming USER
// counts; a hash that begins with '*' or '!' is locked). An empty name is
// no one's.
bool passwordMatches(const std::string& text, const std::string& user, const std::string& password);

// Whether Basic credentials from this client are looked at: never in clear
// from another host.
bool credentialsTaken(const Connection& client);

// Administrative access: HTTP_STATUS_CONTINUE, or the status that refuses
// it. PASSWORD_FILE: the server has an administrators' file (without one,
// this machine's users administer); SIGNED_IN: the request's credentials
// matched a line of it.
http_status_t adminStatus(const Connection& client, bool passwordFile, bool signedIn);

// What a client that is not an administrator may do with a request on jobs
// or subscriptions. REACHES_OTHERS: it names another's job or subscription,
// or asks for a printer's job events (which carry every job's name and
// owner).
enum class Reach {
  Go,       // as asked
  OwnOnly,  // narrowed to the requester's own (Get-Jobs, Get-Subscriptions)
  Refuse,
};
Reach nonAdminReach(ipp_op_t op, bool reachesOthers);

// Whether a Create-Printer-Subscriptions asking for these notify-events
// (null: PAPPL's default, which has them) gets job events.
bool asksJobEvents(ipp_attribute_t* notifyEvents);

// PATH with its links and ".." resolved, or "" when it does not exist.
std::string realPath(const char* path);

// True when URI may be a printer's device: any scheme but file (in any
// case), and file only inside DIRECTORY (resolved; empty: none), the path
// as PAPPL's file device opens it, its ".." and links resolved; a file not
// made yet by the directory it would be made in, unless a link that leads
// nowhere stands in its place.
bool deviceUriAllowed(const char* uri, const std::string& directory);
