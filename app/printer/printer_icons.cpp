#include "app/printer/printer_icons.h"

#include "embedded/kPrinterIcon128.h"
#include "embedded/kPrinterIcon48.h"
#include "embedded/kPrinterIcon512.h"

void setPrinterIcons(pappl_pr_driver_data_t* data) {
  const struct {
    const unsigned char* png;
    size_t size;
  } kIcons[3] = {{kPrinterIcon48, kPrinterIcon48_SIZE},
                 {kPrinterIcon128, kPrinterIcon128_SIZE},
                 {kPrinterIcon512, kPrinterIcon512_SIZE}};
  for (int i = 0; i < 3; ++i) {
    data->icons[i].filename[0] = '\0';
    data->icons[i].data = kIcons[i].png;
    data->icons[i].datalen = kIcons[i].size;
  }
}

void setWebIcons(pappl_system_t* system) {
  papplSystemAddResourceData(system, "/navicon.png", "image/png", kPrinterIcon48, kPrinterIcon48_SIZE);
  papplSystemAddResourceData(system, "/favicon.png", "image/png", kPrinterIcon48, kPrinterIcon48_SIZE);
}
