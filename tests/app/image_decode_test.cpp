// The printer application's own image reading: PNG and JPEG files made here
// with libpng and libjpeg (ordinary, damaged and hostile ones) decoded to
// gray, and the decoded image laid on a page row by row.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/documents/image_decode.h"
#include "app/documents/image_place.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ------------------------------------------------------------ making files

struct PngShape {
  // The samples list has to hold width x height x channels entries, row after row with a pixel's
  // channels together: makePng indexes it by that formula and checks no length.
  int width = 1, height = 1;
  int colorType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  bool interlaced = false;
  // Samples as the file stores them, one entry per sample (16-bit ones too).
  std::vector<int> samples;
  // Needed for the palette colour type, where each sample is an index into this list.
  std::vector<png_color> palette;
  // One alpha per palette entry, in order. PNG lets the list be shorter than the palette, and the
  // entries beyond it count as opaque.
  std::vector<uint8_t> paletteAlpha;
  // 0 leaves the pHYs chunk out, so the file states no resolution.
  uint32_t pixelsPerMeter = 0;
};

// libpng calls this as it produces output, in pieces and in file order. The io pointer is the
// Bytes that makePng registers with png_set_write_fn, so the pieces add up to the whole file.
void appendTo(png_structp png, png_bytep data, size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A palette pixel falls under the default: its index is one sample, whatever colour it stands for.
int channelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Builds the file in memory. No error callbacks and no setjmp point are given, so a shape libpng
// rejects ends the test process; bad files are made by damaging a good one afterwards, with cut or
// withPngSize.
Bytes makePng(const PngShape& shape) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendTo, nullptr);
  png_set_IHDR(png, info, shape.width, shape.height, shape.bitDepth, shape.colorType,
               shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette, transparency and resolution must be set before png_write_info, which writes out the
  // chunks that stand ahead of the image data.
  if (!shape.palette.empty()) png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
  if (!shape.paletteAlpha.empty())
    png_set_tRNS(png, info, shape.paletteAlpha.data(), static_cast<int>(shape.paletteAlpha.size()), nullptr);
  if (shape.pixelsPerMeter)
    png_set_pHYs(png, info, shape.pixelsPerMeter, shape.pixelsPerMeter, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Pack the samples as the file holds them.
  const int channels = channelsOf(shape.colorType);
  std::vector<Bytes> rows(shape.height);
  for (int y = 0; y < shape.height; ++y) {
    Bytes& row = rows[y];
    // Rounded up to whole bytes, as each PNG row starts on a byte: 4 gray samples of 2 bits are 8
    // bits, (8 + 7) / 8 = 1 byte. The zero fill matters because samples under 8 bits are ORed in.
    row.assign((static_cast<size_t>(shape.width) * channels * shape.bitDepth + 7) / 8, 0);
    for (int i = 0; i < shape.width * channels; ++i) {
      const int v = shape.samples[static_cast<size_t>(y) * shape.width * channels + i];
      // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
      if (shape.bitDepth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else if (shape.bitDepth == 8) {
        row[i] = static_cast<uint8_t>(v);
      } else {
        // The leftmost sample takes the highest bits. At 2 bits there are 4 to a byte with shifts
        // 6, 4, 2, 0, so samples 0, 1, 2, 3 pack to 0x1B.
        const int perByte = 8 / shape.bitDepth, shift = 8 - shape.bitDepth * (i % perByte + 1);
        row[i / perByte] |= static_cast<uint8_t>(v << shift);
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  // Lets libpng pick each Adam7 pass's pixels out of the full rows by itself; an image that is not
  // interlaced takes a single pass.
  png_set_interlace_handling(png);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegShape {
  int width = 1, height = 1;
  int components = 1;  // 1 gray, 3 RGB, 4 CMYK
  // Interleaved by pixel, rows from the top, width x height x components bytes. makeJpeg hands
  // libjpeg pointers straight into it, so it must not be shorter.
  std::vector<uint8_t> samples;
  bool adobeMarker = true;  // libjpeg writes one for CMYK unless told not to
  bool progressive = false;
  // 0 keeps libjpeg's default density, which has no unit and so gives no resolution.
  int dpi = 0;
};

// Compresses into memory at quality 100. The order of the settings counts: jpeg_set_defaults reads
// the input colour space and resets the other parameters, so each later choice has to follow it.
// The standard error manager exits the process on an error.
Bytes makeJpeg(const JpegShape& shape) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = shape.width;
  cinfo.image_height = shape.height;
  cinfo.input_components = shape.components;
  cinfo.in_color_space = shape.components == 1 ? JCS_GRAYSCALE : shape.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // jpeg_set_colorspace turns the Adobe marker on for CMYK, so the shape's own choice has to be
  // stored after it.
  if (shape.components == 4) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = shape.adobeMarker;
  }
  // No chroma subsampling: the flat test blocks keep their own colours.
  for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  // The scan script depends on the number of components and the colour space, so both must be
  // final here. The frame header then carries marker 0xC2 instead of 0xC0, and withJpegSize looks
  // for either.
  if (shape.progressive) jpeg_simple_progression(&cinfo);
  // Unit 1 is dots per inch. The density travels in the JFIF header, which libjpeg writes for gray
  // and YCbCr files but not for CMYK ones.
  if (shape.dpi) {
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(shape.dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the source
  // row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(shape.samples.data() +
                                        static_cast<size_t>(cinfo.next_scanline) * shape.width * shape.components);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Buffer and size are final only after jpeg_finish_compress, since the memory destination may
  // move to a larger block as it grows. The block comes from malloc and belongs to the caller,
  // hence the copy and the free.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  free(buffer);
  return out;
}

// The CRC that PNG keeps for each chunk, computed bit by bit without a table. 0u - (crc & 1) is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch.
uint32_t crc32Of(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void putBig32(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24), at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8), at[3] = static_cast<uint8_t>(v);
}

// The PNG with its IHDR saying width x height, CRC made right again.
Bytes withPngSize(Bytes png, uint32_t width, uint32_t height) {
  // IHDR comes first in a PNG: 8 signature bytes, 4 of length and 4 of type put the width at 16
  // and the height at 20. The CRC at 29 covers type and data, 4 + 13 = 17 bytes from 12. Left
  // stale, it would have the file refused for its CRC before its size mattered.
  putBig32(&png[16], width);
  putBig32(&png[20], height);
  putBig32(&png[29], crc32Of(&png[12], 17));
  return png;
}

// Offset of the first chunk of that type.
size_t pngChunk(const Bytes& png, const char* type) {
  // Starts after the signature and steps over length, type and CRC (12 bytes) plus the data. A
  // result of 0 means not found, which no chunk can have as its offset because the first stands at
  // 8.
  for (size_t at = 8; at + 8 <= png.size();) {
    const uint32_t length = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  return 0;
}

// The JPEG with its frame header saying width x height.
Bytes withJpegSize(Bytes jpeg, uint16_t width, uint16_t height) {
  // Searches for the marker byte by byte from just after the start-of-image marker, without
  // parsing segments. After the marker come 2 length bytes and 1 of precision, then the height at
  // +5 and the width at +7, in that order. The loop bound keeps at + 8 inside the file.
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
      jpeg[at + 5] = static_cast<uint8_t>(height >> 8), jpeg[at + 6] = static_cast<uint8_t>(height);
      jpeg[at + 7] = static_cast<uint8_t>(width >> 8), jpeg[at + 8] = static_cast<uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// Works on its own copy, so one good file can serve several damaged cases. A length beyond the end
// leaves the bytes as they are.
Bytes cut(Bytes bytes, size_t length) {
  bytes.resize(std::min(length, bytes.size()));
  return bytes;
}

// Noise compresses badly, so a cut lands inside the image data.
std::vector<int> noise(size_t count, int max, unsigned seed = 1) {
  // A linear congruential generator on wrapping unsigned arithmetic: the same seed gives the same
  // samples on each run. The upper bits are used because the low ones of such a generator repeat
  // quickly. Values run from 0 to max inclusive.
  std::vector<int> v(count);
  for (int& s : v) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int>((seed >> 16) % (max + 1u));
  }
  return v;
}

// ------------------------------------------------------------ decoding

class TempFile {
 public:
  // mkstemp fills in the X's of the name in place, so the path is copied after the call. The file
  // is complete and closed once the constructor returns, and it exists as long as the object does.
  explicit TempFile(const Bytes& bytes) {
    char name[] = "/tmp/image_decode_test_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Decodes the bytes from a file, with a bound on the wait: a decoder
// stuck in a loop fails the test rather than hanging it.
DecodedImage decodeWithin(const Bytes& bytes) {
  // The task is shared between this function and the detached thread, and the path is captured by
  // value, so neither depends on the other's locals. A future from std::async would not do, as its
  // destructor waits for the task. On a timeout the whole process ends at once, since the stuck
  // thread cannot be stopped.
  TempFile file(bytes);
  auto task = std::make_shared<std::packaged_task<DecodedImage()>>([path = file.path()] { return decodeImageFile(path); });
  std::future<DecodedImage> result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "decoding did not stop within 60 s\n");
    std::_Exit(1);
  }
  return result.get();
}

// The weights add up to 1, so equal r, g and b give that same value back.
double lumaOf(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }
// Alpha runs from 0 to 1: 0 gives white whatever the gray, and black at 64 / 255 gives 191.
double onWhite(double gray, double alpha) { return gray * alpha + 255 * (1 - alpha); }

// The cases below fill this by position, so the order of the fields matters. Those left out keep
// their defaults: a tolerance of one gray level for rounding, and a dpi of 0 for a file that
// states no resolution.
struct DecodeCase {
  const char* name;
  Bytes file;
  // Empty for a file that must decode.
  std::string errorHas;
  int width = 0, height = 0;
  std::vector<double> expected;  // every pixel, or empty to check size only
  double tolerance = 1;
  double dpi = 0;
};

// Size and pixels stay unset, because the test looks no further than the message and the empty
// pixel list when errorHas is filled.
DecodeCase fails(const char* name, Bytes file, std::string errorHas) {
  DecodeCase c;
  c.name = name, c.file = std::move(file), c.errorHas = std::move(errorHas);
  return c;
}

std::vector<DecodeCase> decodeCases() {
  std::vector<DecodeCase> cases;
  {
    // Gray levels 0..3 at 2 bits, through the expansion to 8.
    PngShape s;
    // Level v of 0..3 must become v * 255 / 3, hence steps of 85.
    s.width = 4, s.bitDepth = 2, s.samples = {0, 1, 2, 3};
    cases.push_back({"two-bit gray PNG", makePng(s), "", 4, 1, {0, 85, 170, 255}, 0});
  }
  {
    // Palette with transparency: red half covered, green, blue, a clear entry.
    PngShape s;
    s.width = 2, s.height = 2, s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
    s.paletteAlpha = {128, 255, 255, 0};
    // The first pixel is red, luma 76.2, at alpha 128 / 255: about 38.3 + 127 = 165.3. The last is
    // black but fully clear, so it must come out as 255.
    s.samples = {0, 1, 2, 3};
    cases.push_back({"palette PNG with transparency", makePng(s), "", 2, 2,
                     {onWhite(lumaOf(255, 0, 0), 128 / 255.0), lumaOf(0, 255, 0), lumaOf(0, 0, 255), 255}});
  }
  {
    PngShape s;
    // Dividing by 257 maps 0xFFFF to exactly 255; 0x8000 gives 127.5 and 0x1234 about 18.1. The
    // tolerance of 1 accepts rounding as well as dropping the low byte.
    s.width = 4, s.bitDepth = 16, s.samples = {0, 0x8000, 0xFFFF, 0x1234};
    cases.push_back({"16-bit gray PNG", makePng(s), "", 4, 1, {0, 0x8000 / 257.0, 255, 0x1234 / 257.0}});
  }
  {
    // 16-bit RGBA: opaque orange, half-covered black, fully clear black.
    PngShape s;
    s.width = 3, s.bitDepth = 16, s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.samples = {0xFFFF, 0x8000, 0, 0xFFFF, 0, 0, 0, 0x8000, 0, 0, 0, 0};
    cases.push_back({"16-bit RGBA PNG", makePng(s), "", 3, 1,
                     {lumaOf(255, 0x8000 / 257.0, 0), onWhite(0, 0x8000 / 65535.0), 255}});
  }
  {
    PngShape s;
    s.width = 3, s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    s.samples = {0, 0, 0, 255, 0, 0, 0, 64, 40, 80, 120, 200};
    cases.push_back({"alpha PNG composited on white", makePng(s), "", 3, 1,
                     {0, onWhite(0, 64 / 255.0), onWhite(lumaOf(40, 80, 120), 200 / 255.0)}});
  }
  {
    PngShape s;
    s.width = 2, s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA, s.samples = {100, 255, 100, 0};
    // 11811 pixels per metre x 0.0254 = 299.9994 dpi, the value expected below.
    s.pixelsPerMeter = 11811;  // 300 dpi
    DecodeCase c{"gray and alpha PNG with its resolution", makePng(s), "", 2, 1, {100, 255}};
    c.dpi = 299.9994;
    cases.push_back(c);
  }
  {
    // Adam7 needs each pass's pixels put back in their places.
    PngShape s;
    // Neither side is a multiple of Adam7's 8-pixel cell, so the passes end in incomplete cells,
    // and noise makes a misplaced pixel show.
    s.width = 13, s.height = 11, s.colorType = PNG_COLOR_TYPE_RGB, s.interlaced = true;
    s.samples = noise(13 * 11 * 3, 255, 7);
    std::vector<double> expected;
    for (size_t i = 0; i < s.samples.size(); i += 3)
      expected.push_back(lumaOf(s.samples[i], s.samples[i + 1], s.samples[i + 2]));
    cases.push_back({"interlaced RGB PNG", makePng(s), "", 13, 11, expected});
  }
  Bytes bigPng;
  {
    PngShape s;
    s.width = 64, s.height = 64, s.samples = noise(64 * 64, 255);
    bigPng = makePng(s);
  }
  // The image data starts at byte 41, after the signature, the 25-byte IHDR and the 8-byte IDAT
  // head, so this cut leaves 111 bytes of it.
  cases.push_back(fails("PNG cut at 152 bytes", cut(bigPng, 152), "The PNG image is damaged: the file ends before"));
  // The 12 bytes taken off are the IEND chunk. The pixels are all there, yet the file must still
  // be refused.
  cases.push_back(fails("PNG without its last chunk", cut(bigPng, bigPng.size() - 12), "damaged"));
  {
    Bytes bad = bigPng;
    const size_t idat = pngChunk(bad, "IDAT");
    const uint32_t length = (bad[idat] << 24) | (bad[idat + 1] << 16) | (bad[idat + 2] << 8) | bad[idat + 3];
    bad[idat + 8 + length] ^= 0x55;  // its CRC, the data intact
    cases.push_back(fails("PNG with a bad CRC", bad, "CRC"));
  }
  cases.push_back(fails("empty file", {}, "empty"));
  cases.push_back(fails("text file", Bytes{'h', 'e', 'l', 'l', 'o', '\n', '\n', '\n', '\n'}, "neither a PNG nor a JPEG"));
  // Enough to be recognised as a PNG, so the message must be about damage and not about an unknown
  // format.
  cases.push_back(fails("PNG signature alone", cut(bigPng, 8), "damaged"));
  cases.push_back(fails("PNG of width 0", withPngSize(bigPng, 0, 64), "damaged"));
  // The product, 10 000 000 000 pixels, does not fit in 32 bits, so a check done in that width
  // could let it through.
  cases.push_back(fails("PNG declaring 100000 x 100000", withPngSize(bigPng, 100000, 100000),
                   "too large to print: 100000 x 100000 pixels"));
  // Only 20001 pixels in all, so it is the length of the side that gets this one refused. The next
  // case is the reverse: each side is shorter than 20001, and the pixel count is what is too
  // large.
  cases.push_back(fails("PNG one pixel wider than allowed", withPngSize(bigPng, 20001, 1), "too large"));
  cases.push_back(fails("PNG of 108 million pixels", withPngSize(bigPng, 12000, 9000), "too large"));

  {
    // A gradient from 0 to exactly 255 at x = 15999. With no expected pixels given, only the size
    // and the missing resolution are checked.
    JpegShape s;
    s.width = 16000, s.height = 1, s.samples.resize(16000);
    for (int x = 0; x < 16000; ++x) s.samples[x] = static_cast<uint8_t>(x * 255 / 15999);
    cases.push_back({"JPEG of 16000 x 1", makeJpeg(s), "", 16000, 1, {}});
  }
  // Flat 8x8 blocks decode to their colours almost exactly at quality 100.
  auto flat = [](int components, std::vector<std::vector<uint8_t>> colours) {
    JpegShape s;
    s.width = 8 * static_cast<int>(colours.size()), s.height = 8, s.components = components;
    for (int y = 0; y < 8; ++y)
      for (auto& c : colours)
        for (int x = 0; x < 8; ++x) s.samples.insert(s.samples.end(), c.begin(), c.end());
    return s;
  };
  // The counterpart of flat: each gray value is repeated 8 times across and the row 8 times down,
  // so the expected list lines up with the blocks pixel by pixel.
  auto every8 = [](std::vector<double> v) {
    std::vector<double> row;
    for (double x : v) row.insert(row.end(), 8, x);
    std::vector<double> all;
    for (int y = 0; y < 8; ++y) all.insert(all.end(), row.begin(), row.end());
    return all;
  };
  {
    JpegShape s = flat(1, {{0}, {90}, {255}});
    s.dpi = 300;
    DecodeCase c{"gray JPEG with its resolution", makeJpeg(s), "", 24, 8, every8({0, 90, 255}), 2};
    c.dpi = 300;
    cases.push_back(c);
  }
  cases.push_back({"colour JPEG", makeJpeg(flat(3, {{255, 0, 0}, {20, 200, 60}, {250, 250, 250}})), "", 24, 8,
                   every8({lumaOf(255, 0, 0), lumaOf(20, 200, 60), 250}), 3});
  // CMYK as inks (no Adobe marker), and inverted as Adobe's software writes it.
  cases.push_back({"CMYK JPEG", [&] {
                     // White, black, cyan and half black. Full cyan leaves RGB 0, 255, 255, luma
                     // about 178.8; a black ink of 128 leaves 255 - 128 = 127.
                     JpegShape s = flat(4, {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 0, 0, 0}, {0, 0, 0, 128}});
                     s.adobeMarker = false;
                     return makeJpeg(s);
                   }(),
                   "", 32, 8, every8({255, 0, lumaOf(0, 255, 255), 127}), 3});
  cases.push_back({"Adobe inverted CMYK JPEG",
                   makeJpeg(flat(4, {{255, 255, 255, 255}, {255, 255, 255, 0}, {0, 255, 255, 255}, {255, 255, 255, 127}})),
                   "", 32, 8, every8({255, 0, lumaOf(0, 255, 255), 127}), 3});
  Bytes photo;
  {
    JpegShape s;
    s.width = 96, s.height = 96, s.components = 3, s.samples = Bytes(96 * 96 * 3);
    const std::vector<int> n = noise(s.samples.size(), 255, 3);
    std::copy(n.begin(), n.end(), s.samples.begin());
    photo = makeJpeg(s);
    s.progressive = true;
    // s is the same noise picture as photo, now progressive. Photo was made before the switch, so
    // the cases after this one use the baseline file.
    cases.push_back(fails("progressive JPEG cut in half", cut(makeJpeg(s), makeJpeg(s).size() / 2), "The JPEG image is damaged"));
  }
  cases.push_back(fails("JPEG cut in half", cut(photo, photo.size() / 2), "The JPEG image is damaged: Premature end"));
  cases.push_back(fails("JPEG cut after its headers", cut(photo, 700), "damaged"));
  cases.push_back(fails("JPEG declaring 60000 x 60000", withJpegSize(photo, 60000, 60000),
                   "too large to print: 60000 x 60000"));
  cases.push_back(fails("JPEG of width 0", withJpegSize(photo, 0, 96), "damaged"));
  return cases;
}

TEST(ImageDecode, OrdinaryFilesDecodeAndHostileOnesFailWithAMessage) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    const DecodedImage d = decodeWithin(c.file);
    if (!c.errorHas.empty()) {
      // The message only has to contain the expected words. A failed decode must also leave no
      // pixels behind, not even the rows read before the damage.
      EXPECT_NE(d.error.find(c.errorHas), std::string::npos) << d.error;
      EXPECT_TRUE(d.image.pixels.empty());
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.image.width, c.width);
    EXPECT_EQ(d.image.height, c.height);
    ASSERT_EQ(d.image.pixels.size(), static_cast<size_t>(c.width) * c.height);
    size_t wrong = 0, first = 0;
    // Counts the pixels out of tolerance and remembers the first, so a bad case reports one
    // failure instead of thousands. The !wrong++ is reached only for a bad pixel and is true only
    // at the first.
    for (size_t i = 0; i < c.expected.size(); ++i)
      if (std::abs(d.image.pixels[i] - c.expected[i]) > c.tolerance && !wrong++) first = i;
    EXPECT_EQ(wrong, 0u) << "first at pixel " << first << ": " << int(d.image.pixels[first]) << " for "
                         << c.expected[first];
    EXPECT_NEAR(d.image.xdpi, c.dpi, 0.01);
    EXPECT_NEAR(d.image.ydpi, c.dpi, 0.01);
  }
}

TEST(ImageDecode, MemoryAndFileGiveTheSameImage) {
  PngShape s;
  s.width = 13, s.height = 11, s.colorType = PNG_COLOR_TYPE_RGB, s.samples = noise(13 * 11 * 3, 255, 5);
  const Bytes png = makePng(s);
  const DecodedImage fromMemory = decodeImageBytes(png.data(), png.size());
  const DecodedImage fromFile = decodeWithin(png);
  ASSERT_TRUE(fromMemory.ok()) << fromMemory.error;
  EXPECT_EQ(fromMemory.image.pixels, fromFile.image.pixels);
  // Interlacing changes the file, not the picture.
  s.interlaced = true;
  const Bytes adam7 = makePng(s);
  EXPECT_EQ(decodeImageBytes(adam7.data(), adam7.size()).image.pixels, fromFile.image.pixels);
  // The pointer is valid and only the length is 0: that must read as an empty file.
  EXPECT_NE(decodeImageBytes(png.data(), 0).error.find("empty"), std::string::npos);
  EXPECT_NE(decodeImageFile("/nonexistent/image.png").error.find("Cannot open"), std::string::npos);
}

TEST(ImageDecode, LimitsAreTheCallersToChoose) {
  PngShape s;
  s.width = 30, s.height = 20, s.samples = noise(600, 255);
  const Bytes png = makePng(s);
  DecodeLimits limits;
  // 30 x 20 is 600 pixels: a limit of 599 refuses the image and 600 accepts it, so the bound is
  // inclusive. The side limit of 29 is then tried with the pixel limit still at 600, so only the
  // width of 30 can be the reason.
  limits.maxPixels = 599;
  EXPECT_NE(decodeImageBytes(png.data(), png.size(), limits).error.find("too large"), std::string::npos);
  limits.maxPixels = 600;
  EXPECT_TRUE(decodeImageBytes(png.data(), png.size(), limits).ok());
  limits.maxSide = 29;
  EXPECT_FALSE(decodeImageBytes(png.data(), png.size(), limits).ok());
}

TEST(ImageDecode, SeveralThreadsDecodeAtOnce) {
  PngShape s;
  s.width = 200, s.height = 150, s.colorType = PNG_COLOR_TYPE_RGB, s.samples = noise(200 * 150 * 3, 255, 9);
  const Bytes png = makePng(s);
  const Bytes damaged = cut(png, png.size() / 2);
  const std::vector<uint8_t> reference = decodeImageBytes(png.data(), png.size()).image.pixels;
  std::vector<std::thread> threads;
  // One slot for each thread, sized before they start, so the threads write to separate ints
  // without a lock. Each round adds 1 for a right image and 1 for a refused damaged one, hence 20
  // after ten rounds. Failing decodes run beside good ones to show that an error in one thread
  // leaves the others alone.
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        good[t] += decodeImageBytes(png.data(), png.size()).image.pixels == reference;
        good[t] += !decodeImageBytes(damaged.data(), damaged.size()).ok();
      }
    });
  for (std::thread& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 20);
}

