/*
 * Prints a job's document by having a Ghostscript child turn it into raster and sending that
 * raster on page by page. printDocument fixes the resolution, starts the JobRun and only then
 * spawns the child, whose standard output is a pipe that RasterInput reads while printRasterPages
 * prints. The child's exit status is known only after the stream has been read, and it can still
 * turn a good outcome into a failure.
 */
#include "app/document_filter.h"

#include <fcntl.h>
#include <cerrno>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/job_run.h"
#include "job/raster_job.h"

extern char** environ;

namespace {

// The job's print options, owned.
class PrintOptions {
 public:
  // The result may be null, so get() has to be tested before use.
  explicit PrintOptions(pappl_job_t* job) : options_(papplJobCreatePrintOptions(job, 0, false)) {}
  ~PrintOptions() {
    if (options_) papplJobDeletePrintOptions(options_);
  }
  PrintOptions(const PrintOptions&) = delete;
  PrintOptions& operator=(const PrintOptions&) = delete;
  pappl_pr_options_t* get() const { return options_; }

 private:
  pappl_pr_options_t* options_;
};

// A Ghostscript child writing CUPS raster into a pipe; stopped and reaped
// when it goes out of scope.
class Ghostscript {
 public:
  Ghostscript(const char* document, const pappl_pr_options_t& o) {
    const int xdpi = o.printer_resolution[0] > 0 ? o.printer_resolution[0] : 600;
    const int ydpi = o.printer_resolution[1] > 0 ? o.printer_resolution[1] : 600;
    // Media sizes are in hundredths of a millimetre, 2540 to the inch, and Ghostscript wants
    // points, 72 to the inch: an A4 width of 21000 gives 595.28.
    const double widthPt = o.media.size_width * 72.0 / 2540.0, heightPt = o.media.size_length * 72.0 / 2540.0;
    std::vector<std::string> args = {
        "gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sstdout=%stderr", "-sDEVICE=cups",
        "-dcupsColorSpace=18", "-dcupsBitsPerColor=8", "-r" + std::to_string(xdpi) + "x" + std::to_string(ydpi),
        "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPt), "-dDEVICEHEIGHTPOINTS=" + std::to_string(heightPt),
        "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=%stdout", "-f", document};
    // argv points into the strings of args, so args must stay unchanged until the spawn call has
    // returned.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Leaves pid_ and fd_ at -1, which printDocument sees as fd() < 0.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps its standard output while both
    // original pipe ends close when gs starts.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "gs", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the reader would never see end of file after the
    // child exits.
    close(fds[1]);
    if (pid_ > 0) {
      fd_ = fds[0];
    } else {
      close(fds[0]);
    }
  }
  ~Ghostscript() { finish(true); }
  Ghostscript(const Ghostscript&) = delete;
  Ghostscript& operator=(const Ghostscript&) = delete;

  int fd() const { return fd_; }
  // Waits for the child, stopping it first when asked; true when it ended well.
  bool finish(bool stop) {
    if (fd_ >= 0) close(fd_);  // a child still writing gets EPIPE
    fd_ = -1;
    if (pid_ <= 0) return false;
    // The child is reaped only once; a later call, such as the destructor's after an explicit
    // finish, goes by the kept status.
    if (!exited_) {
      if (stop) kill(pid_, SIGTERM);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

}  // namespace

bool printDocument(pappl_job_t* job, pappl_device_t* device, void*) {
  PrintOptions options(job);
  if (!options.get()) return false;
  const char* document = papplJobGetFilename(job);
  if (!document) {
    papplJobSetMessage(job, "The job's document is gone");
    return false;
  }
  // Writes into the options, so the job options and Ghostscript's -r argument below use the same
  // resolution.
  jobResolution(job, options.get()->print_quality, options.get()->printer_resolution);
  const JobIdentity identity{papplJobGetID(job), papplPrinterGetName(papplJobGetPrinter(job)), collateOf(job)};
  JobRun run(job, device, jobOptionsFor(*options.get(), identity, options.get()->printer_resolution[0]));
  if (!run.settle(run.start())) return run.answer();
  // PAPPL counts a raster job's impressions itself, not a filtered one's.
  run.print().onPageSent = [job](const Page&) { papplJobSetImpressionsCompleted(job, 1); };

  Ghostscript gs(document, *options.get());
  if (gs.fd() < 0) return run.settle(failure("ERROR: Cannot start Ghostscript (gs) to render the document\n")) || run.answer();
  Outcome outcome;
  {
    RasterInput raster(gs.fd(), run.cancelWatch());
    outcome = printRasterPages(raster, run.print());
  }
  // The raster reader is gone by now, so its descriptor can be closed. The child is signalled only
  // when printing failed; otherwise it exits by itself.
  const bool rendered = gs.finish(outcome != Outcome::Ok);
  if (outcome == Outcome::Ok && !rendered) {
    const int pages = run.print().pageCount();
    outcome = pages == 0 ? failure("ERROR: Ghostscript could not render the document\n")
                         : failure("ERROR: The document could not be rendered in full: Ghostscript stopped after "
                                   "page %d\n",
                                   pages);
  }
  // Reached with Ok only if Ghostscript also ended well, so a partly rendered document is never
  // finished as a complete one.
  if (outcome == Outcome::Ok) outcome = run.finish();
  return run.settle(outcome) || run.answer();
}
