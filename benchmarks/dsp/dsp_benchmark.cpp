// Each kernel of every table this CPU runs, against the plain table: run
// zelk_dsp_benchmark and compare the rows of one kernel. The conversions
// run on a 720x480 picture beside a memcpy of the same output bytes.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmarks/dsp/kernel_tables.h"
#include "dsp/dsp.h"
#include "dsp/convert.h"
#include "dsp/convert_rows.h"

namespace zelk {
namespace {

// Six blocks of typical coded values, transformed again and again; the
// transform has no data-dependent branches, so the values do not matter
// for the time.
void InverseDct(benchmark::State& state, const Dsp* dsp) {
  alignas(32) int16_t blocks[6][64];
  std::mt19937 rng(1);
  for (auto& b : blocks) {
    for (auto& v : b) v = static_cast<int16_t>(int(rng() % 401) - 200);
  }
  for (auto _ : state) {
    dsp->inverse_dct_blocks(blocks[0], 6);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 6);
}

// A macroblock's six coded blocks transformed and stored as the decoder
// does it: blocks 1, 2 and 4 are DC-only (about half of the blocks of
// typical intra pictures are), the others hold a few low coefficients.
// The kernel clears the blocks, so each pass sets them again.
void TransformStore(benchmark::State& state, const Dsp* dsp, bool add) {
  alignas(32) int16_t blocks[6][64] = {};
  constexpr uint32_t kDcOnly = 0b010110;
  std::vector<uint8_t> ref(16 * 64, 100), dst(16 * 64);
  BlockPlaces at;
  for (int b = 0; b < 6; ++b) {
    at.dst[b] = dst.data() + 8 * b;
    at.ref[b] = ref.data() + 8 * b;
    at.stride[b] = 64;
  }
  for (auto _ : state) {
    for (int b = 0; b < 6; ++b) {
      blocks[b][0] = static_cast<int16_t>(400 + 8 * b);
      if (!(kDcOnly >> b & 1)) blocks[b][1] = blocks[b][8] = blocks[b][9] = static_cast<int16_t>(-24);
    }
    (add ? dsp->transform_add_blocks : dsp->transform_put_blocks)(blocks, 6, kDcOnly, at);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 6);
}

void CopyMacroblock(benchmark::State& state, const Dsp* dsp) {
  std::vector<uint8_t> src(16 * 736, 9), dst(16 * 736);
  for (auto _ : state) {
    dsp->copy_16x16(dst.data(), src.data(), 736);
    dsp->copy_8x8(dst.data() + 64, src.data() + 64, 368);
    dsp->copy_8x8(dst.data() + 128, src.data() + 128, 368);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kHeight = 480, kWidth = 720;

struct Picture {
  std::vector<uint8_t> y, u, v;
  Picture() : y(kHeight * kWidth), u(y.size() / 4), v(y.size() / 4) {
    std::mt19937 rng(2);
    for (auto* p : {&y, &u, &v}) {
      for (auto& s : *p) s = static_cast<uint8_t>(rng());
    }
  }
  ConstPlanes view() const { return {y.data(), u.data(), v.data(), kWidth}; }
};

void ConvertRgb(benchmark::State& state, const Dsp* dsp) {
  const Picture picture;
  std::vector<uint8_t> out(RgbImageSize(kHeight, kWidth));
  for (auto _ : state) {
    dsp->convert_rgb24(picture.view(), kHeight, kWidth, out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

// A row converter, top row first at a pitch of its own row's bytes.
void ConvertRows(benchmark::State& state, const Dsp* dsp, ConvertRowsFn Dsp::*kernel, int bytes) {
  const Picture picture;
  std::vector<uint8_t> out(size_t(bytes) * kHeight * kWidth);
  for (auto _ : state) {
    (dsp->*kernel)(picture.view(), kHeight, kWidth, out.data(), ptrdiff_t{bytes} * kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

void ConvertYuy2(benchmark::State& state, const Dsp* dsp) {
  const Picture picture;
  std::vector<uint8_t> out(PackedImageSize(kHeight, kWidth));
  for (auto _ : state) {
    dsp->convert_yuy2(picture.view(), kHeight, kWidth, out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

// The memory bound the conversions compare with: writing the same output
// bytes from a buffer of that size.
void MemcpyOutput(benchmark::State& state, size_t bytes) {
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void RegisterAll() {
  for (const NamedTable& t : KernelTables()) {
    const std::string n = t.name;
    benchmark::RegisterBenchmark(("InverseDct/" + n).c_str(), InverseDct, t.dsp);
    benchmark::RegisterBenchmark(("TransformPutMacroblock/" + n).c_str(), TransformStore, t.dsp, false);
    benchmark::RegisterBenchmark(("TransformAddMacroblock/" + n).c_str(), TransformStore, t.dsp, true);
    benchmark::RegisterBenchmark(("CopyMacroblock/" + n).c_str(), CopyMacroblock, t.dsp);
    benchmark::RegisterBenchmark(("ConvertRgb720x480/" + n).c_str(), ConvertRgb, t.dsp);
    benchmark::RegisterBenchmark(("ConvertYuy2_720x480/" + n).c_str(), ConvertYuy2, t.dsp);
    benchmark::RegisterBenchmark(("ConvertBgrTopDown720x480/" + n).c_str(), ConvertRows, t.dsp, &Dsp::convert_bgr, 3);
    benchmark::RegisterBenchmark(("ConvertRgbTopDown720x480/" + n).c_str(), ConvertRows, t.dsp, &Dsp::convert_rgb, 3);
    benchmark::RegisterBenchmark(("ConvertRgbaTopDown720x480/" + n).c_str(), ConvertRows, t.dsp, &Dsp::convert_rgba, 4);
  }
  benchmark::RegisterBenchmark("MemcpyRgb720x480", MemcpyOutput, RgbImageSize(kHeight, kWidth));
  benchmark::RegisterBenchmark("MemcpyYuy2_720x480", MemcpyOutput, PackedImageSize(kHeight, kWidth));
  benchmark::RegisterBenchmark("MemcpyRgba720x480", MemcpyOutput, size_t{4} * kHeight * kWidth);
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zelk::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
