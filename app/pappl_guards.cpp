#include "app/pappl_guards.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>

#include "app/access.h"
#include "app/app_options.h"
#include "app/image_filter.h"
#include "base/job_settings.h"

namespace {

template <typename Fn>
Fn papplOwn(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::mutex gStartedLock;
std::set<pappl_job_t*> gStarted;  // jobs whose processing thread runs

bool isRasterStream(pappl_job_t* job) {
  const char* format = papplJobGetFormat(job);
  return format && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
}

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

}  // namespace

ipp_attribute_t* unsupportedJobAttribute(ipp_t* request) {
  if (ipp_attribute_t* scale = ippFindAttribute(request, kScaleAttr, IPP_TAG_ZERO)) {
    const bool ok = ippGetCount(scale) == 1 && ippGetValueTag(scale) == IPP_TAG_INTEGER &&
                    ippGetInteger(scale, 0) >= kScaleMinPercent && ippGetInteger(scale, 0) <= kScaleMaxPercent;
    if (!ok) return scale;
  }
  if (ipp_attribute_t* screen = ippFindAttribute(request, kScreenAttr, IPP_TAG_ZERO)) {
    static const char* const kScreens[] = {"fine", "coarse"};
    if (!keywordIn(screen, kScreens, 2)) return screen;
  }
  if (ipp_attribute_t* type = ippFindAttribute(request, "media-type", IPP_TAG_ZERO))
    if (!mediaTypeSupported(type)) return type;
  if (ipp_attribute_t* col = ippFindAttribute(request, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
    ipp_attribute_t* type = ippFindAttribute(ippGetCollection(col, 0), "media-type", IPP_TAG_ZERO);
    if (type && !mediaTypeSupported(type)) return col;
  }
  return nullptr;
}

extern "C" void* _papplJobProcess(pappl_job_t* job) {
  using Process = void* (*)(pappl_job_t*);
  static const Process process = papplOwn<Process>("_papplJobProcess");
  {
    std::lock_guard<std::mutex> hold(gStartedLock);
    // A streamed raster job has no file to print from: its client prints it.
    const bool second = isRasterStream(job) || papplJobGetState(job) != IPP_JSTATE_PENDING || gStarted.count(job) > 0;
    if (second) {
      papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Started a second time; this start is dropped.");
      return nullptr;
    }
    gStarted.insert(job);
  }
  void* result = process ? process(job) : nullptr;
  std::lock_guard<std::mutex> hold(gStartedLock);
  gStarted.erase(job);
  return result;
}

// PAPPL registers its own JPEG and PNG filters when the system is made, and
// a filter added later for the same formats is ignored: the application's
// take their place here.
extern "C" bool _papplJobFilterJPEG(pappl_job_t* job, pappl_device_t* device, void* data) {
  return printImage(job, device, data);
}

extern "C" bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data) {
  return printImage(job, device, data);
}

extern "C" void _papplPrinterProcessIPP(pappl_client_t* client) {
  using Process = void (*)(pappl_client_t*);
  static const Process process = papplOwn<Process>("_papplPrinterProcessIPP");
  if (refuseOthersJobs(client)) return;
  const ipp_op_t op = papplClientGetOperation(client);
  if (op == IPP_OP_PRINT_JOB || op == IPP_OP_VALIDATE_JOB || op == IPP_OP_CREATE_JOB) {
    if (ipp_attribute_t* unsupported = unsupportedJobAttribute(papplClientGetRequest(client))) {
      papplClientRespondIPPUnsupported(client, unsupported);
      // The document that came with the request goes unread.
      http_t* http = papplClientGetHTTP(client);
      char buffer[8192];
      if (httpGetState(http) == HTTP_STATE_POST_RECV)
        while (httpRead2(http, buffer, sizeof buffer) > 0) {
        }
      return;
    }
  }
  if (process) process(client);
}
