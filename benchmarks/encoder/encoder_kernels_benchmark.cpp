// The encoder's kernels of every table this CPU runs, against the plain
// table, on one macroblock of typical values: compare the rows of one
// kernel.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "benchmarks/dsp/kernel_tables.h"
#include "dsp/dsp.h"
#include "dsp/forward_dct.h"

namespace zelk {
namespace {

// A macroblock's source and reference, 16 x 16 luma and 8 x 8 chroma
// samples that differ by a little noise.
struct Macroblock {
  std::vector<uint8_t> source, reference;
  // Holds raw pointers into the two vectors, so a copied Macroblock would still point at the
  // original's samples.
  BlockPlaces at{};
  Macroblock() : source(32 * 24), reference(source.size()) {
    // The fixed seed gives every table the same samples, which keeps their rows comparable.
    std::mt19937 rng(1);
    for (size_t i = 0; i < source.size(); ++i) {
      source[i] = static_cast<uint8_t>(100 + rng() % 50);
      // The noise lies between -4 and 4. With source samples from 100 to 149 the reference stays
      // within 96 to 153, so no value wraps around in a byte.
      reference[i] = static_cast<uint8_t>(source[i] + rng() % 9 - 4);
    }
    for (int b = 0; b < 6; ++b) {
      const ptrdiff_t offset = b < 4 ? (b / 2) * 8 * 32 + (b % 2) * 8 : 16 + (b - 4) * 8 * 32 + 16 * 32;
      at.dst[b] = source.data() + offset;
      at.ref[b] = reference.data() + offset;
      at.stride[b] = 32;
    }
  }
};

void DifferenceBlocks(benchmark::State& state, const Dsp* dsp) {
  const Macroblock mb;
  alignas(32) int16_t source[6][64], residual[6][64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(dsp->difference_blocks(mb.at, source, residual));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void ForwardDct(benchmark::State& state, const Dsp* dsp) {
  const Macroblock mb;
  alignas(32) int16_t source[6][64], residual[6][64];
  // Runs once, outside the timed loop, to fill `source` for the transform; the residual is not
  // used here.
  dsp->difference_blocks(mb.at, source, residual);
  alignas(32) float x[6][64];
  for (auto _ : state) {
    dsp->forward_dct_blocks(source, 6, x);
    benchmark::ClobberMemory();
  }
  // Counts blocks, six to a call, whereas DifferenceBlocks counts whole macroblocks.
  state.SetItemsProcessed(state.iterations() * 6);
}

// Six blocks of an intra macroblock at a mid quantiser step, kind A3's
// coded range.
void QuantiseMacroblock(benchmark::State& state, const Dsp* dsp) {
  const Macroblock mb;
  alignas(32) int16_t source[6][64], residual[6][64];
  dsp->difference_blocks(mb.at, source, residual);
  alignas(32) float x[6][64];
  // The plain transform prepares the input whichever table is measured, so every quantiser gets
  // the same coefficients and only its own time is compared.
  PlainDsp().forward_dct_blocks(source, 6, x);
  MacroblockSteps steps;
  for (int n = 0; n < 64; ++n) {
    for (int b = 0; b < 8; ++b) {
      // Eight entries are filled for each coefficient, though the macroblock has six blocks. The
      // inverse must remain the reciprocal of the step, here 1/16, if either is changed.
      steps.step[n][b] = 16;
      steps.inverse[n][b] = 1.0f / 16;
      steps.max_level[n][b] = 341;
    }
  }
  const float start[6] = {};
  int16_t levels[6][64];
  ScanSums sums[6];
  for (auto _ : state) {
    dsp->quantise_macroblock(x, 0x3F, steps, start, 1, 48, 0.36f, levels, sums);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 6);
}

// One intra block's candidate levels for the trellis search.
void QuantiseForTrellis(benchmark::State& state, const Dsp* dsp) {
  const Macroblock mb;
  alignas(32) int16_t source[6][64], residual[6][64];
  dsp->difference_blocks(mb.at, source, residual);
  alignas(32) float x[64];
  // With a count of 1 the kernel writes one block, so 64 floats are enough; the cast only gives
  // the flat array the type of a list of blocks.
  PlainDsp().forward_dct_blocks(source, 1, reinterpret_cast<float(*)[64]>(x));
  int32_t step[64], max_level[64];
  float inverse[64];
  for (int n = 0; n < 64; ++n) {
    step[n] = 16;
    inverse[n] = 1.0f / 16;
    max_level[n] = 341;
  }
  TrellisEntries entries;
  for (auto _ : state) {
    // The three arrays hold one entry per coefficient, unlike the eight of MacroblockSteps.
    dsp->quantise_for_trellis(x, {step, inverse, max_level}, 25.6f, 0.0f, entries);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Each benchmark gets the Dsp pointer itself, not the NamedTable, because the vector from
// KernelTables() is gone before the benchmarks run.
void RegisterAll() {
  for (const NamedTable& t : KernelTables()) {
    const std::string n = t.name;
    benchmark::RegisterBenchmark(("DifferenceBlocks/" + n).c_str(), DifferenceBlocks, t.dsp);
    benchmark::RegisterBenchmark(("ForwardDct6Blocks/" + n).c_str(), ForwardDct, t.dsp);
    benchmark::RegisterBenchmark(("QuantiseMacroblock/" + n).c_str(), QuantiseMacroblock, t.dsp);
    benchmark::RegisterBenchmark(("QuantiseForTrellis/" + n).c_str(), QuantiseForTrellis, t.dsp);
  }
}

}  // namespace
}  // namespace zelk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The set of tables depends on the CPU, so registration happens at run time, and it has to
  // precede RunSpecifiedBenchmarks, which runs what is registered by then.
  zelk::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
