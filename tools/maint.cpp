// rasterdump: the dump harness's own entry point, beside the filter.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/rasterdump.h"
#include "tools/rasterdump_capture.h"

namespace {

// Help that was asked for goes to stdout and a usage error to stderr, so the caller picks the
// stream. The first four %s come from a default-built DumpPaths, which keeps the printed defaults
// equal to those of a run without arguments.
void usage(FILE* to) {
  const DumpPaths d;
  std::fprintf(to,
               "Usage: rasterdump [RASTER [OUTDIR]]\n"
               "       rasterdump --capture [FILE]\n"
               "       rasterdump --help | --version\n"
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
               "to be dumped later.\n"
               "\n"
               "Exit status: 0 when every page was dumped, 1 when the raster cannot be\n"
               "opened or a page is refused or fails, 2 for a usage error.\n",
               d.raster.c_str(), d.grayDump.c_str(), d.bilevelDump.c_str(), d.pageFilePrefix.c_str(), kCapturePath);
}

// stat follows symbolic links, so a link to a directory passes; a path that cannot be examined
// gives false just like a plain file.
bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Options count only as the first argument. The named ones are tested before the general dash
// check, which would otherwise reject them.
int maint(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("rasterdump %s\n", R2J_VERSION);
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
  // A lone "-" passes as a raster name because its second character is the terminator, while "-x"
  // is a usage error.
  if (argc > 3 || (argc >= 2 && argv[1][0] == '-' && argv[1][1] != '\0')) {
    usage(stderr);
    return 2;
  }
  // With RASTER alone only the input changes and the dumps keep their default places; OUTDIR moves
  // all of them.
  DumpPaths paths;
  if (argc == 2) {
    paths.raster = argv[1];
  } else if (argc == 3) {
    // Without this check a mistyped folder only shows as "pgm file create error".
    if (!isDirectory(argv[2])) {
      std::fprintf(stderr, "rasterdump: %s is not a directory\n", argv[2]);
      return 2;
    }
    paths = DumpPaths::inFolder(argv[1], argv[2]);
  }
  return dumpRaster(paths, stdout, stderr).complete ? 0 : 1;
}

int main(int argc, char** argv) { return maint(argc, argv); }
