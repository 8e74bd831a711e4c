// What the server adds to PAPPL's main loop to run well as a system service.
#pragma once

#include <pappl/pappl.h>

// Listens on socketPath() as well, when there is one, with the socket open
// to the service's own user only (and root): whoever reaches PAPPL's domain
// socket is its administrator. A failure is logged; the server runs on.
void addServiceSocket(pappl_system_t* system);
