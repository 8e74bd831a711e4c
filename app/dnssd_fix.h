// PAPPL 1.3.1 announces a printer over DNS-SD only when the system starts
// (papplSystemRun registers the printers it has then); one made while the
// system runs, by Create-Printer, the web form or the add sub-command, was
// not announced until a restart.
#pragma once

#include <pappl/pappl.h>

// Announces PRINTER, just made, at once when SYSTEM runs already. Called
// with no PAPPL lock held.
void announceNewPrinter(pappl_system_t* system, pappl_printer_t* printer);
