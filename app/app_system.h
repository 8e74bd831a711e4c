// The PAPPL system of the application, made from the standard server
// options: listeners, spool and state, log, the driver and the document
// filters for PDF and PostScript.
#pragma once

#include <string>

#include <pappl/pappl.h>

inline constexpr char kFooterHtml[] = "ZEBU LP5200 series &middot; raster2jbig " R2J_VERSION;
// The footer's second line, by whether the server has an admin-passwords
// file (README, "Who may do what").
inline constexpr char kAdminSignInWithPasswords[] =
    "Administrators sign in with a name and password from the file the admin-passwords option names "
    "(/etc/zebu-printer-app/admin-passwords for the service) when the browser asks; while that file is "
    "missing, only root's sub-commands administer. README, “Who may do what”, says how to make it.";
inline constexpr char kAdminSignInWithoutPasswords[] =
    "No administrator password file (admin-passwords option): this machine's users administer without a "
    "password, other hosts cannot. README, “Who may do what”, says how to make one.";

// A pappl_ml_system_cb_t. Honours server-port, listen-hostname,
// server-hostname, spool-directory, log-file, log-level, server-options,
// auth-service and admin-group.
pappl_system_t* createAppSystem(int numOptions, cups_option_t* options, void* data);

// Whether an avahi daemon answers: without one, PAPPL's DNS-SD browsing
// (the devices sub-command, the web interface's Add Printer page) aborts
// the process.
bool avahiRunning();
