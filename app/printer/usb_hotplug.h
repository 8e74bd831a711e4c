// Printers of the family on a USB cable are set up without an
// administrator: each one plugged in while the server runs, and each one
// already plugged in when it starts, gets a printer with the family's
// driver (named and matched as the "autoadd" sub-command does it: after the
// device, by the auto-add callback's match of its device ID), unless a
// printer has that device already. Other devices are left alone.
#pragma once

#include <pappl/pappl.h>

// Starts watching, from the system callback before the system runs.
// libusb tells of arrivals; a timer of the main loop picks them up, so the
// printers are made on the main loop's thread, with PAPPL's own locks.
void watchUsbPrinters(pappl_system_t* system);
