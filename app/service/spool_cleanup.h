// What ended jobs leave in the spool directory: page files, page file locks
// and PAPPL's job files (a crash or kill leaves them all). Run once PAPPL has
// loaded its state: the files of the jobs it kept to print (keepJobs, as
// PAPPL names them, "pPPPPPjJJJJJJJJJ") stay, and so do the page files of a
// job whose page file lock is held.
#pragma once

#include <set>
#include <string>

#include <pappl/pappl.h>

// "pPPPPPjJJJJJJJJJ": the start of PAPPL's file names for that job.
std::string jobFilePrefix(int printerId, int jobId);

// Removes the orphans in dir; returns how many went.
int removeSpoolOrphans(const std::string& dir, const std::set<std::string>& keepJobs);

// The jobs PAPPL took up from its state (their jobFilePrefix): their
// documents and attributes stay in the spool.
std::set<std::string> keptJobs(pappl_system_t* system);
