// One plane set of a picture size: Y of padded height x padded width
// samples, U and V of a quarter of that each, rows without gaps. The
// samples are either owned (one allocation) or borrowed from a caller.
#ifndef ZELK_DECODER_PLANE_SET_H_
#define ZELK_DECODER_PLANE_SET_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dsp/planes.h"
#include "zelk/decoder.h"

namespace zelk {

class PlaneSet {
 public:
  // How fresh owned samples start. Zeroed memory comes from calloc, whose
  // untouched pages stay unmapped, so a large set costs little until it is
  // written; kUnfilled is for sets every byte of which is written before
  // it is read.
  enum class Fill : uint8_t { kZero, kUnfilled };

  PlaneSet() = default;
  // The caller's planes, for pictures of `geometry`'s padded size; they must
  // hold at least Fits(buffers, geometry) bytes.
  PlaneSet(const PlaneBuffers& buffers, const PictureHeader& geometry);

  // Owned samples for pictures of `geometry`'s padded size. False, with the
  // set left empty, when the memory cannot be had.
  bool Allocate(const PictureHeader& geometry, Fill fill = Fill::kZero);

  // Bytes of one plane set of this header's padded size.
  static size_t Bytes(const PictureHeader& geometry) {
    return geometry.luma_size() + 2 * geometry.chroma_size();
  }
  // Whether the caller's buffers hold a plane set of this header's size.
  static bool Fits(const PlaneBuffers& buffers, const PictureHeader& geometry);

  bool empty() const { return planes_.y == nullptr; }
  // Whether the set has the padded size of `h`.
  bool SizeFits(const PictureHeader& h) const {
    return !empty() && h.padded_height() == geometry_.padded_height() &&
           h.padded_width() == geometry_.padded_width();
  }
  // The picture the samples hold now; its width and height go into view().
  void SetPicture(const PictureHeader& h) { geometry_ = h; }
  const PictureHeader& geometry() const { return geometry_; }

  const Planes& planes() const { return planes_; }
  PlaneBuffers buffers() const;
  PictureView view() const;

  // Every sample to zero.
  void Zero();

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, FreeDeleter> owned_;
  Planes planes_;
  PictureHeader geometry_;
};

}  // namespace zelk

#endif  // ZELK_DECODER_PLANE_SET_H_
