// Every x86 kernel against its plain version on random inputs, extreme
// values included, in each table the CPU runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "dsp/dsp.h"
#include "dsp/convert.h"
#include "dsp/convert_rows.h"
#include "dsp/deblock.h"
#include "dsp/block_store.h"
#include "dsp/inverse_dct.h"
#include "tests/support/kernel_tables.h"

namespace zelk {
namespace {

class Kernels : public test::PerKernelTable {};
INSTANTIATE_TEST_SUITE_P(Tables, Kernels, test::FasterTables(), test::TableName);

using Block = std::array<int16_t, 64>;

// Coefficient blocks of several shapes: full-range noise, the row pass's
// wrapping range, small coefficients, sparse blocks, constant extremes, and
// coefficients in the first rows only (0 to 8 of them, as coded blocks
// mostly are: the SIMD versions skip the row pass of rows 3..7 when all of
// them are zero).
Block RandomBlock(std::mt19937& rng, int shape) {
  Block b{};
  auto in = [&](int lo, int hi) { return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  switch (shape % 7) {
    case 0: for (auto& v : b) v = in(-32768, 32767); break;
    case 1: for (auto& v : b) v = in(-12646, 12646); break;
    case 2: for (auto& v : b) v = in(-600, 600); break;
    case 3: for (int i = 0; i < 4; ++i) b[rng() % 64] = in(-32768, 32767); break;
    case 4: b.fill(rng() % 2 ? 32767 : -32768); break;
    case 5: for (auto& v : b) v = rng() % 2 ? 32767 : -32768; break;
    case 6: std::generate_n(b.begin(), 8 * (rng() % 9), [&] { return in(-32768, 32767); }); break;
  }
  return b;
}

TEST_P(Kernels, InverseDctMatchesPlain) {
  std::mt19937 rng(3);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 3000; ++trial) {
    // Six blocks, as a macroblock hands them over, and one alone; every
    // other trial all of them with coefficients in their first rows only.
    std::array<Block, 6> plain, fast;
    for (int b = 0; b < 6; ++b) plain[b] = fast[b] = RandomBlock(rng, trial % 2 ? trial + b : 6);
    for (Block& b : plain) InverseDct(b.data());
    dsp->inverse_dct_blocks(fast[0].data(), 5);
    dsp->inverse_dct_blocks(fast[5].data(), 1);
    ASSERT_EQ(plain, fast) << "trial " << trial;
  }
}

// Six coded blocks, some DC-only (dc_only says which), stored by the plain
// and the fast transforming stores into two copies of a plane over one
// reference; the blocks must come back zero.
struct StoreCase {
  static constexpr ptrdiff_t kStride = 56;
  std::array<std::array<int16_t, 64>, 6> blocks{};
  uint32_t dc_only = 0;
  std::vector<uint8_t> ref, dst;
  BlockPlaces places{};
  StoreCase(std::mt19937& rng, int trial) : ref(kStride * 16), dst(kStride * 16) {
    for (int b = 0; b < 6; ++b) {
      if (rng() % 2) {
        blocks[b][0] = static_cast<int16_t>(rng() % 4 ? int(rng() % 8192) - 4096 : int(rng() % 65536) - 32768);
        dc_only |= 1u << b;
      } else {
        blocks[b] = RandomBlock(rng, trial + b);
      }
      // Blocks side by side in two rows, as a macroblock's are.
      const ptrdiff_t at = (b / 3) * 8 * kStride + (b % 3) * 8 + 1;
      places.dst[b] = dst.data() + at;
      places.ref[b] = ref.data() + at;
      places.stride[b] = kStride;
    }
    for (auto& v : ref) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() % 2 ? 255 : 0) : rng());
    for (auto& v : dst) v = static_cast<uint8_t>(rng());
  }
  using Store = void (*)(CoefficientBlocks, int, uint32_t, const BlockPlaces&);
  // The plane after `store` of the first `count` blocks, which must leave them zero.
  std::vector<uint8_t> StoredBy(Store store, int count) {
    StoreCase copy = *this;
    for (int b = 0; b < 6; ++b) {
      copy.places.dst[b] = copy.dst.data() + (places.dst[b] - dst.data());
      copy.places.ref[b] = copy.ref.data() + (places.ref[b] - ref.data());
    }
    auto* coefficients = reinterpret_cast<int16_t(*)[64]>(copy.blocks.data());
    store(coefficients, count, dc_only, copy.places);
    for (int b = 0; b < count; ++b) {
      EXPECT_TRUE(std::all_of(copy.blocks[b].begin(), copy.blocks[b].end(), [](int16_t v) { return v == 0; }))
          << "block " << b;
    }
    return copy.dst;
  }
};

