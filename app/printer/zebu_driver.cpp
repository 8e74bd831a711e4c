#include "app/printer/zebu_driver.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/access/access.h"
#include "app/jobs/app_options.h"
#include "app/jobs/device_link.h"
#include "app/jobs/job_log.h"
#include "app/jobs/printer_data.h"
#include "app/printer/printer_icons.h"
#include "app/jobs/raster_pages.h"
#include "base/job_settings.h"
#include "protocol/printer_status.h"
#include "r2j_device_id.h"

namespace {

// The sizes the printer names in its page header, as PWG media names.
// Sizes without a registered name get self-describing ones: 16K and 32K
// (the 195 x 270 and 135 x 195 mm sheets), A5 fed long edge first, Bank.
const char* const kMedia[] = {
    "iso_a4_210x297mm", "na_letter_8.5x11in", "iso_a5_148x210mm", "om_a5-rotated_210x148mm",
    "iso_a6_105x148mm", "jis_b5_182x257mm",   "jis_b6_128x182mm", "om_16k_195x270mm",
    "om_32k_135x195mm", "custom_bank_85x170mm",
};

// The printer's device, held for one query and given back.
class OpenDevice {
 public:
  explicit OpenDevice(pappl_printer_t* printer) : printer_(printer), device_(papplPrinterOpenDevice(printer)) {}
  ~OpenDevice() {
    if (device_) papplPrinterCloseDevice(printer_);
  }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  pappl_device_t* get() const { return device_; }

 private:
  pappl_printer_t* printer_;
  pappl_device_t* device_;
};

// The printer's one supply: its black toner, whose level the command
// language has no query for (-2: unknown, as printer-supply has it).
void reportToner(pappl_printer_t* printer) {
  if (papplPrinterGetSupplies(printer, 0, nullptr) > 0) return;
  pappl_supply_t toner = {};
  toner.color = PAPPL_SUPPLY_COLOR_BLACK;
  std::snprintf(toner.description, sizeof toner.description, "%s", "Black Toner");
  toner.is_consumed = true;
  toner.level = -2;
  toner.type = PAPPL_SUPPLY_TYPE_TONER;
  papplPrinterSetSupplies(printer, 1, &toner);
}

// The printer's state while it is idle: Status? over the device's back
// channel, shown as printer-state-reasons.
bool queryPrinterStatus(pappl_printer_t* printer) {
  reportToner(printer);
  const char* uri = papplPrinterGetDeviceURI(printer);
  PrinterData* data = printerData(printer);
  if (!hasBackChannel(uri) || !data || !data->worthAsking()) {
    showPrinterState(printer, std::nullopt);  // nothing to ask, or silent lately: taken for ready
    return true;
  }
  LogRoute route(printer);
  OpenDevice device(printer);
  // Busy with a job, or not reachable: the job (or the next one) tells.
  if (!device.get()) return true;
  DeviceLink link(device.get(), nullptr, uri);
  const std::optional<StatusAnswer> answer = printerStatus(link);
  data->noteAnswer(answer.has_value());
  showPrinterState(printer, answer);
  return true;
}

void deletePrinterData(pappl_printer_t*, pappl_pr_driver_data_t* d) {
  delete static_cast<PrinterData*>(d->extension);
  d->extension = nullptr;
}

}  // namespace

