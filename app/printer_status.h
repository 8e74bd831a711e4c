// The printer's state while it is idle: Status? over the device's back
// channel, through the query layer, shown as printer-state-reasons.
#pragma once

#include <pappl/pappl.h>

// A pappl_pr_status_cb_t.
bool queryPrinterStatus(pappl_printer_t* printer);