TEST_P(Kernels, TransformingStoresMatchPlain) {
  std::mt19937 rng(8);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 2000; ++trial) {
    StoreCase c(rng, trial);
    const int count = 1 + trial % 6;
    const Dsp& plain = PlainDsp();
    ASSERT_EQ(c.StoredBy(plain.transform_put_blocks, count), c.StoredBy(dsp->transform_put_blocks, count))
        << "put, trial " << trial;
    ASSERT_EQ(c.StoredBy(plain.transform_add_blocks, count), c.StoredBy(dsp->transform_add_blocks, count))
        << "add, trial " << trial;
  }
}

// The DC-only shortcut against the full transform, for every value entry 0
// can hold: put, and add over references of 0, 255 and noise.
TEST_P(Kernels, DcOnlyShortcutMatchesFullTransformForEveryValue) {
  constexpr ptrdiff_t kStride = 8;
  std::mt19937 rng(9);
  std::array<std::vector<uint8_t>, 3> refs = {std::vector<uint8_t>(64, 0), std::vector<uint8_t>(64, 255),
                                              std::vector<uint8_t>(64)};
  for (auto& v : refs[2]) v = static_cast<uint8_t>(rng());
  const Dsp* dsp = Table();
  for (int dc = -32768; dc <= 32767; ++dc) {
    alignas(32) int16_t transformed[64] = {static_cast<int16_t>(dc)};
    InverseDct(transformed);
    std::array<uint8_t, 64> expected, stored;
    PutBlock(expected.data(), kStride, transformed);
    alignas(32) int16_t blocks[1][64] = {{static_cast<int16_t>(dc)}};
    const BlockPlaces put{{stored.data()}, {nullptr}, {kStride}};
    dsp->transform_put_blocks(blocks, 1, 1, put);
    ASSERT_EQ(expected, stored) << "put, dc " << dc;
    ASSERT_EQ(blocks[0][0], 0);
    for (const auto& ref : refs) {
      AddBlock(expected.data(), ref.data(), kStride, transformed);
      blocks[0][0] = static_cast<int16_t>(dc);
      const BlockPlaces add{{stored.data()}, {ref.data()}, {kStride}};
      dsp->transform_add_blocks(blocks, 1, 1, add);
      ASSERT_EQ(expected, stored) << "add, dc " << dc;
    }
  }
}

// Planes of a padded picture, filled with random samples or the extremes
// of the colour equations.
struct TestPlanes {
  int padded_width;
  std::vector<uint8_t> y, u, v;
  TestPlanes(std::mt19937& rng, int height, int width) : padded_width((width + 15) & ~15) {
    const int padded_height = (height + 15) & ~15;
    y.resize(size_t(padded_height) * padded_width);
    u.resize(y.size() / 4);
    v.resize(y.size() / 4);
    const uint8_t extremes[] = {0, 255, 16, 235, 128};
    auto fill = [&](std::vector<uint8_t>& p) {
      for (auto& s : p) s = rng() % 3 == 0 ? extremes[rng() % 5] : static_cast<uint8_t>(rng());
    };
    fill(y);
    fill(u);
    fill(v);
  }
  ConstPlanes view() const { return {y.data(), u.data(), v.data(), padded_width}; }
};

