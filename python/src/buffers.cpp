/*
 * Checks what passes between Python and the library: compressed input is viewed in place, output
 * names become library formats, and numpy arrays are reduced to a raw pointer and a row stride.
 * ImageShape says what array an output needs and CheckOut holds an array to that shape, so later
 * code can work on plain memory. InputBuffer and CheckOut touch Python objects and need the GIL.
 */
#include "buffers.h"

#include <array>

namespace zelk::python {
namespace py = pybind11;

namespace {

struct OutputEntry {
  Output output;
  const char* name;
};
// Searched both ways, by ParseOutput from name to value and by OutputName back, so a single row
// per output keeps the two in step.
constexpr std::array<OutputEntry, 8> kOutputs = {{
    {Output::kPlanes, "planes"},
    {Output::kPacked, "packed"},
    {Output::kYuy2, "yuy2"},
    {Output::kUyvy, "uyvy"},
    {Output::kBgr, "bgr"},
    {Output::kRgb, "rgb"},
    {Output::kBgra, "bgra"},
    {Output::kRgba, "rgba"},
}};

// Accepts one optional byte-order prefix and then exactly one item code: '<B' passes, while 'BB'
// and 'H' do not.
bool IsByteFormat(const char* format) {
  // No format means unsigned bytes; "B", "b" and "c" are one-byte items.
  if (!format) return true;
  if (format[0] == '@' || format[0] == '=' || format[0] == '<' || format[0] == '>' ||
      format[0] == '!') {
    ++format;
  }
  return (format[0] == 'B' || format[0] == 'b' || format[0] == 'c') && format[1] == '\0';
}

}  // namespace

InputBuffer::InputBuffer(py::handle object, const char* what) {
  if (!PyObject_CheckBuffer(object.ptr())) {
    throw py::type_error(std::string(what) + " must be a bytes-like object (bytes, bytearray, "
                         "memoryview, mmap or a uint8 numpy array), not " +
                         std::string(py::str(py::type::handle_of(object).attr("__name__"))));
  }
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
    // The pending Python error is dropped because a C++ exception with its own message takes its
    // place.
    PyErr_Clear();
    view_ = {};
    throw py::value_error(std::string(what) + " must be C-contiguous");
  }
  if (view_.itemsize != 1 || !IsByteFormat(view_.format)) {
    // Copied before the release, since the format string belongs to the view.
    const std::string format = view_.format ? view_.format : "?";
    // The destructor does not run when a constructor throws, so without this release the object
    // would stay exported.
    PyBuffer_Release(&view_);
    throw py::type_error(std::string(what) + " must hold bytes (uint8), not items of format '" +
                         format + "'");
  }
}

InputBuffer::~InputBuffer() {
  if (view_.obj) PyBuffer_Release(&view_);
}

Output ParseOutput(const std::string& name) {
  for (const OutputEntry& e : kOutputs) {
    if (name == e.name) return e.output;
  }
  throw py::value_error("output must be one of 'planes', 'packed', 'yuy2', 'uyvy', 'bgr', "
                        "'rgb', 'bgra', 'rgba', not '" + name + "'");
}

const char* OutputName(Output output) {
  for (const OutputEntry& e : kOutputs) {
    if (output == e.output) return e.name;
  }
  return "?";
}

bool IsRgbFamily(Output output) {
  return output == Output::kBgr || output == Output::kRgb || output == Output::kBgra ||
         output == Output::kRgba;
}

bool IsPackedFamily(Output output) {
  return output == Output::kPacked || output == Output::kYuy2 || output == Output::kUyvy;
}

OutputFormat LibraryFormat(Output output) {
  switch (output) {
    case Output::kPlanes: return OutputFormat::kNone;
    case Output::kPacked: return OutputFormat::kPacked;
    case Output::kYuy2: return OutputFormat::kYuy2;
    case Output::kUyvy: return OutputFormat::kUyvy;
    case Output::kBgr: return OutputFormat::kBgr;
    case Output::kRgb: return OutputFormat::kRgb;
    case Output::kBgra: return OutputFormat::kBgra;
    case Output::kRgba: return OutputFormat::kRgba;
  }
  return OutputFormat::kNone;
}

int PixelBytes(Output output) { return output == Output::kBgra || output == Output::kRgba ? 4 : 3; }

py::ssize_t ChromaWidth(int width) { return (width + 1) / 2; }
py::ssize_t ChromaHeight(int height) { return (height + 1) / 2; }

// For planes this is the luma shape alone. The 4:2:2 width is rounded up to whole pixel pairs, so
// a 5 x 4 picture gives {4, 6, 2}, which is 12 bytes a row.
std::vector<py::ssize_t> ImageShape(Output output, int width, int height) {
  switch (output) {
    case Output::kPlanes: return {height, width};
    case Output::kPacked:
    case Output::kYuy2:
    case Output::kUyvy: return {height, 2 * ChromaWidth(width), 2};
    case Output::kBgr:
    case Output::kRgb: return {height, width, 3};
    case Output::kBgra:
    case Output::kRgba: return {height, width, 4};
  }
  return {};
}

ImageTarget CheckOut(py::handle out, const std::vector<py::ssize_t>& shape, const char* what) {
  if (!py::isinstance<py::array>(out)) {
    throw py::type_error(std::string(what) + " must be a numpy array");
  }
  auto array = py::reinterpret_borrow<py::array>(out);
  if (!array.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error(std::string(what) + " must have dtype uint8, not " +
                         std::string(py::str(array.dtype())));
  }
  py::tuple expected_shape(shape.size());
  for (size_t i = 0; i < shape.size(); ++i) expected_shape[i] = shape[i];
  const std::string expected = py::str(expected_shape);
  bool same = static_cast<size_t>(array.ndim()) == shape.size();
  for (size_t i = 0; same && i < shape.size(); ++i) same = array.shape(i) == shape[i];
  if (!same) {
    std::string got = std::string(py::str(py::tuple(array.attr("shape"))));
    throw py::value_error(std::string(what) + " must have shape " + expected + ", not " + got);
  }
  if (!array.writeable()) throw py::value_error(std::string(what) + " must be writable");
  // With no bytes to write, the strides mean nothing and are not checked.
  if (array.size() == 0) return {static_cast<uint8_t*>(array.mutable_data()), 0};
  // Within a row the bytes must follow one another; rows may be apart.
  py::ssize_t inner = 1;
  // Walks from the last axis down to axis 1, growing the stride each axis must have. For {4, 6, 2}
  // that is 1, then 2, and inner ends at 12, the bytes of a row. An axis of length 1 is skipped
  // because its stride is never stepped.
  for (size_t i = shape.size() - 1; i >= 1; --i) {
    if (shape[i] > 1 && array.strides(i) != inner) {
      throw py::value_error(std::string(what) +
                            " must have contiguous rows (each row's bytes one after another)");
    }
    inner *= shape[i];
  }
  const ptrdiff_t row_stride = array.strides(0);
  // With 12-byte rows a stride of 16 passes, while 8 or -12 is refused. A single row has no next
  // row, so its stride is ignored and the row's own size is returned.
  if (shape[0] > 1 && row_stride < inner) {
    throw py::value_error(std::string(what) + " rows must not overlap or run backwards");
  }
  return {static_cast<uint8_t*>(array.mutable_data()), shape[0] > 1 ? row_stride : inner};
}

}  // namespace zelk::python
