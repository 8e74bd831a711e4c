// The system's state file, kept whole across crashes. PAPPL 1.3.1 writes it
// in place, so a kill in the middle left it short or empty and the printers
// were gone at the next start. Here each save is written aside, marked
// complete, flushed to disk and renamed over the old one, which stays as
// FILE.bak; a start-up takes the newest complete copy.
#pragma once

#include <string>

#include <pappl/pappl.h>

class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Loads the newest complete copy: the file, else its backup; a file from
  // an earlier version (no mark, written in place) is taken when not empty.
  // Returns the path loaded, or "" when there was nothing to load.
  std::string load(pappl_system_t* system) const;
  // A pappl_save_cb_t's work.
  bool save(pappl_system_t* system) const;

 private:
  std::string path_;
};

// Whether the file ends with the mark of a complete save.
bool stateFileComplete(const std::string& path);

// Loads the system's state from stateFilePath() and makes every later save
// of it a StateFile's (the system's save callback). Once, before the system
// runs.
void useStateFile(pappl_system_t* system);
