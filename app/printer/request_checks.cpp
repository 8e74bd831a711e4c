#include "app/printer/request_checks.h"

#include <cstring>
#include <string>

#include "app/access/access.h"
#include "app/jobs/app_options.h"
#include "app/printer/printer_operations.h"
#include "app/printer/usb_hotplug.h"
#include "base/job_settings.h"

namespace {

bool keywordIn(ipp_attribute_t* attr, const char* const* values, size_t count) {
  if (ippGetCount(attr) != 1) return false;
  const ipp_tag_t tag = ippGetValueTag(attr);
  if (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) return false;
  const char* value = ippGetString(attr, 0, nullptr);
  for (size_t i = 0; i < count; ++i)
    if (value && std::strcmp(value, values[i]) == 0) return true;
  return false;
}

bool mediaTypeSupported(ipp_attribute_t* attr) {
  if (ippGetCount(attr) != 1) return false;
  const ipp_tag_t tag = ippGetValueTag(attr);
  return (tag == IPP_TAG_KEYWORD || tag == IPP_TAG_NAME) && mediaTypeFromIpp(ippGetString(attr, 0, nullptr));
}

// The first of the settings named NAME + suffix ("" for a job's, "-default"
// for the printer's defaults) that the printer does not have.
ipp_attribute_t* unsupportedSetting(ipp_t* request, const std::string& suffix) {
  if (ipp_attribute_t* scale = ippFindAttribute(request, (kScaleAttr + suffix).c_str(), IPP_TAG_ZERO)) {
    const bool ok = ippGetCount(scale) == 1 && ippGetValueTag(scale) == IPP_TAG_INTEGER &&
                    ippGetInteger(scale, 0) >= kScaleMinPercent && ippGetInteger(scale, 0) <= kScaleMaxPercent;
    if (!ok) return scale;
  }
  if (ipp_attribute_t* screen = ippFindAttribute(request, (kScreenAttr + suffix).c_str(), IPP_TAG_ZERO)) {
    if (!keywordIn(screen, kScreens, sizeof kScreens / sizeof kScreens[0])) return screen;
  }
  if (ipp_attribute_t* type = ippFindAttribute(request, ("media-type" + suffix).c_str(), IPP_TAG_ZERO))
    if (!mediaTypeSupported(type)) return type;
  if (ipp_attribute_t* col = ippFindAttribute(request, ("media-col" + suffix).c_str(), IPP_TAG_BEGIN_COLLECTION)) {
    ipp_attribute_t* type = ippFindAttribute(ippGetCollection(col, 0), "media-type", IPP_TAG_ZERO);
    if (type && !mediaTypeSupported(type)) return col;
  }
  return nullptr;
}

// The operations whose job attributes PAPPL takes into a job: those that
// make one, Validate-Job, and Send-Document (whose job attributes are added
// to the job's). PAPPL 1.3.1 has no Print-URI, Send-URI or
// Set-Job-Attributes: it answers them operation-not-supported.
bool bringsJobAttributes(ipp_op_t op) {
  return op == IPP_OP_PRINT_JOB || op == IPP_OP_VALIDATE_JOB || op == IPP_OP_CREATE_JOB ||
         op == IPP_OP_SEND_DOCUMENT;
}

}  // namespace

ipp_attribute_t* unsupportedJobAttribute(ipp_t* request) { return unsupportedSetting(request, ""); }

bool checkRequest(pappl_client_t* client, void*) {
  if (refuseOthersJobs(client) || refuseDevice(client) || answerPrinterOperation(client)) return true;
  const ipp_op_t op = papplClientGetOperation(client);
  // A shutdown that PAPPL is about to carry out: the USB watch stops making
  // printers first (PAPPL asks the same question again and answers).
  if (op == IPP_OP_SHUTDOWN_ALL_PRINTERS && papplClientIsAuthorized(client) == HTTP_STATUS_CONTINUE)
    stopSettingUpUsbPrinters();
  // A printer about to be deleted: its jobs are cancelled first, the one
  // printing too (PAPPL would print that one to its end and delete the
  // printer only then; the waiting ones would never print anyway).
  if (op == IPP_OP_DELETE_PRINTER && papplClientGetPrinter(client) &&
      papplClientIsAuthorized(client) == HTTP_STATUS_CONTINUE)
    papplPrinterCancelAllJobs(papplClientGetPrinter(client));
  if (!papplClientGetPrinter(client)) return false;
  ipp_t* request = papplClientGetRequest(client);
  ipp_attribute_t* unsupported = nullptr;
  if (bringsJobAttributes(op))
    unsupported = unsupportedJobAttribute(request);
  else if (op == IPP_OP_SET_PRINTER_ATTRIBUTES && papplClientIsAuthorized(client) == HTTP_STATUS_CONTINUE)
    unsupported = unsupportedSetting(request, "-default");  // what every job without them takes
  if (!unsupported) return false;
  // PAPPL reads and drops the document that came with the request.
  papplClientRespondIPPUnsupported(client, unsupported);
  return true;
}
