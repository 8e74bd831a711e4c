// The page coder against libjbig's jbg_enc_out on the same bitmaps: each PBM
// page given is coded by both (after a check that the bytes are the same),
// and the sums over all pages are reported too.
//
//   build-bench/bench/jbig_coder_bench [benchmark flags] PAGE.pbm...
//
// bench/filter_benchmark.sh runs it on the pages of its eight-page job at
// both resolutions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pagefile/jbig_encoder.h"
#include "pagefile/page_file_writer.h"
#include "support/libjbig_oracle.h"

namespace {

struct Bitmap {
  std::string name;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
};

bool readPbm(const std::string& path, Bitmap& page) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
  in >> page.width >> page.height;
  in.get();
  if (!in || magic != "P4" || page.width == 0 || page.height == 0) return false;
  page.bits.resize((page.width + 7ull) / 8 * page.height);
  in.read(reinterpret_cast<char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
  page.name = path.substr(path.find_last_of('/') + 1);
  return static_cast<bool>(in);
}

struct CountingSink : ByteSink {
  size_t bytes = 0;
  void write(const uint8_t*, size_t size) override { bytes += size; }
};
struct VectorSink : ByteSink {
  std::vector<uint8_t> bytes;
  void write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
};

size_t codeOurs(const Bitmap& page, ByteSink& sink) {
  JbigEncoder encoder(page.width, page.height, static_cast<uint32_t>(stripeRows(page.height)), sink);
  const size_t rowBytes = (page.width + 7) / 8;
  for (uint32_t y = 0; y < page.height; ++y) encoder.pushRow(page.bits.data() + y * rowBytes);
  return rowBytes * page.height;
}

void BM_Ours(benchmark::State& state, const std::vector<Bitmap>* pages) {
  for (auto _ : state) {
    for (const Bitmap& page : *pages) {
      CountingSink sink;
      codeOurs(page, sink);
      benchmark::DoNotOptimize(sink.bytes);
    }
  }
  state.counters["pages"] = static_cast<double>(pages->size());
}

void BM_Libjbig(benchmark::State& state, const std::vector<Bitmap>* pages) {
  for (auto _ : state) {
    for (const Bitmap& page : *pages) {
      std::vector<uint8_t> bie = libjbigPageFile(page.bits.data(), page.width, page.height);
      benchmark::DoNotOptimize(bie.data());
    }
  }
  state.counters["pages"] = static_cast<double>(pages->size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static std::vector<Bitmap> all;
  static std::vector<std::vector<Bitmap>> single;
  for (int i = 1; i < argc; ++i) {
    Bitmap page;
    if (!readPbm(argv[i], page)) {
      std::fprintf(stderr, "jbig_coder_bench: %s is not a raw PBM\n", argv[i]);
      return 2;
    }
    VectorSink ours;
    codeOurs(page, ours);
    if (ours.bytes != libjbigPageFile(page.bits.data(), page.width, page.height)) {
      std::fprintf(stderr, "jbig_coder_bench: %s: the coders' bytes differ\n", argv[i]);
      return 1;
    }
    all.push_back(std::move(page));
  }
  if (all.empty()) {
    std::fprintf(stderr, "usage: jbig_coder_bench [benchmark flags] PAGE.pbm...\n");
    return 2;
  }
  single.reserve(all.size());
  for (const Bitmap& page : all) {
    single.push_back({page});
    benchmark::RegisterBenchmark(("ours/" + page.name).c_str(), BM_Ours, &single.back())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libjbig/" + page.name).c_str(), BM_Libjbig, &single.back())
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ours/all", BM_Ours, &all)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("libjbig/all", BM_Libjbig, &all)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
