// The printer's own pictures, for its web page and printer-icons, built into
// the program (app/icons, drawn by scripts/make-printer-icons.py).
#pragma once

#include <pappl/pappl.h>

// The 48, 128 and 512 pixel icons PAPPL serves as icon-sm.png, icon-md.png
// and icon-lg.png of the printer.
void setPrinterIcons(pappl_pr_driver_data_t* data);

// The printer's picture in place of PAPPL's placeholder at the top left of
// every page (/navicon.png) and as the site's icon (/favicon.png). PAPPL adds
// its own only for paths that have none, so this comes before it runs.
void setWebIcons(pappl_system_t* system);
