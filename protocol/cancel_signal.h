// SIGTERM, the spooler's cancel. The handler only records the request and
// wakes whoever waits; the filter's own thread then runs cancelJob at the next
// safe point (never inside a data chunk).
#pragma once

// Routes SIGTERM to the cancel request and makes a lost backend (SIGPIPE)
// show up as a failed write instead of killing the filter.
void installCancelRoute();
bool cancelRequested();
// A descriptor that becomes readable once SIGTERM has arrived, for poll().
int cancelWakeFd();
// Waits up to the given time, returning early (true) when SIGTERM arrives.
bool waitForCancel(double seconds);
