// Whether the server is going down, and for how long: a shutdown request,
// or SIGTERM/SIGINT, which PAPPL 1.3.1 notes only in its own handler, out of
// the application's sight. From then on PAPPL starts no job and waits for
// the printing one, up to 60 s; the job gets kJobGraceSeconds of that to
// finish, then stops (telling the printer) so that it ends before PAPPL
// gives up on it.
#pragma once

#include <pappl/pappl.h>

constexpr int kJobGraceSeconds = 50;

// Hooks the signals once PAPPL's main loop has installed its handlers
// (from a timer that runs first thing in the loop).
void watchForShutdown(pappl_system_t* system);
// Puts the watch in front of the SIGTERM and SIGINT handlers in place now,
// which it then calls (what the timer does; for tests).
void chainShutdownSignals();
bool shuttingDown();
// Whether a shutdown began kJobGraceSeconds ago or more: a printing job
// stops then.
bool shutdownGraceOver();
