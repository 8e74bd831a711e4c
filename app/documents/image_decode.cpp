#include "app/documents/image_decode.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// Both libraries report a fatal error by a longjmp back to the setjmp in
// readPng / readJpeg. Everything those two functions touch lives in a state
// object owned by their caller, and they hold no local with a destructor
// across a library call, so the jump skips nothing that needed cleaning up.

namespace {

// strerror is not safe while other threads use it.
std::string errnoText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::string tooLarge(const char* kind, unsigned long width, unsigned long height, const DecodeLimits& limits) {
  return std::string("The ") + kind + " image is too large to print: " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels (at most " + std::to_string(limits.maxSide) + " a side and " +
         std::to_string(limits.maxPixels / 1'000'000) + " million pixels in all)";
}

bool withinLimits(unsigned long width, unsigned long height, const DecodeLimits& limits) {
  return width <= static_cast<unsigned long>(limits.maxSide) && height <= static_cast<unsigned long>(limits.maxSide) &&
         static_cast<int64_t>(width) * static_cast<int64_t>(height) <= limits.maxPixels;
}

// Luma weights as JPEG's own YCbCr uses, so a colour PNG and the same
// picture as a JPEG come out alike.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) { return (299 * r + 587 * g + 114 * b + 500) / 1000; }

// ---------------------------------------------------------------- PNG

struct PngState {
  FILE* file = nullptr;
  DecodeLimits limits;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[200] = "";
  std::string refusal;  // ours, not libpng's: the image is well-formed but unwelcome
  std::vector<uint8_t> row;
  GrayImage image;

  ~PngState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void pngError(png_structp png, png_const_charp message) {
  PngState* state = static_cast<PngState*>(png_get_error_ptr(png));
  snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep data, size_t length) {
  PngState* state = static_cast<PngState*>(png_get_io_ptr(png));
  if (fread(data, 1, length, state->file) != length) png_error(png, "the file ends before the image does");
}

// One RGBA row (8 or 16 bits a sample) into gray on white, every step'th
// pixel from first, as an interlaced pass delivers them.
void pngRowToGray(const uint8_t* rgba, bool wide, uint8_t* gray, uint32_t width, uint32_t first, uint32_t step) {
  if (!wide) {
    for (uint32_t x = first; x < width; x += step) {
      const uint8_t* p = rgba + 4 * x;
      const uint32_t a = p[3];
      gray[x] = static_cast<uint8_t>((luma(p[0], p[1], p[2]) * a + 255 * (255 - a) + 127) / 255);
    }
    return;
  }
  for (uint32_t x = first; x < width; x += step) {
    const uint8_t* p = rgba + 8 * x;
    const uint64_t a = (p[6] << 8) | p[7];
    const uint64_t y = luma((p[0] << 8) | p[1], (p[2] << 8) | p[3], (p[4] << 8) | p[5]);
    const uint64_t on_white = (y * a + 65535 * (65535 - a) + 32767) / 65535;
    gray[x] = static_cast<uint8_t>((on_white * 255 + 32767) / 65535);
  }
}

bool readPng(PngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_read_fn(s.png, &s, pngRead);
  // The size is judged below, with a message of our own.
  png_set_user_limits(s.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_cache_max(s.png, 1000);
  png_set_chunk_malloc_max(s.png, 8 * 1024 * 1024);
  png_read_info(s.png, s.info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  if (!withinLimits(width, height, s.limits)) {
    s.refusal = tooLarge("PNG", width, height, s.limits);
    return false;
  }
  png_uint_32 xppm = 0, yppm = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm > 0 && yppm > 0) {
    s.image.xdpi = xppm * 0.0254;
    s.image.ydpi = yppm * 0.0254;
  }

  // Everything becomes RGBA, 8 or 16 bits: palette, low bit depths and
  // tRNS expanded, gray widened, opaque images given an opaque alpha.
  png_set_expand(s.png);
  png_set_gray_to_rgb(s.png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(s.png, s.info, PNG_INFO_tRNS))
    png_set_add_alpha(s.png, 0xffff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const bool wide = png_get_bit_depth(s.png, s.info) == 16;
  if (png_get_channels(s.png, s.info) != 4 || png_get_rowbytes(s.png, s.info) != size_t{width} * (wide ? 8 : 4))
    png_error(s.png, "unexpected pixel layout");

  s.row.resize(png_get_rowbytes(s.png, s.info));
  s.image.width = static_cast<int>(width);
  s.image.height = static_cast<int>(height);
  // Memory is taken as rows arrive, so a small damaged file that claims a
  // large image costs little; interlaced rows arrive everywhere at once.
  if (interlace == PNG_INTERLACE_NONE)
    s.image.pixels.reserve(size_t{width} * height);
  else
    s.image.pixels.assign(size_t{width} * height, 255);
  // With interlace handling libpng wants every row once per pass and
  // fills in only that pass's pixels, so only those are converted.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(s.png, s.row.data(), nullptr);
      if (interlace == PNG_INTERLACE_NONE) s.image.pixels.resize(size_t{y + 1} * width);
      uint8_t* out = s.image.pixels.data() + size_t{y} * width;
      if (interlace == PNG_INTERLACE_NONE)
        pngRowToGray(s.row.data(), wide, out, width, 0, 1);
      else if (PNG_ROW_IN_INTERLACE_PASS(y, pass))
        pngRowToGray(s.row.data(), wide, out, width, PNG_PASS_START_COL(pass), 1u << PNG_PASS_COL_SHIFT(pass));
    }
  }
  // Checks the last image chunk's CRC and that the file is whole.
  png_read_end(s.png, nullptr);
  return true;
}

DecodedImage decodePng(FILE* file, const DecodeLimits& limits) {
  DecodedImage result;
  PngState s;
  s.file = file;
  s.limits = limits;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, pngError, pngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    result.error = "Not enough memory to read the PNG image";
    return result;
  }
  if (readPng(s)) {
    result.image = std::move(s.image);
  } else if (!s.refusal.empty()) {
    result.error = s.refusal;
  } else {
    result.error = std::string("The PNG image is damaged: ") + s.message;
  }
  return result;
}

// ---------------------------------------------------------------- JPEG

struct JpegState {
  FILE* file = nullptr;
  DecodeLimits limits;
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  bool created = false;
  char message[JMSG_LENGTH_MAX] = "";
  std::string refusal;
  std::vector<uint8_t> row;
  GrayImage image;

  ~JpegState() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegState* jpegState(j_common_ptr cinfo) { return static_cast<JpegState*>(cinfo->client_data); }

void jpegErrorExit(j_common_ptr cinfo) {
  JpegState* state = jpegState(cinfo);
  cinfo->err->format_message(cinfo, state->message);
  std::longjmp(state->jump, 1);
}

// libjpeg only warns about data that is cut short or garbled and goes on
// with made-up pixels; those warnings end the decoding here. Harmless ones
// (stray bytes between markers, unknown versions) are let through.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      jpegErrorExit(cinfo);
      break;
    default:
      break;
  }
}

void jpegProgress(j_common_ptr cinfo) {
  JpegState* state = jpegState(cinfo);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > state->limits.maxJpegScans) {
    snprintf(state->message, sizeof state->message, "more than %d scans", state->limits.maxJpegScans);
    std::longjmp(state->jump, 1);
  }
}

