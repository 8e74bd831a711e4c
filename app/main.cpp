// zebu-printer-app: the ZEBU LP5200 series as driverless IPP Everywhere
// printers. PAPPL's main loop gives the standard sub-commands and server
// options; jobs go through the same job layer as the raster2jbig filter.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <pappl/pappl.h>

#include "app/app_system.h"
#include "app/documents/render_child.h"
#include "app/printer/zebu_driver.h"
#include "app/service/app_paths.h"
#include "app/service/command_line.h"
#include "app/service/network.h"
#include "app/service/server_guard.h"
#include "app/web/web_pages.h"

namespace {

bool printDevice(const char* info, const char* uri, const char* id, void*) {
  std::printf("%s\n    %s\n    %s\n", uri, info, id ? id : "");
  return false;
}

void printDeviceError(const char* message, void*) { std::fprintf(stderr, "%s: %s\n", kAppName, message); }

// "devices" without avahi: the local devices only, instead of an abort.
int localDevices() {
  std::fprintf(stderr, "%s: no avahi daemon: network printers are not discovered\n", kAppName);
  papplDeviceList(PAPPL_DEVTYPE_LOCAL, printDevice, nullptr, printDeviceError, nullptr);
  return 0;
}

// PAPPL 1.3.1's main loop turns "submit -n N" into a num-copies option that
// its own request builder never reads, so the copies were lost: it is
// passed on as "-o copies=N", which it does read.
std::vector<std::string> withCopiesOption(const CommandLine& c) {
  std::vector<std::string> args = c.words;
  if (c.subcommand != "submit") return args;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    // "-n2" stays: PAPPL refuses it ("Unknown option '-2'").
    if (c.kinds[i] == CommandLine::Word::Letter && args[i] == "-n" && c.kinds[i + 1] == CommandLine::Word::Value) {
      args[i] = "-o";
      args[i + 1] = "copies=" + args[i + 1];
    }
  }
  return args;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A client or printer that closed its end makes a write fail with EPIPE
  // rather than end the server; set before any thread starts, rather than
  // left to a library's initialization.
  signal(SIGPIPE, SIG_IGN);
  // No Ghostscript outlives the server, whether main returns (PAPPL's loop
  // ends 60 s after a shutdown even while jobs still render) or anything
  // calls exit().
  std::atexit([] { stopAllRenderChildren(); });
  const CommandLine line = readCommandLine(argc, argv);
  if (line.subcommand == "devices" && !line.helpOrVersion && !avahiRunning()) return localDevices();
  if (const int refused = guardServerCommand(line); refused >= 0) return refused;
  std::vector<std::string> args = withCopiesOption(line);
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  return papplMainloop(argc, argp.data(), R2J_VERSION, kFooterHtml, kDriverCount, kDrivers, zebuAutoAdd, zebuDriver,
                       nullptr, nullptr, createAppSystem, nullptr, nullptr);
}
