/*
 * Loads the first pictures of a shared Y4M clip as tightly packed planes, and cuts rectangles out
 * of them plane by plane.
 */
#include "tests/encoder/frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tools/y4m_reader.h"

namespace zelk::test {
namespace {

// The rectangle must lie inside `src`. With stride 320, x 16 and y 8, row 0 is copied from offset
// 8 * 320 + 16 = 2576.
void CropPlane(const std::vector<uint8_t>& src, int stride, int x, int y, int w, int h,
               std::vector<uint8_t>& dst) {
  dst.resize(size_t{1} * w * h);
  for (int r = 0; r < h; ++r) std::memcpy(&dst[size_t{1} * r * w], &src[size_t{1} * (y + r) * stride + x], w);
}

}  // namespace

// Returns fewer than `count` frames if the clip ends early, and none, with a non-fatal test
// failure, if it can't be opened.
std::vector<Frame> ReadClip(const std::string& name, int count) {
  const std::string path = std::string(ZELK_SHARED_DIR) + "/media/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  std::vector<Frame> frames;
  if (!f) return frames;
  tool::Y4mReader reader(f);
  EXPECT_TRUE(reader.ReadHeader()) << reader.error();
  const tool::Y4mFormat& fmt = reader.format();
  while (static_cast<int>(frames.size()) < count && reader.ReadFrame() == tool::Y4mReader::Result::kFrame) {
    Frame fr;
    fr.width = fmt.width;
    fr.height = fmt.height;
    fr.y.assign(reader.y(), reader.y() + size_t{1} * fr.width * fr.height);
    fr.u.assign(reader.u(), reader.u() + size_t{1} * fr.cw() * fr.ch());
    fr.v.assign(reader.v(), reader.v() + size_t{1} * fr.cw() * fr.ch());
    frames.push_back(std::move(fr));
  }
  std::fclose(f);
  return frames;
}

Frame Crop(const Frame& f, int x, int y, int w, int h) {
  Frame c;
  c.width = w;
  c.height = h;
  CropPlane(f.y, f.width, x, y, w, h, c.y);
  // Chroma offsets round down, so keep x and y even: x 17 takes chroma from column 8, just as x 16
  // does.
  CropPlane(f.u, f.cw(), x / 2, y / 2, c.cw(), c.ch(), c.u);
  CropPlane(f.v, f.cw(), x / 2, y / 2, c.cw(), c.ch(), c.v);
  return c;
}

}  // namespace zelk::test
