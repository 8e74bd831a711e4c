// The server on the network: its listeners, and whether the DNS-SD daemon
// it announces through is there.
#pragma once

#include <pappl/pappl.h>

// PAPPL 1.3.1 listens on IPv6 only when IPv4 fails for a host name or for
// "any" (it stops at the first family that works), so each address is
// handed to it as a number of its own family: both "any" addresses, or
// every address the name has.
void addNetworkListeners(pappl_system_t* system, const char* name);

// Whether an avahi daemon answers: without one, PAPPL's DNS-SD browsing
// (the devices sub-command, the web interface's Add Printer page) aborts
// the process.
bool avahiRunning();
