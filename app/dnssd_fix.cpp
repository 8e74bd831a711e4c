#include "app/dnssd_fix.h"

void announceNewPrinter(pappl_system_t* system, pappl_printer_t* printer) {
  if (!system || !printer || !papplSystemIsRunning(system)) return;
  char name[256];
  if (!papplPrinterGetDNSSDName(printer, name, sizeof name)) return;
  // Setting the same name registers the printer's services, as PAPPL does
  // for a rename.
  papplPrinterSetDNSSDName(printer, name);
}
