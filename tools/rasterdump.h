// The raster dump harness: runs the page pipeline on a stored raster file and
// dumps every stage of every page (gray PGM, screened PBM, JBIG1 page file).
#pragma once

#include <cstdio>
#include <string>

// Where the dump run reads and writes. The defaults are the harness's fixed
// paths; with an output folder the dumps go to DIR/ras.pgm, DIR/ras.pbm and
// DIR/test-%04d.jbig.
struct DumpPaths {
  std::string raster = "/Users/zebu/Desktop/ras.prn";
  std::string grayDump = "/Users/zebu/Desktop/ras.pgm";
  std::string bilevelDump = "/Users/zebu/Desktop/ras.pbm";
  std::string pageFilePrefix = "/Users/zebu/Desktop/test";  // "%s-%04d.jbig"

  static DumpPaths inFolder(const std::string& raster, const std::string& dir);
};

// How a dump run went.
struct DumpOutcome {
  int pages = 0;          // pages dumped
  bool opened = false;    // the raster could be opened
  bool complete = false;  // it was read to its end: no page refused, no failure
};

// The dump run: progress and header lines go to out, refusals and failures to
// err (the imaging steps trace to stderr themselves). A raster that cannot be
// opened gets "rasterdump: cannot open RASTER: reason" on err and nothing on
// out.
DumpOutcome dumpRaster(const DumpPaths& paths, FILE* out, FILE* err);

// The dump run over the fixed paths.
void testRaster2JBIG();

// dumpRaster, counting the pages dumped.
int testRaster2JBIG(const DumpPaths& paths, FILE* out, FILE* err);