TEST_P(Kernels, ConvertersMatchPlainWalks) {
  std::mt19937 rng(5);
  const std::array<std::array<int, 2>, 10> sizes = {
      {{16, 16}, {48, 64}, {480, 720}, {17, 16}, {16, 35}, {33, 47}, {3, 65}, {1, 1}, {2, 30}, {0, 16}}};
  const Dsp* dsp = Table();
  for (const auto& [h, w] : sizes) {
    const TestPlanes planes(rng, h, w);
    const std::string name = std::to_string(h) + "x" + std::to_string(w);
    std::vector<uint8_t> plain(RgbImageSize(h, w) + 1, 0xEE), fast = plain;
    ConvertToRgb24General(planes.view(), h, w, plain.data());
    dsp->convert_rgb24(planes.view(), h, w, fast.data());
    ASSERT_EQ(plain, fast) << "rgb " << name;
    if (TakesFastWalk(h, w)) {
      PlainDsp().convert_rgb24(planes.view(), h, w, fast.data());
      ASSERT_EQ(plain, fast) << "plain fast walk, rgb " << name;
    }
    using Packed = size_t (*)(const ConstPlanes&, int, int, uint8_t*);
    const std::array<std::array<Packed, 3>, 2> packed = {
        {{ConvertToYuy2General, dsp->convert_yuy2, PlainDsp().convert_yuy2},
         {ConvertToUyvyGeneral, dsp->convert_uyvy, PlainDsp().convert_uyvy}}};
    for (const auto& [general, simd, plain_table] : packed) {
      std::vector<uint8_t> a(PackedImageSize(h, w) + 1, 0xEE), b = a, c = a;
      const size_t written = general(planes.view(), h, w, a.data());
      ASSERT_EQ(written, PackedImageSize(h, w));
      ASSERT_EQ(simd(planes.view(), h, w, b.data()), written) << name;
      ASSERT_EQ(plain_table(planes.view(), h, w, c.data()), written) << name;
      ASSERT_EQ(a, b) << "packed " << name;
      ASSERT_EQ(a, c) << "plain fast walk, packed " << name;
    }
  }
}

// The row converters of every byte order against the plain ones, top-down
// and bottom-up, with a pitch past the row: the same pixels, and nothing
// written between the rows.
TEST_P(Kernels, RowConvertersMatchPlain) {
  std::mt19937 rng(9);
  const std::array<std::array<int, 2>, 9> sizes = {
      {{16, 16}, {48, 64}, {17, 16}, {16, 35}, {33, 47}, {3, 65}, {1, 1}, {2, 97}, {5, 131}}};
  using Rows = ConvertRowsFn Dsp::*;
  const std::array<std::pair<Rows, int>, 4> kernels = {
      {{&Dsp::convert_bgr, 3}, {&Dsp::convert_rgb, 3}, {&Dsp::convert_bgra, 4}, {&Dsp::convert_rgba, 4}}};
  const Dsp* dsp = Table();
  for (const auto& [h, w] : sizes) {
    const TestPlanes planes(rng, h, w);
    for (const auto& [kernel, bytes] : kernels) {
      for (const bool bottom_up : {false, true}) {
        const ptrdiff_t pitch = ptrdiff_t{bytes} * w + 7;
        std::vector<uint8_t> plain(pitch * h, 0xEE), fast = plain;
        const ptrdiff_t first = bottom_up ? (h - 1) * pitch : 0, step = bottom_up ? -pitch : pitch;
        (PlainDsp().*kernel)(planes.view(), h, w, plain.data() + first, step);
        (dsp->*kernel)(planes.view(), h, w, fast.data() + first, step);
        ASSERT_EQ(plain, fast) << h << "x" << w << ", " << bytes << " bytes, bottom-up " << bottom_up;
      }
    }
  }
}

// Every (y, u, v) triple at every place of a 2x2 group (the SIMD converters
// split even and odd pixels, and the rows of a row pair): the 16-bit
// split of the colour equations must hold everywhere, in every table. Pass
// p gives place g of every group luma p + 64 g.
TEST_P(Kernels, RgbConverterCoversEveryColour) {
  constexpr int kHeight = 512, kWidth = 512;
  std::vector<uint8_t> y(kHeight * kWidth), u(kHeight * kWidth / 4), v(u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = static_cast<uint8_t>(i % 256);
    v[i] = static_cast<uint8_t>(i / 256);
  }
  const ConstPlanes planes{y.data(), u.data(), v.data(), kWidth};
  std::vector<uint8_t> plain(RgbImageSize(kHeight, kWidth)), fast(plain.size());
  const Dsp* dsp = Table();
  for (int pass = 0; pass < 256; ++pass) {
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) y[r * kWidth + c] = static_cast<uint8_t>(pass + 64 * (2 * (r % 2) + c % 2));
    }
    ConvertToRgb24General(planes, kHeight, kWidth, plain.data());
    dsp->convert_rgb24(planes, kHeight, kWidth, fast.data());
    ASSERT_EQ(plain, fast) << "pass " << pass;
    // The 4-byte pixels of the other byte order, over the same colours.
    std::vector<uint8_t> plain_rgba(4 * plain.size() / 3), fast_rgba(plain_rgba.size());
    PlainDsp().convert_rgba(planes, kHeight, kWidth, plain_rgba.data(), 4 * kWidth);
    dsp->convert_rgba(planes, kHeight, kWidth, fast_rgba.data(), 4 * kWidth);
    ASSERT_EQ(plain_rgba, fast_rgba) << "rgba, pass " << pass;
  }
}

