// Printers of the family on a USB cable are set up without an
// administrator: each one plugged in while the server runs, and each one
// already plugged in when it starts, gets a printer with the family's
// driver (named and matched as the "autoadd" sub-command does it: after the
// device, by the auto-add callback's match of its device ID), unless a
// printer has that device already. Other devices are left alone.
#pragma once

#include <pappl/pappl.h>

// Starts watching, from the system callback before the system runs. The
// watch is a thread of its own, begun once the main loop runs: it hears of
// arrivals (libusb), looks at the devices (PAPPL opens each one and asks it
// for its device ID, which a wedged device answers only when the transfer
// times out, 5 s later) and makes the printers, so the main loop never
// waits on a device. It ends when the server shuts down, and is joined
// when the program exits.
void watchUsbPrinters(pappl_system_t* system);

// The server is shutting down (a Shutdown-System request is about to be
// carried out): no printer is made from now on. Returns once a printer
// being made, if any, is made, so the watch no longer touches the system.
void stopSettingUpUsbPrinters();
