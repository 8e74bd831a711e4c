// Who may do what through the network (see README, "Who may do what"):
// anyone may print and see, hold, release and cancel the jobs they sent;
// settings, printers and other users' jobs need an administrator: a client
// on the domain socket, or one with HTTP Basic credentials from the
// password file named by the admin-passwords server option (over TLS when
// it is not on loopback). Without that option, the machine's own users on
// loopback are administrators, as in PAPPL. file:// devices are refused
// unless they lie in the directory named by the file-directory option.
// The decisions are rules.h's; this applies them to PAPPL's requests.
#pragma once

#include <pappl/pappl.h>

#include <string>

// Sets the system's authentication from the administrators' PASSWORD_FILE
// (the admin-passwords server option; empty: none), which is read now (and
// said in the log when it cannot be), and the directory file:// devices
// must lie in (file-directory; empty: none); before the system runs.
void configureAccess(pappl_system_t* system, const std::string& passwordFile, const std::string& fileDirectory);

// The directory file:// devices must lie in, links resolved; empty: none
// may be made.
const std::string& allowedFileDirectory();

// Who the requester is, for their own jobs: the authenticated user, else the
// name the request gives, as PAPPL names a job's owner.
std::string requester(pappl_client_t* client);

// True when URI may be a printer's device under the file-directory option.
bool deviceAllowed(const char* uri);

// True when the request was answered (refused) here: a Create-Printer
// whose file:// device lies outside file-directory, as an unsupported value
// rather than the internal error a refused printer would give.
bool refuseDevice(pappl_client_t* client);

// True when the request was answered (refused) here,
// because it reads or acts on jobs or subscriptions that are not the
// requester's, or subscribes to a printer's job events. Get-Jobs and
// Get-Subscriptions are narrowed to the requester's own instead.
bool refuseOthersJobs(pappl_client_t* client);