// One CMYK row to gray. Adobe's software stores CMYK inverted (0 = full
// ink) and marks such files with its APP14 marker.
void cmykRowToGray(const uint8_t* cmyk, uint8_t* gray, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = cmyk + 4 * x;
    uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // Now each is the paper left uncovered by its ink.
    gray[x] = static_cast<uint8_t>((luma(c * k, m * k, y * k) + 127) / 255);
  }
}

bool readJpeg(JpegState& s) {
  s.cinfo.err = jpeg_std_error(&s.errors);
  s.errors.error_exit = jpegErrorExit;
  s.errors.emit_message = jpegMessage;
  if (setjmp(s.jump)) return false;
  jpeg_create_decompress(&s.cinfo);
  s.created = true;
  s.cinfo.client_data = &s;
  s.progress.progress_monitor = jpegProgress;
  s.cinfo.progress = &s.progress;
  // Several times what the largest image allowed needs (a progressive CMYK
  // image keeps 8 bytes of coefficients a pixel), against odd sampling.
  s.cinfo.mem->max_memory_to_use = static_cast<long>(s.limits.maxPixels * 8 + (64 << 20));
  jpeg_stdio_src(&s.cinfo, s.file);
  jpeg_read_header(&s.cinfo, TRUE);

  const unsigned long width = s.cinfo.image_width, height = s.cinfo.image_height;
  if (!withinLimits(width, height, s.limits)) {
    s.refusal = tooLarge("JPEG", width, height, s.limits);
    return false;
  }
  if (s.cinfo.density_unit == 1 || s.cinfo.density_unit == 2) {
    const double perInch = s.cinfo.density_unit == 1 ? 1.0 : 2.54;
    if (s.cinfo.X_density > 0 && s.cinfo.Y_density > 0) {
      s.image.xdpi = s.cinfo.X_density * perInch;
      s.image.ydpi = s.cinfo.Y_density * perInch;
    }
  }
  bool cmyk = false;
  switch (s.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      s.cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      s.cinfo.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      snprintf(s.message, sizeof s.message, "its colours are stored in a way this printer does not read (%d components)",
               s.cinfo.num_components);
      return false;
  }
  jpeg_start_decompress(&s.cinfo);
  const uint32_t outWidth = s.cinfo.output_width, outHeight = s.cinfo.output_height;
  s.row.resize(size_t{outWidth} * s.cinfo.output_components);
  s.image.width = static_cast<int>(outWidth);
  s.image.height = static_cast<int>(outHeight);
  // Taken as rows arrive, as for PNG.
  s.image.pixels.reserve(size_t{outWidth} * outHeight);
  const bool inverted = s.cinfo.saw_Adobe_marker;
  while (s.cinfo.output_scanline < outHeight) {
    const uint32_t y = s.cinfo.output_scanline;
    s.image.pixels.resize(size_t{y + 1} * outWidth);
    uint8_t* out = s.image.pixels.data() + size_t{y} * outWidth;
    JSAMPROW rows[1] = {cmyk ? s.row.data() : out};
    // A stdio source never suspends; no progress would mean a loop.
    if (jpeg_read_scanlines(&s.cinfo, rows, 1) != 1) {
      snprintf(s.message, sizeof s.message, "no more rows after row %u", y);
      return false;
    }
    if (cmyk) cmykRowToGray(s.row.data(), out, outWidth, inverted);
  }
  jpeg_finish_decompress(&s.cinfo);
  return true;
}

