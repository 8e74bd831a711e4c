// Guards around PAPPL 1.3.1 faults that reach users, placed where PAPPL calls
// its own exported functions, so that the application's versions run in
// their stead and hand over to PAPPL's:
//
// - _papplJobProcess: PAPPL can start the same job twice (its check for new
//   jobs reads the printer's state before taking its lock, and a job stays
//   pending until its thread runs), and starts a thread for a PWG or Apple
//   raster job that a client connection is streaming already. The second
//   start is dropped.
// - _papplJobFilterJPEG, _papplJobFilterPNG: PAPPL's image filters loop
//   for ever on a truncated PNG and divide by zero on a 16000 x 1 JPEG; the
//   application's own (image_filter.h) print images instead.
// - _papplPrinterProcessIPP: PAPPL checks neither the vendor attributes nor
//   media-type against what the printer offers; a job asking for a value the
//   printer does not have is refused as IPP asks
//   (client-error-attributes-or-values-not-supported) before PAPPL sees it.
#pragma once

#include <pappl/pappl.h>

// The job attribute of a job-creating request that the printer does not
// support, if any: zebu-scale, zebu-screen, media-type (alone or in
// media-col).
ipp_attribute_t* unsupportedJobAttribute(ipp_t* request);
