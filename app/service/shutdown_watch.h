// Whether the server is going down, for jobs to stop at once: a shutdown
// request, or SIGTERM/SIGINT, which PAPPL 1.3.1 notes only in its own
// handler, out of the application's sight, and then waits up to 60 s for
// the jobs to end by themselves.
#pragma once

#include <pappl/pappl.h>

// Hooks the signals once PAPPL's main loop has installed its handlers
// (from a timer that runs first thing in the loop).
void watchForShutdown(pappl_system_t* system);
// Puts the watch in front of the SIGTERM and SIGINT handlers in place now,
// which it then calls (what the timer does; for tests).
void chainShutdownSignals();
bool shuttingDown();
