// Who may do what through the network (see README, "Who may do what"):
// anyone may print and see, hold, release and cancel the jobs they sent;
// settings, printers and other users' jobs need an administrator: a client
// on the domain socket, or one with HTTP Basic credentials from the
// password file named by the admin-passwords server option (over TLS when
// it is not on loopback). Without that option, the machine's own users on
// loopback are administrators, as in PAPPL. file:// devices are refused
// unless they lie in the directory named by the file-directory option.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Reads the admin-passwords and file-directory server options and sets the
// system's authentication; before the system runs.
void configureAccess(pappl_system_t* system, int n, cups_option_t* options);

// The user name and password of FILE's lines "NAME:CRYPT-HASH" ('#' starts
// a comment) that PASSWORD matches.
bool passwordMatches(const std::string& file, const std::string& user, const std::string& password);

// Who the requester is, for their own jobs: the authenticated user, else the
// name the request gives, as PAPPL names a job's owner.
std::string requester(pappl_client_t* client);

// True when URI may be a printer's device: any scheme but file, and file
// only inside DIRECTORY (empty: none).
bool deviceUriAllowed(const char* uri, const std::string& directory);

// True when URI may be a printer's device under the file-directory option.
bool deviceAllowed(const char* uri);

// True when the request was answered (refused) here: a Create-Printer
// whose file:// device lies outside file-directory, as an unsupported value
// rather than the internal error a refused printer would give.
bool refuseDevice(pappl_client_t* client);

// True when the request was answered (refused) here, because it reads or
// acts on subscriptions that are not the requester's, or subscribes to a
// printer's job events. Get-Jobs and Get-Subscriptions are narrowed to the
// requester's own instead. Operations on another's job, and
// Cancel-Current-Job, PAPPL refuses itself, asking the authentication
// callback as for any administrative request.
bool refuseOthersJobs(pappl_client_t* client);
