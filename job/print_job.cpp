#include "job/print_job.h"

#include "base/job_settings.h"
#include "base/language.h"
#include "base/log.h"
#include "base/messages.h"
#include "protocol/command_channel.h"
#include "protocol/job_commands.h"
#include "protocol/page_transfer.h"

Outcome PrintJob::beginPage(int width, int height) {
  if (link_.canceled()) return Outcome::Canceled;
  if (!pipeline_.beginPage(pageCount() + 1, width, height)) return failureLogged("A page could not be made");
  return Outcome::Ok;
}

Outcome PrintJob::send(const Page& page) {
  const Outcome outcome = sendOnePage(link_, options_, page);
  if (outcome != Outcome::Ok) return outcome;
  if (onPageSent) onPageSent(page, printerCopies(options_));
  // Without further collated copies a page is sent once: its file goes at
  // once, so a long job needs room for one page, not for all of them.
  if (options_.copies <= 1) files_.remove(page.number);
  return outcome;
}

Outcome PrintJob::endPage(bool warnShort) {
  // A cancel cuts the page's rows short: such a page is never sent.
  if (link_.canceled()) return Outcome::Canceled;
  std::optional<Page> page = pipeline_.endPage(warnShort);
  if (!page) return failureLogged("A page could not be stored");
  pages_.push_back(*page);
  logInfo(options_.appleLanguage, msg::kInfoPageConverted, page->number);
  if (page->number == 1) {
    Outcome opened = startOfJob(link_);
    opened_ = opened == Outcome::Ok;
    if (opened == Outcome::Ok) opened = sendJobHeader(link_, options_);
    if (opened != Outcome::Ok) return opened;
  }
  return send(pages_.back());
}

Outcome PrintJob::finish() {
  logf(msg::kTotalPages, pageCount());
  std::vector<Page> job = pages_;
  if (options_.isDuplex != Sides::OneSided && pageCount() % 2 == 1) {
    // The back of the last sheet: blank, of the last page's size.
    const Page& last = pages_.back();
    std::optional<std::string> file = files_.storeBlank(pageCount() + 1, last.width, last.height);
    if (!file) return failure(msg::kNoBlankPage);
    job.push_back(Page{pageCount() + 1, last.pageSize, last.width, last.height, *file});
    const Outcome outcome = send(job.back());
    if (outcome != Outcome::Ok) return outcome;
  }

  if (options_.collate) {
    for (int copy = 2; copy <= options_.copies; ++copy) {
      logf(msg::kCollateCopy, copy, options_.copies);
      for (const Page& page : job) {
        const Outcome outcome = send(page);
        if (outcome != Outcome::Ok) return outcome;
      }
    }
  }

  files_.removeAll();
  return endOfJob(link_, options_);
}

void PrintJob::cancel() {
  logInfo(options_.appleLanguage, msg::kInfoCancelled);
  sendCmd(link_, "CancelJob?");
}
