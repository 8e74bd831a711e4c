// PDF and PostScript: Ghostscript renders the document to 8-bit gray CUPS
// raster at the job's resolution and media size, and the job layer's
// printRaster prints that stream as the filter would.
#pragma once

#include <pappl/pappl.h>

// A papplSystemAddMIMEFilter callback.
bool printDocument(pappl_job_t* job, pappl_device_t* device, void* data);
