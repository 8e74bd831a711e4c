// Where the printer application keeps its files. Run as a systemd service,
// in the folders systemd makes for it and names in the environment
// (STATE_DIRECTORY, CACHE_DIRECTORY, RUNTIME_DIRECTORY); otherwise where
// PAPPL's own main loop puts them, for root or for an ordinary user.
#pragma once

#include <sys/types.h>

#include <string>

// The program's name, which its files and socket are named after.
inline constexpr char kAppName[] = "zebu-printer-app";

// The printers and their defaults: $STATE_DIRECTORY/zebu-printer-app.state;
// /var/lib/zebu-printer-app.state for root; else in $XDG_CONFIG_HOME or
// ~/.config, which is made (0700, with its missing parents).
std::string stateFilePath();

// The spool directory: OPTION (the spool-directory server option) when it
// is set, else $CACHE_DIRECTORY, /var/spool/zebu-printer-app for root, or
// $TMPDIR/zebu-printer-appUID.d. Made 0700 with its missing parents: the
// job files and page files in it are no one else's.
std::string spoolDirectory(const char* option);

// The server's domain socket in $RUNTIME_DIRECTORY, which the package's
// unit links from /run/zebu-printer-app.sock, where PAPPL's sub-commands
// run by root look; empty when there is no such directory.
std::string socketPath();

// Makes DIR and every missing parent with MODE; true when DIR is then a
// directory.
bool makeDirectories(const std::string& dir, mode_t mode);
