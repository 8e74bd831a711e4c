// What the application checks, or does first, in every IPP request before
// PAPPL acts on it (PAPPL's operation callback sees each request first):
// - whose jobs and subscriptions a client may reach (access.h);
// - the job attributes the printer does not support: PAPPL checks neither
//   the vendor attributes nor media-type against what the printer offers;
//   every request that brings job attributes (Print-Job, Validate-Job,
//   Create-Job, Send-Document) asking for such a value is refused as IPP
//   asks (client-error-attributes-or-values-not-supported, the attribute in
//   the unsupported group), and so is a Set-Printer-Attributes making one
//   the printer's default;
// - the operations the application answers itself (printer_operations.h);
// - a Create-Printer whose file:// device lies outside file-directory, as an
//   unsupported value;
// - a Shutdown-System: the USB watch stops making printers before PAPPL
//   carries it out;
// - a Delete-Printer: the printer's jobs are cancelled before PAPPL deletes
//   it, the one printing included.
#pragma once

#include <pappl/pappl.h>

// The operation callback: true when the request was answered here.
bool checkRequest(pappl_client_t* client, void* data);

// The job attribute of a request that the printer does not support, if
// any: zebu-scale, zebu-screen, media-type (alone or in media-col).
ipp_attribute_t* unsupportedJobAttribute(ipp_t* request);
