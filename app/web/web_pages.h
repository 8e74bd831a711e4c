// The application's own web pages and page parts: every page's footer, and
// the Add Printer page when no avahi daemon runs.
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

// Serves the Add Printer page in place of PAPPL's, whose network discovery
// would abort the server without an avahi daemon: the command lines, and
// where a directory printer (file://) may lie, FILE_DIRECTORY (empty: this
// server makes none). Its texts are looked up in the strings files like
// PAPPL's own. Before the system runs.
void addPrinterPageWithoutDiscovery(pappl_system_t* system, const std::string& fileDirectory);

// Every page's footer says how an administrator signs in: with a password
// from the admin-passwords file, or, without that option, that this
// machine's users administer and other hosts cannot.
void setFooter(pappl_system_t* system, bool passwordFile);