// ------------------------------------------------------------ placement

GrayImage imageOf(int width, int height, std::function<uint8_t(int, int)> pixel, double dpi = 0) {
  // Pixels are stored row by row from the top, one byte each. The default dpi of 0 stands for an
  // image without a resolution.
  GrayImage image;
  image.width = width, image.height = height, image.xdpi = image.ydpi = dpi;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.pixels.push_back(pixel(x, y));
  return image;
}

// The whole page, rendered row by row.
std::vector<Bytes> render(PlacedImage& placed) {
  // The rows start out as 0, which is black, so a pixel that row() leaves unwritten is caught by
  // the checks for white.
  std::vector<Bytes> page(placed.height(), Bytes(placed.width()));
  for (int y = 0; y < placed.height(); ++y) placed.row(y, page[y].data());
  return page;
}

// Every pixel outside the rectangle is white.
void expectWhiteOutside(const std::vector<Bytes>& page, int x0, int y0, int x1, int y1) {
  // The right and bottom edges are exclusive. The rectangle 0, 0, 0, 0 therefore covers nothing
  // and demands a page that is white throughout.
  for (int y = 0; y < static_cast<int>(page.size()); ++y)
    for (int x = 0; x < static_cast<int>(page[y].size()); ++x)
      if (x < x0 || x >= x1 || y < y0 || y >= y1) {
        ASSERT_EQ(page[y][x], 255) << "at " << x << "," << y;
      }
}