// Planes of noise, of gentle slopes (edges below the threshold, where the
// weight stays 1) and of hard steps, under every strength the format gives.
TEST_P(Kernels, DeblockingMatchesPlain) {
  std::mt19937 rng(7);
  constexpr int kHeight = 64, kWidth = 80;
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<uint8_t> plane(kHeight * kWidth);
    for (int i = 0; i < kHeight; ++i) {
      for (int j = 0; j < kWidth; ++j) {
        uint8_t& s = plane[i * kWidth + j];
        switch (trial % 3) {
          case 0: s = static_cast<uint8_t>(rng()); break;
          case 1: s = static_cast<uint8_t>(100 + (i + j) / 4 + rng() % 3); break;
          case 2: s = ((i / 8 + j / 8) % 2 ? 255 : 0) ^ static_cast<uint8_t>(rng() % 8); break;
        }
      }
    }
    std::vector<uint8_t> map((kHeight / 16) * (kWidth / 16));
    for (auto& m : map) m = static_cast<uint8_t>(rng() % 3);  // 2 counts as not coded
    const int strength = 1 + trial % 20;
    std::vector<uint8_t> fast = plane;
    PlainDsp().deblock_luma(plane.data(), strength, kHeight, kWidth, map);
    dsp->deblock_luma(fast.data(), strength, kHeight, kWidth, map);
    ASSERT_EQ(plane, fast) << "trial " << trial;
  }
}

// Edges whose updates leave 0..255 and must saturate, and edges at an
// activity of exactly twice the threshold (strength 7 for the third
// pattern), laid across every vertical edge of each row, or across every
// horizontal edge of each column, each pattern also mirrored.
TEST_P(Kernels, DeblockingMatchesPlainWhereSamplesSaturate) {
  constexpr int kSize = 48;
  constexpr uint8_t kPatterns[][6] = {
      {246, 255, 247, 255, 247, 247}, {9, 0, 8, 0, 8, 8}, {56, 65, 56, 190, 191, 207},
      {255, 255, 255, 0, 0, 0},       {0, 255, 0, 255, 0, 255}, {250, 251, 254, 1, 4, 5},
  };
  std::mt19937 rng(8);
  const std::vector<uint8_t> map((kSize / 16) * (kSize / 16), 1);
  const Dsp* dsp = Table();
  for (int trial = 0; trial < 40; ++trial) {
    const bool across_rows = trial % 2 == 0;
    std::vector<uint8_t> plane(kSize * kSize);
    for (auto& v : plane) v = static_cast<uint8_t>(rng());
    for (int line = 0; line < kSize; ++line) {
      for (int edge = 8; edge < kSize; edge += 8) {
        const uint8_t* pattern = kPatterns[rng() % std::size(kPatterns)];
        const bool mirrored = rng() % 2;
        for (int k = 0; k < 6; ++k) {
          const int at = edge - 3 + k;
          const uint8_t v = mirrored ? pattern[5 - k] : pattern[k];
          plane[across_rows ? line * kSize + at : at * kSize + line] = v;
        }
      }
    }
    const int strength = trial % 4 < 2 ? 10 : 7;
    std::vector<uint8_t> fast = plane;
    PlainDsp().deblock_luma(plane.data(), strength, kSize, kSize, map);
    dsp->deblock_luma(fast.data(), strength, kSize, kSize, map);
    ASSERT_EQ(plane, fast) << "trial " << trial;
  }
}

}  // namespace
}  // namespace zelk
