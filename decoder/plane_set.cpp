/*
 * Lays three planes over one owned block or over a caller's buffers, and derives every length and
 * stride handed out from the stored geometry, which must therefore keep the padded size the
 * samples were made for.
 */
#include "decoder/plane_set.h"

#include <algorithm>
#include <cstring>

namespace zelk {

// Nothing is checked or copied, and owned_ stays null, so the caller's buffers must outlive the
// set.
PlaneSet::PlaneSet(const PlaneBuffers& buffers, const PictureHeader& geometry)
    : planes_{buffers.y.data(), buffers.u.data(), buffers.v.data()}, geometry_(geometry) {}

bool PlaneSet::Fits(const PlaneBuffers& p, const PictureHeader& h) {
  return p.y.size() >= h.luma_size() && p.u.size() >= h.chroma_size() && p.v.size() >= h.chroma_size();
}

// The old block goes before the new one is requested, so earlier views dangle even when this
// fails.
bool PlaneSet::Allocate(const PictureHeader& geometry, Fill fill) {
  owned_.reset();
  planes_ = {};
  // One byte at least, so that a picture without samples still gets a set.
  const size_t bytes = std::max<size_t>(Bytes(geometry), 1);
  owned_.reset(static_cast<uint8_t*>(fill == Fill::kZero ? std::calloc(bytes, 1) : std::malloc(bytes)));
  if (!owned_) return false;
  uint8_t* base = owned_.get();
  // With luma 64 and chroma 16, the planes start at 0, 64 and 80 of 96 bytes.
  planes_ = {base, base + geometry.luma_size(), base + geometry.luma_size() + geometry.chroma_size()};
  geometry_ = geometry;
  return true;
}

PlaneBuffers PlaneSet::buffers() const {
  const size_t luma = geometry_.luma_size(), chroma = geometry_.chroma_size();
  return {{planes_.y, luma}, {planes_.u, chroma}, {planes_.v, chroma}};
}

PictureView PlaneSet::view() const {
  if (empty()) return {};
  const PictureHeader& h = geometry_;
  return {planes_.y, planes_.u, planes_.v, h.width, h.height, h.padded_width(), h.padded_width() / 2,
          h.padded_height()};
}

void PlaneSet::Zero() {
  // A set without samples may hold null planes, which memset must not get.
  if (empty() || geometry_.luma_size() == 0) return;
  std::memset(planes_.y, 0, geometry_.luma_size());
  std::memset(planes_.u, 0, geometry_.chroma_size());
  std::memset(planes_.v, 0, geometry_.chroma_size());
}

}  // namespace zelk
