#include "app/printer/printer_operations.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/access/access.h"

namespace {

struct JobSeen {
  int id;
  std::string owner;
  bool ended;
};

std::vector<JobSeen> jobsOf(pappl_printer_t* printer) {
  std::vector<JobSeen> jobs;
  papplPrinterIterateAllJobs(
      printer,
      [](pappl_job_t* job, void* data) {
        const char* owner = papplJobGetUsername(job);
        static_cast<std::vector<JobSeen>*>(data)->push_back(
            {papplJobGetID(job), owner ? owner : "", papplJobGetState(job) >= IPP_JSTATE_CANCELED});
      },
      &jobs, 1, 0);
  return jobs;
}

// Adds a job id to the response's unsupported job-ids.
void refuseJobId(ipp_t* response, ipp_attribute_t*& refused, int id) {
  if (refused)
    ippSetInteger(response, &refused, ippGetCount(refused), id);
  else
    refused = ippAddInteger(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_INTEGER, "job-ids", id);
}

bool answerCancelJobs(pappl_client_t* client, bool mine) {
  if (!mine) {
    // Anyone's jobs: for an administrator, answered as PAPPL answers its
    // administrative operations.
    const http_status_t status = papplClientIsAuthorized(client);
    if (status != HTTP_STATUS_CONTINUE) {
      papplClientRespond(client, status, nullptr, nullptr, 0, 0);
      return true;
    }
  }
  ipp_t* request = papplClientGetRequest(client);
  ipp_attribute_t* ids = ippFindAttribute(request, "job-ids", IPP_TAG_ZERO);
  if (ids && (ippGetValueTag(ids) != IPP_TAG_INTEGER || ippGetGroupTag(ids) != IPP_TAG_OPERATION)) {
    papplClientRespondIPPUnsupported(client, ids);
    return true;
  }
  pappl_printer_t* printer = papplClientGetPrinter(client);
  const std::string user = requester(client);
  const std::vector<JobSeen> jobs = jobsOf(printer);
  std::vector<int> cancel;
  if (!ids) {
    for (const JobSeen& job : jobs)
      if (!job.ended && (!mine || job.owner == user)) cancel.push_back(job.id);
  } else {
    ipp_attribute_t* refused = nullptr;
    for (int i = 0; i < ippGetCount(ids); ++i) {
      const int id = ippGetInteger(ids, i);
      const auto job = std::find_if(jobs.begin(), jobs.end(), [id](const JobSeen& j) { return j.id == id; });
      ipp_t* response = nullptr;
      if (job != jobs.end() && mine && job->owner != user)
        response = papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED, "Job #%d is another user's.", id);
      else if (job == jobs.end() || job->ended)
        response = papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_POSSIBLE, "Job #%d %s.", id,
                                         job == jobs.end() ? "does not exist" : "has ended");
      if (response)
        refuseJobId(response, refused, id);
      else
        cancel.push_back(id);
    }
    if (refused) return true;  // none is cancelled
  }
  for (const int id : cancel) {
    pappl_job_t* job = papplPrinterFindJob(printer, id);
    if (job && papplJobGetState(job) < IPP_JSTATE_CANCELED) papplJobCancel(job);
  }
  papplLogClient(client, PAPPL_LOGLEVEL_INFO, "%s: %d job(s) of %s cancelled.", mine ? "Cancel-My-Jobs" : "Cancel-Jobs",
                 static_cast<int>(cancel.size()), mine ? user.c_str() : "any user");
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  return true;
}

bool answerIdentifyPrinter(pappl_client_t* client) {
  ipp_t* request = papplClientGetRequest(client);
  std::vector<ipp_attribute_t*> ignored;
  for (const char* name : {"identify-actions", "message"})
    if (ipp_attribute_t* attr = ippFindAttribute(request, name, IPP_TAG_ZERO)) ignored.push_back(attr);
  if (ignored.empty()) {
    papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
    return true;
  }
  ipp_t* response = papplClientRespondIPP(client, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED,
                                          "This printer has no means to show or sound anything.");
  for (ipp_attribute_t* attr : ignored) {
    ipp_attribute_t* copy = ippCopyAttribute(response, attr, 0);
    ippSetGroupTag(response, &copy, IPP_TAG_UNSUPPORTED_GROUP);
  }
  return true;
}

}  // namespace

bool answerPrinterOperation(pappl_client_t* client) {
  // Printer operations only: a job's URI or a job-id in the request makes
  // them none of these.
  if (!papplClientGetPrinter(client) || papplClientGetJob(client)) return false;
  switch (papplClientGetOperation(client)) {
    case IPP_OP_CANCEL_MY_JOBS: return answerCancelJobs(client, true);
    case IPP_OP_CANCEL_JOBS: return answerCancelJobs(client, false);
    case IPP_OP_IDENTIFY_PRINTER: return answerIdentifyPrinter(client);
    default: return false;
  }
}
