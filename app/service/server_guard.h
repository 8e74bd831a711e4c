// One server per user, and per system for the service: decided before
// PAPPL's main loop runs a command line.
#pragma once

#include <string>

#include "app/service/command_line.h"

// What the command line asks of PAPPL's main loop, checked against the
// servers that answer now:
// - "server": refused (a message, status 1) while another server holds the
//   lock beside this one's state file or answers on the domain socket its
//   clients would use; otherwise the lock is taken and held until exit.
// - a sub-command that talks to the local server (add, submit, printers,
//   ...; not with -u URI): refused with a message when no server answers,
//   instead of PAPPL starting a hidden one of its own; as root, the message
//   names the service.
// - "status": when no server answers but one holds the lock, says so
//   (status 1) instead of "Server is not running.".
// Returns the exit status when the command must stop here, or -1 to go on.
int guardServerCommand(const CommandLine& line);

// The lock a running server holds: its state file's path with ".lock".
std::string serverLockPath();
