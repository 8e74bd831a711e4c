// What the server adds to PAPPL's main loop to run well as a system service.
#pragma once

#include <pappl/pappl.h>

// Listens on socketPath() as well, when there is one, with the socket open
// to the service's own user only (and root): whoever reaches PAPPL's domain
// socket is its administrator. A failure is logged; the server runs on.
void addServiceSocket(pappl_system_t* system);

// PAPPL's main loop sees a shutdown request (the shutdown sub-command, or a
// SIGTERM handled on another thread) only when its poll() wakes, which with
// nothing to do is after up to 30 s. A timer every second bounds that wait.
void wakeForShutdown(pappl_system_t* system);
