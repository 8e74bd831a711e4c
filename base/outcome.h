// How a step of a job ended. Only the job's top acts on the last two: it
// tells the printer and the spooler, removes the page files and ends the job.
#pragma once

enum class Outcome {
  Ok,           // go on; after the last step, the job is complete
  Canceled,     // the spooler or a client cancelled, or a page could not be made
  PrinterLost,  // the connection to the printer is gone
};
