// The standard server options as PAPPL's own main loop reads them.
#pragma once

#include <pappl/pappl.h>

// log-level: fatal, error, warn, info or debug (anything else: warn).
pappl_loglevel_t logLevel(const char* name);

// server-options: a comma-separated list, as PAPPL's own main loop takes it.
pappl_soptions_t systemOptions(const char* list);