DecodedImage decodeJpeg(FILE* file, const DecodeLimits& limits) {
  DecodedImage result;
  JpegState s;
  s.file = file;
  s.limits = limits;
  if (readJpeg(s)) {
    result.image = std::move(s.image);
  } else if (!s.refusal.empty()) {
    result.error = s.refusal;
  } else {
    result.error = std::string("The JPEG image is damaged: ") + s.message;
  }
  return result;
}

DecodedImage decodeStream(FILE* file, const DecodeLimits& limits) {
  DecodedImage result;
  unsigned char magic[8] = {};
  const size_t got = fread(magic, 1, sizeof magic, file);
  if (got == 0) {
    result.error = "The image file is empty";
    return result;
  }
  rewind(file);
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) return decodePng(file, limits);
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return decodeJpeg(file, limits);
  result.error = "The file is neither a PNG nor a JPEG image";
  return result;
}

}  // namespace

DecodedImage decodeImageFile(const std::string& path, const DecodeLimits& limits) {
  File file(fopen(path.c_str(), "rbe"));
  if (!file) {
    DecodedImage result;
    result.error = "Cannot open the image file: " + errnoText(errno);
    return result;
  }
  return decodeStream(file.get(), limits);
}

DecodedImage decodeImageBytes(const uint8_t* data, size_t size, const DecodeLimits& limits) {
  if (size == 0) {
    DecodedImage result;
    result.error = "The image file is empty";
    return result;
  }
  File file(fmemopen(const_cast<uint8_t*>(data), size, "rb"));
  if (!file) {
    DecodedImage result;
    result.error = "Not enough memory to read the image";
    return result;
  }
  return decodeStream(file.get(), limits);
}
