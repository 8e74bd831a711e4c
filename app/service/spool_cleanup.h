// What a crash or kill leaves in the spool directory: page files, page file
// locks and PAPPL's job files. Nothing lives on from one server to the next
// (PAPPL 1.3.1 keeps no jobs across a restart), so they are removed when the
// server starts; a page file lock still held belongs to a live job and stays.
#pragma once

#include <string>

// Removes the orphans in dir; returns how many went.
int removeSpoolOrphans(const std::string& dir);