PageFrame frame(int width, int height, double xdpi, double ydpi, int margin) {
  return {width, height, xdpi, ydpi, margin, margin, margin, margin};
}

TEST(ImagePlace, FitKeepsTheAspectAndCentresInThePrintableArea) {
  struct Case {
    const char* name;
    int imageWidth, imageHeight;
    PageFrame page;
    ImageBox box;
  };
  // The first case scales by min(1000 / 200, 800 / 100) = 5 to 1000 x 500 and centres it at y =
  // (800 - 500) / 2 = 150. With margins of 50 the room is 900 x 700, the scale 4.5 and y = 50 +
  // (700 - 450) / 2 = 175. The 16000 x 1 strip would be 0.06 rows high and is held at 1.
  const Case cases[] = {
      {"wide image on a page", 200, 100, frame(1000, 800, 100, 100, 0), {0, 150, 1000, 500}},
      {"tall image on a page", 100, 200, frame(1000, 800, 100, 100, 0), {300, 0, 400, 800}},
      {"margins shrink the room", 200, 100, frame(1000, 800, 100, 100, 50), {50, 175, 900, 450}},
      // 1200 x 600 dpi: a square image is twice as many pixels across as down.
      {"square image at 1200 x 600 dpi", 10, 10, frame(2400, 600, 1200, 600, 0), {600, 0, 1200, 600}},
      {"16000 x 1 keeps one row", 16000, 1, frame(1000, 800, 100, 100, 10), {10, 399, 980, 1}},
      {"1 x 16000 keeps one column", 1, 16000, frame(1000, 800, 100, 100, 10), {499, 10, 1, 780}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageBox b = placeImage(c.imageWidth, c.imageHeight, 0, 0, c.page, ImageScaling::Fit);
    EXPECT_EQ(b.x, c.box.x);
    EXPECT_EQ(b.y, c.box.y);
    EXPECT_EQ(b.width, c.box.width);
    EXPECT_EQ(b.height, c.box.height);
  }
}

TEST(ImagePlace, ScalingModesFollowIppPrintScaling) {
  // 300 x 150 pixels at 300 dpi: 1 x 0.5 in; the page 5 x 4 in at 600 dpi.
  const PageFrame page = frame(3000, 2400, 600, 600, 60);
  // Without margins, Auto fills the page with a large image; with them it fits the image inside.
  const PageFrame borderless = frame(3000, 2400, 600, 600, 0);
  struct Case {
    const char* name;
    int width, height;
    double dpi;
    const PageFrame& page;
    ImageScaling scaling;
    ImageBox box;
  };
  // At its own size the small image is 600 x 300, centred at 1200, 1050. Fit scales to the
  // printable 2880 x 2280 by min(9.6, 15.2) = 9.6. Fill measures against the whole page and takes
  // the larger factor, max(10, 16) = 16: 4800 x 2400, at x = (3000 - 4800) / 2 = -900. A negative
  // position means the image is cut on that side.
  const Case cases[] = {
      {"auto-fit keeps a small image's size", 300, 150, 300, page, ImageScaling::AutoFit, {1200, 1050, 600, 300}},
      {"auto keeps a small image's size", 300, 150, 300, page, ImageScaling::Auto, {1200, 1050, 600, 300}},
      {"fit enlarges a small image", 300, 150, 300, page, ImageScaling::Fit, {60, 480, 2880, 1440}},
      {"none keeps its size", 300, 150, 300, page, ImageScaling::None, {1200, 1050, 600, 300}},
      {"auto-fit shrinks a large one", 3000, 1500, 300, page, ImageScaling::AutoFit, {60, 480, 2880, 1440}},
      {"auto fills a borderless page", 3000, 1500, 300, borderless, ImageScaling::Auto, {-900, 0, 4800, 2400}},
      {"fill covers the page", 300, 150, 300, page, ImageScaling::Fill, {-900, 0, 4800, 2400}},
      {"none cuts a large one", 3000, 1500, 300, page, ImageScaling::None, {-1500, -300, 6000, 3000}},
      {"no resolution: auto-fit fits", 300, 150, 0, page, ImageScaling::AutoFit, {60, 480, 2880, 1440}},
      {"no resolution: none fits", 300, 150, 0, page, ImageScaling::None, {60, 480, 2880, 1440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageBox b = placeImage(c.width, c.height, c.dpi, c.dpi, c.page, c.scaling);
    EXPECT_EQ(b.x, c.box.x);
    EXPECT_EQ(b.y, c.box.y);
    EXPECT_EQ(b.width, c.box.width);
    EXPECT_EQ(b.height, c.box.height);
  }
}

TEST(ImagePlace, NothingToPlaceGivesAnEmptyBoxAndAWhitePage) {
  // Three ways to have nothing to place: an image without width, margins of 50 + 50 that use up a
  // page of 100, and a page without a resolution.
  EXPECT_EQ(placeImage(0, 10, 0, 0, frame(100, 100, 100, 100, 0), ImageScaling::Fit).width, 0);
  EXPECT_EQ(placeImage(10, 10, 0, 0, frame(100, 100, 100, 100, 50), ImageScaling::Fit).width, 0);
  EXPECT_EQ(placeImage(10, 10, 0, 0, frame(100, 100, 0, 0, 0), ImageScaling::Fit).width, 0);
  PlacedImage placed(GrayImage{}, frame(40, 30, 100, 100, 0), ImageScaling::Fit);
  expectWhiteOutside(render(placed), 0, 0, 0, 0);
  // Margins wider than the page.
  PlacedImage squeezed(imageOf(4, 4, [](int, int) { return 0; }), frame(40, 30, 100, 100, 20), ImageScaling::Fit);
  expectWhiteOutside(render(squeezed), 0, 0, 0, 0);
}

TEST(ImagePlace, ABlackImageFillsItsBoxAndTheRestIsWhite) {
  struct Case {
    const char* name;
    int width, height;
  };
  const Case cases[] = {{"one pixel", 1, 1}, {"16000 x 1", 16000, 1}, {"1 x 16000", 1, 16000}, {"3 x 2", 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedImage placed(imageOf(c.width, c.height, [](int, int) { return 0; }), frame(300, 200, 100, 50, 7),
                       ImageScaling::Fit);
    const ImageBox b = placed.box();
    const std::vector<Bytes> page = render(placed);
    expectWhiteOutside(page, b.x, b.y, b.x + b.width, b.y + b.height);
    // Black has to reach right up to the edges of the box: blending with the white around it would
    // fail here.
    for (int y = b.y; y < b.y + b.height; ++y)
      for (int x = b.x; x < b.x + b.width; ++x) ASSERT_EQ(page[y][x], 0) << x << "," << y;
  }
}

TEST(ImagePlace, ACutImageStaysInsideThePrintableArea) {
  // Fill on a page with margins: the image reaches beyond, the margins stay white.
  PlacedImage placed(imageOf(30, 10, [](int, int) { return 0; }), frame(200, 100, 100, 100, 5), ImageScaling::Fill);
  // Fill scales by max(200 / 30, 100 / 10) = 10 to 300 x 100, so the box starts at x = (200 - 300)
  // / 2 = -50.
  EXPECT_LT(placed.box().x, 0);
  const std::vector<Bytes> page = render(placed);
  expectWhiteOutside(page, 5, 5, 195, 95);
  for (int y = 5; y < 95; ++y)
    for (int x = 5; x < 195; ++x) ASSERT_EQ(page[y][x], 0);
}

TEST(ImagePlace, ShrinkingAveragesAndEnlargingInterpolates) {
  // A one-pixel checkerboard shrunk ten times is mid-gray everywhere.
  PlacedImage checker(imageOf(1000, 1000, [](int x, int y) { return (x + y) % 2 ? 255 : 0; }),
                      frame(100, 100, 100, 100, 0), ImageScaling::Fit);
  // Each page pixel covers 10 x 10 source pixels, 50 black and 50 white, so the average is 127.5.
  // Picking single source pixels would give 0 or 255.
  for (const Bytes& row : render(checker))
    for (uint8_t v : row) ASSERT_NEAR(v, 127.5, 1);
  // A gradient shrunk by an odd factor keeps its mean.
  PlacedImage gradient(imageOf(997, 1, [](int x, int) { return static_cast<uint8_t>(x * 255 / 996); }),
                       frame(300, 1, 100, 100, 0), ImageScaling::Fit);
  const Bytes row = render(gradient)[0];
  double sum = 0, sourceSum = 0;
  for (uint8_t v : row) sum += v;
  for (int x = 0; x < 997; ++x) sourceSum += x * 255 / 996;
  // 997 / 300 is about 3.3 source pixels to a page pixel, so those on a border must be shared out
  // by weight. The mean shows whether any are lost or counted twice.
  EXPECT_NEAR(sum / row.size(), sourceSum / 997, 0.6);
  for (size_t x = 1; x < row.size(); ++x) ASSERT_GE(row[x], row[x - 1]);
  // Black beside white, enlarged: ramps from one to the other, never overshooting.
  PlacedImage pair(imageOf(2, 1, [](int x, int) { return x ? 255 : 0; }), frame(200, 100, 100, 100, 0),
                   ImageScaling::Fit);
  const std::vector<Bytes> page = render(pair);
  // Each source pixel becomes 100 wide with its centre at 50 or 150. Outside the centres the value
  // stays flat, between them it climbs 2.55 a pixel and passes the middle near x = 100. The source
  // is one row high, so all page rows must be equal.
  EXPECT_EQ(page[50][0], 0);
  EXPECT_EQ(page[50][199], 255);
  EXPECT_NEAR(page[50][100], 127.5, 3);
  for (int x = 1; x < 200; ++x) ASSERT_GE(page[50][x], page[50][x - 1]);
  for (int y = 0; y < 100; ++y) ASSERT_EQ(page[y], page[50]);
}

TEST(ImagePlace, ADecodedFileLandsOnAnA4PageAt1200By600) {
  // 16000 x 1 on A4 at 1200 x 600 dpi with 1/6 in margins: a one-row strip, full width.
  JpegShape s;
  s.width = 16000, s.height = 1, s.samples = Bytes(16000, 0);
  const Bytes jpeg = makeJpeg(s);
  DecodedImage d = decodeImageBytes(jpeg.data(), jpeg.size());
  ASSERT_TRUE(d.ok()) << d.error;
  // The margins differ in pixels but not in inches: 200 / 1200 and 100 / 600 are both 1/6. The
  // file states no resolution and the page has margins, so Auto fits the strip to the width
  // between them.
  const PageFrame a4{9921, 7016, 1200, 600, 200, 100, 200, 100};
  PlacedImage placed(std::move(d.image), a4, ImageScaling::Auto);
  EXPECT_EQ(placed.box().width, 9921 - 400);
  EXPECT_EQ(placed.box().height, 1);
  Bytes row(a4.width);
  int dark = 0;
  for (int y = 0; y < a4.height; ++y) {
    placed.row(y, row.data());
    dark += static_cast<int>(std::count_if(row.begin(), row.end(), [](uint8_t v) { return v < 128; }));
  }
  // Exactly one row's worth of dark pixels on the whole page: the strip is neither lost between
  // rows, nor drawn twice, nor thinned to a lighter gray.
  EXPECT_EQ(dark, 9921 - 400);
}

}  // namespace
