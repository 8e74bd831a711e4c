// rasterdump: the dump harness's own entry point, beside the filter.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/rasterdump.h"
#include "tools/rasterdump_capture.h"

namespace {

void usage(FILE* to) {
  const DumpPaths d;
  std::fprintf(to,
               "Usage: rasterdump [RASTER [OUTDIR]]\n"
               "       rasterdump --capture [FILE]\n"
               "       rasterdump --help\n"
               "\n"
               "Runs every page of the CUPS raster file RASTER (8-bit gray) through scaling\n"
               "at 1.5, screening at darkness 0 and JBIG encoding, and dumps each stage:\n"
               "the gray page (ras.pgm), the screened page (ras.pbm) and the page file\n"
               "(test-0001.jbig, test-0002.jbig, ...). The PGM and PBM hold the last page.\n"
               "With OUTDIR the dumps are OUTDIR/ras.pgm, OUTDIR/ras.pbm and\n"
               "OUTDIR/test-%%04d.jbig. The defaults:\n"
               "  RASTER     %s\n"
               "  gray dump  %s\n"
               "  PBM dump   %s\n"
               "  page files %s-%%04d.jbig\n"
               "\n"
               "--capture copies standard input to FILE (default %s),\n"
               "to be dumped later.\n",
               d.raster.c_str(), d.grayDump.c_str(), d.bilevelDump.c_str(), d.pageFilePrefix.c_str(), kCapturePath);
}

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int maint(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--capture") == 0) {
    if (argc > 3) {
      usage(stderr);
      return 2;
    }
    if (argc == 3)
      saveRaster(argv[2]);
    else
      saveRaster();
    return 0;
  }
  if (argc > 3 || (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0')) {
    usage(stderr);
    return 2;
  }
  if (argc == 1) {
    testRaster2JBIG();
  } else if (argc == 2) {
    DumpPaths paths;
    paths.raster = argv[1];
    testRaster2JBIG(paths, stdout, stderr);
  } else {
    // Without this check a mistyped folder only shows as "pgm file create error".
    if (!isDirectory(argv[2])) {
      std::fprintf(stderr, "rasterdump: %s is not a directory\n", argv[2]);
      return 2;
    }
    testRaster2JBIG(DumpPaths::inFolder(argv[1], argv[2]), stdout, stderr);
  }
  return 0;
}

int main(int argc, char** argv) { return maint(argc, argv); }