bool zebuDriver(pappl_system_t* system, const char* driverName, const char* deviceUri, const char*,
                pappl_pr_driver_data_t* d, ipp_t** attrs, void* context) {
  if (std::strcmp(driverName, kDriverName) != 0 || !context) return false;
  // Every printer, made by Create-Printer, the web form, the add
  // sub-command or the saved state, is set up here.
  if (!deviceAllowed(deviceUri)) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR,
             "Printer on %s refused: a file:// device must lie in the directory named by file-directory.",
             deviceUri ? deviceUri : "");
    return false;
  }
  d->extension = new PrinterData(static_cast<DriverContext*>(context)->spoolDir);
  d->delete_cb = deletePrinterData;

  std::snprintf(d->make_and_model, sizeof d->make_and_model, "%s", kDriverDescription);
  setPrinterIcons(d);
  d->rstartjob_cb = rasterStartJob;
  d->rstartpage_cb = rasterStartPage;
  d->rwriteline_cb = rasterWriteLine;
  d->rendpage_cb = rasterEndPage;
  d->rendjob_cb = rasterEndJob;
  d->status_cb = queryPrinterStatus;
  d->message_cb = printerStateMessage;

  d->ppm = 30;
  d->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE;
  d->orient_default = IPP_ORIENT_PORTRAIT;
  d->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
  d->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  d->content_default = PAPPL_CONTENT_AUTO;
  d->quality_default = IPP_QUALITY_NORMAL;
  d->scaling_default = PAPPL_SCALING_AUTO;
  // The job layer takes 8-bit gray; it screens to one bit itself.
  d->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  d->force_raster_type = PAPPL_PWG_RASTER_TYPE_SGRAY_8;

  d->duplex = PAPPL_DUPLEX_NORMAL;
  d->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
  d->sides_default = PAPPL_SIDES_ONE_SIDED;

  d->num_resolution = 2;
  d->x_resolution[0] = 600;
  d->y_resolution[0] = 600;
  d->x_resolution[1] = 1200;
  d->y_resolution[1] = 600;
  d->x_default = d->y_default = 600;

  // The raster covers the whole sheet, as with the filter; the margins are
  // where applications keep their content (1/6 inch, as on most lasers).
  // None would make clients take every size for borderless.
  d->borderless = false;
  d->left_right = 423;
  d->bottom_top = 423;

  d->num_media = static_cast<int>(sizeof kMedia / sizeof kMedia[0]);
  for (int i = 0; i < d->num_media; ++i) d->media[i] = kMedia[i];
  d->num_source = 1;
  d->source[0] = "auto";
  d->num_type = 0;
  for (const MediaTypeNames& type : kMediaTypeNames) d->type[d->num_type++] = type.ippKeyword;

  pappl_media_col_t& media = d->media_default;
  std::snprintf(media.size_name, sizeof media.size_name, "%s", "iso_a4_210x297mm");
  media.size_width = 21000;
  media.size_length = 29700;
  media.left_margin = media.right_margin = d->left_right;
  media.top_margin = media.bottom_margin = d->bottom_top;
  std::snprintf(media.source, sizeof media.source, "%s", "auto");
  std::snprintf(media.type, sizeof media.type, "%s", ippMediaType(MediaType::Plain));
  d->media_ready[0] = media;

  // Five darkness levels; the printer's setting in the middle one.
  d->darkness_supported = 5;
  d->darkness_default = 0;
  d->darkness_configured = 50;

  d->num_vendor = 2;
  d->vendor[0] = kScreenAttr;
  d->vendor[1] = kScaleAttr;
  ipp_t* a = ippNew();
  ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "zebu-screen-supported", 2, nullptr, kScreens);
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "zebu-screen-default", nullptr, kScreens[0]);
  ippAddRange(a, IPP_TAG_PRINTER, "zebu-scale-supported", kScaleMinPercent, kScaleMaxPercent);
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "zebu-scale-default", 100);
  // What a printer that takes PDF answers of the job extensions it has
  // (PWG 5100.13, 5100.14):
  // no document passwords (0 octets: PAPPL keeps a job's attributes in its
  // spool across restarts, so a password would be written to disk), and no
  // preferred attributes in Validate-Job's answer. No overrides-supported:
  // the printer takes its resolution, media type and sides once per job
  // (its job header), so page overrides cannot be honoured.
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "document-password-supported", 0);
  ippAddBoolean(a, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  // Gray pages with no colour management: the rendering intent is the
  // printer's own choice, "auto", the one value.
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  *attrs = a;
  return true;
}

namespace {

// The make and model of a device ID (MFG/MDL or their long names); empty
// when it names none.
std::pair<std::string, std::string> makeAndModel(const char* deviceId) {
  cups_option_t* pairs = nullptr;
  const int count = papplDeviceParseID(deviceId, &pairs);
  const char* make = cupsGetOption("MANUFACTURER", count, pairs);
  if (!make) make = cupsGetOption("MFG", count, pairs);
  const char* model = cupsGetOption("MODEL", count, pairs);
  if (!model) model = cupsGetOption("MDL", count, pairs);
  std::pair<std::string, std::string> names(make ? make : "", model ? model : "");
  cupsFreeOptions(count, pairs);
  return names;
}

}  // namespace

const char* const kDriverDeviceId = kDeviceId;

const char* zebuAutoAdd(const char*, const char*, const char* deviceId, void*) {
  if (!deviceId) return nullptr;
  const auto [make, model] = makeAndModel(deviceId);
  const auto [ourMake, ourModel] = makeAndModel(kDriverDeviceId);
  // The family's models share the first four characters of the name (LP52…).
  const bool ours = !make.empty() && strcasecmp(make.c_str(), ourMake.c_str()) == 0 && model.size() >= 4 &&
                    strncasecmp(model.c_str(), ourModel.c_str(), 4) == 0;
  return ours ? kDriverName : nullptr;
}
