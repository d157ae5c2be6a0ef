// Shared by the C interface's files: the caller's structs read and written
// no further than their struct_size, and the C++ results in C terms.
#ifndef ZELK_DECODER_C_API_H_
#define ZELK_DECODER_C_API_H_

#include <cstring>
#include <new>

#include "zelk/decoder.h"
#include "zelk/zelk.h"

namespace zelk::c_api {

// A caller's settings or options struct, or the defaults (all zero) for
// NULL. Every struct is at its first version, so a smaller struct_size is
// no struct of this interface.
template <class T>
int ReadStruct(const T* given, T& out) {
  out = T{};
  out.struct_size = sizeof(T);
  if (given == nullptr) return 0;
  if (given->struct_size < sizeof(T)) return ZELK_ERR_STRUCT_SIZE;
  std::memcpy(&out, given, sizeof(T));
  return 0;
}

// Whether the library may fill `out`: set, and as large as the struct.
template <class T>
int CheckOut(const T* out) {
  if (out == nullptr) return ZELK_ERR_NULL;
  return out->struct_size < sizeof(T) ? ZELK_ERR_STRUCT_SIZE : 0;
}

// Fills a struct that passed CheckOut, keeping the caller's struct_size.
template <class T>
void WriteStruct(T* out, T value) {
  value.struct_size = out->struct_size;
  std::memcpy(out, &value, sizeof(T));
}

// Runs a call body that may allocate: no exception leaves the C interface.
template <class F>
int Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ZELK_ERR_NO_MEMORY;
  }
}

int ReasonCode(Reason reason);
zelk_header HeaderOf(const PictureHeader& header);
zelk_result ResultOf(const DecodeResult& result);
zelk_planes PlanesOf(const PictureView& view);
// ZELK_FORMAT_* as OutputFormat; false for values outside the list.
bool FormatOf(int format, OutputFormat& out);
// A checked zelk_output as the C++ image; ZELK_ERR_* or 0.
int ImageOf(const zelk_output& output, OutputImage& image);
Settings SettingsOf(int max_width, int max_height, int plain_kernels);

}  // namespace zelk::c_api

#endif  // ZELK_DECODER_C_API_H_
