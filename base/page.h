// One converted page as it travels to the printer: the values its page header
// is made of and its page file. It is sent as it is with every copy.
#pragma once

#include <string>

struct Page {
  int number = 0;          // from 1 within the job
  std::string pageSize;    // paper size named from the page's own dimensions
  int width = 0;           // pixels of the raster page; the page header pads it to whole bytes
  int height = 0;
  std::string file;        // the complete page file
};
