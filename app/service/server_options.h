// The server options PAPPL's main loop hands the system callback, read here
// once: PAPPL's standard ones as its own main loop reads them, and the
// application's (admin-passwords, file-directory, log-max-size).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <pappl/pappl.h>

struct ServerOptions {
  int port = 0;                                  // server-port; 0: PAPPL picks one
  std::optional<std::string> spoolDirectory;     // spool-directory
  std::optional<std::string> logFile;            // log-file ("-": standard error)
  pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_WARN;  // log-level
  std::optional<size_t> logMaxSize;              // log-max-size in bytes; 0: never rotated
  std::string badLogMaxSize;                     // a log-max-size that is not a size, to be logged
  pappl_soptions_t systemOptions = PAPPL_SOPTIONS_NONE;  // server-options
  std::optional<std::string> authService;        // auth-service
  std::optional<std::string> adminGroup;         // admin-group
  std::optional<std::string> serverHostname;     // server-hostname
  std::optional<std::string> listenHostname;     // listen-hostname; unset: every address
  bool privateServer = false;  // private-server: PAPPL's own server for a sub-command
  std::string adminPasswords;  // admin-passwords, the administrators' file; empty: none
  std::string fileDirectory;   // file-directory, where file:// devices may lie; empty: none
};

ServerOptions readServerOptions(int numOptions, cups_option_t* options);

// The value for a PAPPL call that takes NULL for "not set".
inline const char* orNull(const std::optional<std::string>& value) { return value ? value->c_str() : nullptr; }
