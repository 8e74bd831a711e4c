// SIGTERM, the spooler's cancel. The handler only records the request and
// wakes whoever waits; the filter's own thread notices it at the next safe
// point (never inside a data chunk) and the job's top ends the job.
#pragma once

// Routes SIGTERM to the cancel request and makes a lost backend (SIGPIPE)
// show up as a failed write instead of killing the filter.
void installCancelRoute();
bool cancelRequested();
// A descriptor that becomes readable once SIGTERM has arrived, for poll().
int cancelWakeFd();
