// The PAPPL system of the application, made from the standard server
// options: listeners, spool and state, log, the driver and the document
// filters for PDF and PostScript.
#pragma once

#include <string>

#include <pappl/pappl.h>

inline constexpr char kFooterHtml[] = "ZEBU LP5200 series &middot; raster2jbig " R2J_VERSION;

// A pappl_ml_system_cb_t. Honours server-port, listen-hostname,
// server-hostname, spool-directory, log-file, log-level, server-options,
// auth-service and admin-group.
pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data);

// Whether an avahi daemon answers: without one, PAPPL's DNS-SD browsing
// (the devices sub-command, the web interface's Add Printer page) aborts
// the process.
bool avahiRunning();
