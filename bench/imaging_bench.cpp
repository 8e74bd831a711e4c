// Page imaging on an A4 page at 600 dpi, each beside a plain copy of the same
// page in the same run:  build-bench/bench/imaging_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/page_oracle.h"
#include "imaging/halftone.h"
#include "imaging/zoom.h"

namespace {

constexpr int kWidth = 4960, kHeight = 7016;

const std::vector<uint8_t>& a4Page() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // Smooth gradients with some noise, like a scanned photo.
        p[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>((x / 20 + y / 28 + (seed >> 29)) & 0xFF);
      }
    return p;
  }();
  return page;
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = a4Page();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}

// What the whole-page functions spend handing the consumed source page back
// to the system, which they must do before returning.
void BM_ReleasePage(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> page = a4Page();
    state.ResumeTiming();
    std::vector<uint8_t>().swap(page);
  }
}

// The whole-page function: the input copy it consumes is made outside the timing.
void BM_HalftonePage(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> gray = a4Page();
    state.ResumeTiming();
    std::vector<uint8_t> bits = halftone(std::move(gray), kWidth, kHeight, level);
    benchmark::DoNotOptimize(bits.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a4Page().size()));
}

// Row by row into a buffer that already exists, as the page loop streams it.
void BM_HalftoneRows(benchmark::State& state) {
  const std::vector<uint8_t>& gray = a4Page();
  const size_t rowBytes = (kWidth + 7) / 8;
  std::vector<uint8_t> bits(rowBytes * kHeight);
  for (auto _ : state) {
    const Screen screen(static_cast<int>(state.range(0)));
    for (int y = 0; y < kHeight; ++y)
      screen.screenRow(gray.data() + static_cast<size_t>(y) * kWidth, kWidth, y, bits.data() + y * rowBytes);
    benchmark::DoNotOptimize(bits.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(gray.size()));
}

void BM_ZoomPage(benchmark::State& state) {
  const double ratio = state.range(0) / 10.0;
  std::vector<uint8_t> dst(a4Page().size());
    for (auto _ : state) {
    state.PauseTiming();
    std::vector<uint8_t> src = a4Page();
    state.ResumeTiming();
    zoomGrayPage(std::move(src), dst.data(), kWidth, kHeight, ratio);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}

void BM_ZoomRows(benchmark::State& state) {
  const double ratio = state.range(0) / 10.0;
  const std::vector<uint8_t>& src = a4Page();
  std::vector<uint8_t> dst(src.size(), 255);
  for (auto _ : state) {
    const ZoomPlan plan(kWidth, kHeight, ratio);
    auto row = [&](int r) { return r < kHeight ? src.data() + static_cast<size_t>(r) * kWidth : nullptr; };
    for (int y = 0; y < plan.rows(); ++y)
      plan.scaleRow(y, row(plan.sourceRowLow(y)), row(plan.sourceRowHigh(y)),
                    dst.data() + static_cast<size_t>(y) * kWidth);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleasePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalftonePage)->Arg(0)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalftoneRows)->Arg(0)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomPage)->Arg(6)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomRows)->Arg(6)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Name("BM_Memcpy_again")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The imaging code traces every page to stderr; keep the report readable.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
