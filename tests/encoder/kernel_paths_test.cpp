// The picture coder on every kernel table the CPU runs plans, rebuilds and
// writes exactly what it does on the plain table: the same bytes, the same
// totals to the last bit of their floats, the same rebuilt samples. Every
// kind, every trellis setting, fine and coarse scales, over an intra picture
// and a delta picture of it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder/plane_set.h"
#include "dsp/dsp.h"
#include "encoder/picture_coder.h"

namespace zelk::enc {
namespace {

constexpr int kWidth = 96, kHeight = 64;  // whole macroblocks: no padding to fill

// Two pictures: a textured slope with edges, then the same moved by a few
// samples, brightened in one corner and with fresh noise elsewhere, so that
// the delta picture's macroblocks are copied, residual and intra.
struct Source {
  PlaneSet first, second;
  explicit Source(const PictureHeader& g) {
    first.Allocate(g);
    second.Allocate(g);
    std::mt19937 rng(31);
    const auto fill = [&](const Planes& p, int shift, bool changed) {
      for (int plane = 0; plane < 3; ++plane) {
        uint8_t* s = plane == 0 ? p.y : plane == 1 ? p.u : p.v;
        const int w = plane == 0 ? kWidth : kWidth / 2, h = plane == 0 ? kHeight : kHeight / 2;
        for (int r = 0; r < h; ++r) {
          for (int c = 0; c < w; ++c) {
            int v = 40 + 2 * (r + c + shift) + ((c + shift) / 8 % 3 == 0 ? 60 : 0);
            if (changed && r < h / 3 && c < w / 3) v += 90;
            if (changed && r > h / 2) v += static_cast<int>(rng() % 41) - 20;
            s[r * w + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
          }
        }
      }
    };
    fill(first.planes(), 0, false);
    fill(second.planes(), 3, true);
  }
};

struct Coded {
  std::vector<uint8_t> intra, delta;
  PlanTotals intra_totals, delta_totals;
  std::vector<uint8_t> rebuilt;  // the delta picture's planes
};

Coded CodeTwoPictures(const Dsp& dsp, const PictureHeader& g, Trellis trellis, const Source& source) {
  PictureCoder coder(g, dsp);
  coder.SetTrellis(trellis);
  PlaneSet current, reference;
  current.Allocate(g);
  reference.Allocate(g);
  Coded out;
  out.intra_totals = coder.PlanIntra(source.first.planes());
  coder.Reconstruct(current.planes(), reference.planes());
  coder.Write(PictureType::kIntra, out.intra);
  for (int plane = 0; plane < 3; ++plane) {
    const size_t size = plane == 0 ? g.luma_size() : g.chroma_size();
    const Planes& c = current.planes();
    const Planes& r = reference.planes();
    std::memcpy(plane == 0 ? r.y : plane == 1 ? r.u : r.v, plane == 0 ? c.y : plane == 1 ? c.u : c.v, size);
  }
  out.delta_totals = coder.PlanDelta(source.second.planes(), reference.planes());
  coder.Reconstruct(current.planes(), reference.planes());
  coder.Write(PictureType::kDelta, out.delta);
  const Planes& c = current.planes();
  out.rebuilt.assign(c.y, c.y + g.luma_size());
  out.rebuilt.insert(out.rebuilt.end(), c.u, c.u + g.chroma_size());
  out.rebuilt.insert(out.rebuilt.end(), c.v, c.v + g.chroma_size());
  return out;
}

bool SameTotals(const PlanTotals& a, const PlanTotals& b) {
  return a.bits == b.bits && std::memcmp(&a.distortion, &b.distortion, sizeof a.distortion) == 0 &&
         a.copied == b.copied && a.intra == b.intra && a.residual == b.residual;
}

TEST(KernelPaths, EveryTableCodesPicturesAsThePlainOne) {
  struct Kind {
    StreamKind kind;
    int scales[2];
  };
  constexpr Kind kKinds[] = {{StreamKind::kA1, {20, 90}}, {StreamKind::kA3, {2, 12}}, {StreamKind::kA0, {3, 16}}};
  constexpr Trellis kTrellis[] = {Trellis::kNone, Trellis::kIntraBlocks, Trellis::kAllBlocks};
  std::vector<std::pair<std::string, const Dsp*>> tables;
  for (const auto& [name, table] :
       {std::pair{"sse2", Sse2Dsp()}, std::pair{"avx2", Avx2Dsp()}, std::pair{"avx512", Avx512Dsp()}}) {
    if (table) tables.emplace_back(name, table);
  }
  if (tables.empty()) GTEST_SKIP() << "no kernel table but the plain one on this CPU or in this build";
  for (const Kind& k : kKinds) {
    for (const int scale : k.scales) {
      PictureHeader g;
      g.kind = k.kind;
      g.width = kWidth;
      g.height = kHeight;
      g.scale = static_cast<uint8_t>(scale);
      const Source source(g);
      for (const Trellis trellis : kTrellis) {
        const Coded plain = CodeTwoPictures(PlainDsp(), g, trellis, source);
        ASSERT_GT(plain.delta_totals.residual + plain.delta_totals.intra, 0) << "the delta picture codes nothing";
        for (const auto& [name, table] : tables) {
          SCOPED_TRACE(testing::Message() << name << ", kind " << static_cast<int>(k.kind) << ", scale " << scale
                                          << ", trellis " << static_cast<int>(trellis));
          const Coded fast = CodeTwoPictures(*table, g, trellis, source);
          EXPECT_EQ(plain.intra, fast.intra);
          EXPECT_EQ(plain.delta, fast.delta);
          EXPECT_TRUE(SameTotals(plain.intra_totals, fast.intra_totals));
          EXPECT_TRUE(SameTotals(plain.delta_totals, fast.delta_totals));
          EXPECT_EQ(plain.rebuilt, fast.rebuilt);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::enc
