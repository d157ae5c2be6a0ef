// Buffers between Python and the library: the compressed bytes a caller
// hands in (read in place through the buffer protocol) and the numpy arrays
// pictures are written to.
#ifndef ZELK_PYTHON_BUFFERS_H_
#define ZELK_PYTHON_BUFFERS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "zelk/decoder.h"

namespace zelk::python {

// A read-only, C-contiguous byte view of any buffer-protocol object (bytes,
// bytearray, memoryview, mmap, uint8 numpy array). Nothing is copied; the
// object stays exported (a bytearray cannot be resized) until the view is
// released, which needs the GIL.
class InputBuffer {
 public:
  explicit InputBuffer(pybind11::handle object, const char* what = "data");
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  std::span<const uint8_t> bytes() const {
    return {static_cast<const uint8_t*>(view_.buf), static_cast<size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// The pixel layouts a picture can be asked for.
enum class Output : uint8_t { kPlanes, kPacked, kYuy2, kUyvy, kBgr, kRgb, kBgra, kRgba };

Output ParseOutput(const std::string& name);
const char* OutputName(Output output);
bool IsRgbFamily(Output output);     // bgr, rgb, bgra, rgba
bool IsPackedFamily(Output output);  // packed, yuy2, uyvy
// The library format that gives `output`'s bytes (kNone for planes, which
// a stream reader shows without converting them).
OutputFormat LibraryFormat(Output output);
// Bytes of one pixel of an RGB-family output.
int PixelBytes(Output output);

// Shapes of one picture: (H, W) luma, (ceil(H/2), ceil(W/2)) chroma,
// (H, W, 3|4) images, (H, 2*ceil(W/2), 2) packed 4:2:2 (OpenCV's layout for
// YUY2 and UYVY).
std::vector<pybind11::ssize_t> ImageShape(Output output, int width, int height);
pybind11::ssize_t ChromaWidth(int width);
pybind11::ssize_t ChromaHeight(int height);

using ByteArray = pybind11::array_t<uint8_t>;

// Where an image goes: its first row and the distance between rows (bytes).
struct ImageTarget {
  uint8_t* data = nullptr;
  ptrdiff_t row_stride = 0;
};

// A caller's `out` array checked to take an image of `shape`: uint8, that
// exact shape, writable, each row's bytes contiguous (rows may be spaced
// further apart). Raises TypeError or ValueError naming the fault.
ImageTarget CheckOut(pybind11::handle out, const std::vector<pybind11::ssize_t>& shape,
                     const char* what = "out");

}  // namespace zelk::python

#endif  // ZELK_PYTHON_BUFFERS_H_
