// Whether the server is going down, and for how long: a shutdown request,
// SIGTERM or SIGINT, as PAPPL reports them (papplSystemIsShutdown). From
// then on PAPPL starts no job and waits for the printing one, up to 60 s;
// the job gets kJobGraceSeconds of that to finish, then stops (telling the
// printer) so that it ends before PAPPL gives up on it.
#pragma once

#include <pappl/pappl.h>

constexpr int kJobGraceSeconds = 50;

// Watches the system from a timer of its main loop, every second, which
// notes when the shutdown is first seen. It also wakes the loop, which with
// nothing to do sleeps up to 30 s before it looks: a shutdown request or a
// signal handled on another thread would wait that long.
void watchForShutdown(pappl_system_t* system);
bool shuttingDown();
// Whether a shutdown began kJobGraceSeconds ago or more: a printing job
// stops then.
bool shutdownGraceOver();
