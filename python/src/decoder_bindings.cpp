// zelk.Decoder: single pictures from any buffer, and zelk.Header.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "buffers.h"
#include "errors.h"
#include "names.h"
#include "zelk/decoder.h"

namespace zelk::python {
namespace py = pybind11;

namespace {

// What a decode call gives back without raising: the legacy entry's result
// code and everything the bounded API tells about the picture.
struct PictureResult {
  DecodeResult result;
  bool header_read = false;  // the header's fields are known
  py::object image = py::none();
};

// Copies of a plane set's three padded planes.
py::tuple PaddedPlanes(const PictureView& view) {
  // A view without a luma plane gives three empty arrays instead of an error. Otherwise the stride
  // serves as the width, so each plane is copied in one block with its padding: 16 rows at stride
  // 32 make 512 bytes of Y and 128 each of U and V.
  const py::ssize_t ph = view.y ? view.padded_height : 0, pw = view.y ? view.luma_stride : 0;
  ByteArray y({ph, pw}), u({ph / 2, pw / 2}), v({ph / 2, pw / 2});
  if (view.y) {
    std::memcpy(y.mutable_data(), view.y, static_cast<size_t>(ph * pw));
    std::memcpy(u.mutable_data(), view.u, static_cast<size_t>(ph * pw / 4));
    std::memcpy(v.mutable_data(), view.v, static_cast<size_t>(ph * pw / 4));
  }
  return py::make_tuple(y, u, v);
}

// Ties one library decoder to Python. The public calls take mutex_ before they touch decoder_,
// whose plane sets carry over from one picture to the next. DecodeToResult does the work, and
// Decode only turns a failed result into an exception.
class PyDecoder {
 public:
  // decoder_ is built from settings_, which works because settings_ is declared first; members are
  // initialised in declaration order, whatever the order of this list.
  PyDecoder(int max_width, int max_height, bool plain_kernels)
      : settings_{max_width, max_height, plain_kernels}, decoder_(settings_) {}

  // Bad arguments (an unknown output name, data that is not bytes, an unfit out) raise, while a
  // picture that cannot be decoded comes back as a status and reason. The header is read first
  // because the size of the image depends on it, and out is not looked at until the header has
  // passed.
  PictureResult DecodeToResult(py::handle data, const std::string& output_name, py::handle out,
                               bool deblock, bool watermark) {
    const Output output = ParseOutput(output_name);
    // Lives until the function returns, so the bytes stay exported for the whole decode, and its
    // release happens with the GIL held again.
    const InputBuffer input(data);
    const std::span<const uint8_t> picture = input.bytes();

    PictureResult r;
    const HeaderInfo info = ReadPictureHeader(picture);
    // Stored before the status is looked at, so a refused picture can still report its header.
    r.result.header = info.header;
    if (info.status != Status::kDecoded) {
      r.result.status = info.status;
      r.result.reason = info.reason;
      // After these two reasons the header's fields do not count as read, and Python sees None for
      // the header; after other reasons it still gets the fields.
      r.header_read = info.reason != Reason::kMarker && info.reason != Reason::kShortHeader;
      return r;
    }
    r.header_read = true;
    const PictureHeader& h = info.header;
    if (h.width > settings_.max_width || h.height > settings_.max_height) {
      // Refused before the image is allocated, as the decoder refuses it.
      r.result.status = Status::kRefused;
      r.result.reason = Reason::kPictureTooLarge;
      return r;
    }

    std::vector<ImageTarget> targets;
    // targets holds bare pointers into these arrays. The reference kept in image is what stops new
    // arrays from being freed while the decoder writes to them without the GIL.
    py::object image = Targets(output, h, out, targets);

    DecodeOptions options;
    options.deblock = deblock;
    options.watermark = watermark;
    // Planes come out cropped, into the arrays with their own strides.
    options.output = output == Output::kPlanes ? OutputFormat::kI420 : LibraryFormat(output);
    const OutputImage image_out = Describe(targets, h, options.output);
    {
      // The GIL is given up before the lock is awaited, and on leaving the block the lock goes
      // first and the GIL is retaken after it. This order matters: Current and Reference wait for
      // the lock with the GIL held, so a decode that needed the GIL while still holding the lock
      // would deadlock with them.
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> lock(mutex_);
      r.result = decoder_.Decode(picture, options, image_out);
    }
    // On failure image stays None, and arrays allocated for this call are dropped with the local
    // reference.
    if (r.result.ok()) r.image = image;
    return r;
  }

  py::object Decode(py::handle data, const std::string& output, py::handle out, bool deblock,
                    bool watermark) {
    PictureResult r = DecodeToResult(data, output, out, deblock, watermark);
    // The exception carries the whole result, so the status and reason are not lost on the way to
    // Python.
    if (!r.result.ok()) throw DecodeFailure{r.result};
    return r.image;
  }

  // Copies under the lock, so the planes cannot change halfway through. The GIL stays held because
  // new arrays are created here.
  py::tuple Current() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return PaddedPlanes(decoder_.current());
  }
  py::tuple Reference() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return PaddedPlanes(decoder_.reference());
  }
  void Reset() {
    // Waiting for a running decode happens without the GIL, so other Python threads keep going.
    py::gil_scoped_release unlocked;
    const std::lock_guard<std::mutex> lock(mutex_);
    decoder_.Reset();
  }

 private:
  // The arrays the picture goes to: the caller's (checked), or new ones.
  static py::object Targets(Output output, const PictureHeader& h, py::handle out,
                            std::vector<ImageTarget>& targets) {
    // Outputs other than planes have one target, planes have three in the order Y, U, V; Describe
    // relies on that order for its plane index.
    if (output != Output::kPlanes) {
      const auto shape = ImageShape(output, h.width, h.height);
      py::object image = out.is_none() ? py::object(ByteArray(shape)) : py::reinterpret_borrow<py::object>(out);
      // New arrays pass through the same check as the caller's, which is also where the pointer
      // and row stride are taken from.
      targets.push_back(CheckOut(image, shape));
      return image;
    }
    // Chroma sizes round up: a picture 5 wide and 3 high needs a (3, 5) luma array and two (2, 3)
    // chroma arrays.
    const std::vector<py::ssize_t> shapes[3] = {
        {h.height, h.width},
        {ChromaHeight(h.height), ChromaWidth(h.width)},
        {ChromaHeight(h.height), ChromaWidth(h.width)}};
    if (out.is_none()) {
      py::tuple planes = py::make_tuple(ByteArray(shapes[0]), ByteArray(shapes[1]), ByteArray(shapes[2]));
      for (int p = 0; p < 3; ++p) targets.push_back(CheckOut(planes[p], shapes[p]));
      return planes;
    }
    // Only a tuple is accepted here; a list of three arrays is refused.
    if (!py::isinstance<py::tuple>(out) || py::len(out) != 3) {
      throw py::type_error("out must be a tuple of three arrays (y, u, v) for planes output");
    }
    const auto planes = py::reinterpret_borrow<py::tuple>(out);
    const char* names[3] = {"out[0] (y)", "out[1] (u)", "out[2] (v)"};
    // The names go into the error text, so the caller learns which of the three arrays does not
    // fit.
    for (int p = 0; p < 3; ++p) targets.push_back(CheckOut(planes[p], shapes[p], names[p]));
    return py::reinterpret_borrow<py::object>(out);
  }

  // The library's description of the target arrays: each plane's bytes
  // from its first row to the end of its last, and its row pitch.
  static OutputImage Describe(const std::vector<ImageTarget>& targets, const PictureHeader& h,
                              OutputFormat format) {
    OutputImage image;
    for (size_t p = 0; p < targets.size(); ++p) {
      const int plane = static_cast<int>(p);
      // Row counts and row bytes come from the library for the chosen format, while the pitch
      // comes from the array, so the spacing between a caller's rows is kept.
      const size_t rows = OutputRows(h, format, plane), row = OutputRowBytes(h, format, plane);
      const size_t pitch = static_cast<size_t>(targets[p].row_stride);
      // The last row counts only its own bytes, not the gap after it: 3 rows of 12 bytes at pitch
      // 16 make 2 * 16 + 12 = 44. The test for zero rows keeps the unsigned rows - 1 from wrapping
      // around.
      image.plane[p] = {targets[p].data, rows ? (rows - 1) * pitch + row : 0};
      image.pitch[p] = rows > 1 ? pitch : 0;
    }
    return image;
  }

  // Must stay declared before decoder_, which is constructed from it. It is not changed
  // afterwards, so the size check in DecodeToResult reads it without the lock.
  Settings settings_;
  Decoder decoder_;
  std::mutex mutex_;  // one call at a time per decoder; the GIL is released meanwhile
};

// The cast copies the header, so the Python object does not depend on the result staying alive. It
// needs the Header type, so RegisterHeader must have run before this property is read.
py::object HeaderOrNone(const PictureResult& r) {
  return r.header_read ? py::cast(r.result.header) : py::none();
}

}  // namespace

// No constructor is bound, so Python code gets headers from the module and cannot make its own.
// The fields are read-only.
void RegisterHeader(py::module_& m) {
  py::class_<PictureHeader>(m, "Header", "A picture header's fields.")
      .def_property_readonly("kind", [](const PictureHeader& h) { return KindName(h.kind); },
                             "Stream kind: 'A0', 'A1' or 'A3'.")
      .def_property_readonly("type", [](const PictureHeader& h) { return TypeName(h.type); },
                             "Picture type: 'intra', 'delta' or 'repeat'.")
      .def_readonly("width", &PictureHeader::width, "Width in pixels.")
      .def_readonly("height", &PictureHeader::height, "Height in pixels.")
      .def_readonly("scale", &PictureHeader::scale,
                    "Quality scale (kind A1) or quantiser (kinds A3 and A0).")
      .def_property_readonly("layout", [](const PictureHeader& h) { return LayoutName(h.output_layout); },
                             "Output layout byte: 'yuy2', 'uyvy', or its value as a string.")
      .def("__repr__", [](const PictureHeader& h) {
        // Gives text such as <zelk.Header A3 intra 640x480 scale 8>. The leading std::string makes
        // the chain of + join text instead of adding pointers.
        return std::string("<zelk.Header ") + KindName(h.kind) + " " + TypeName(h.type) + " " +
               std::to_string(h.width) + "x" + std::to_string(h.height) + " scale " +
               std::to_string(h.scale) + ">";
      });
}

// Registers the result type and the decoder. Options after data and output are keyword-only, so a
// bare true or false cannot land on the wrong switch.
void RegisterDecoder(py::module_& m) {
  py::class_<PictureResult>(m, "DecodeResult",
                            "What Decoder.decode_result gives: the legacy entry's result code and "
                            "the decoded image.")
      .def_property_readonly("status", [](const PictureResult& r) { return static_cast<int>(r.result.status); },
                             "1 decoded, -1 refused (nothing written), -2 damaged (no image "
                             "written; the decoder's planes may be partly written).")
      .def_property_readonly("ok", [](const PictureResult& r) { return r.result.ok(); })
      .def_property_readonly("reason", [](const PictureResult& r) { return ReasonName(r.result.reason); },
                             "Which check failed ('none' when decoded).")
      .def_property_readonly("header", &HeaderOrNone,
                             "The picture's header (None when even its fields could not be read).")
      .def_property_readonly("bytes", [](const PictureResult& r) { return r.result.bytes; },
                             "Bytes the picture occupies in a stream (decoded pictures).")
      .def_property_readonly("macroblock", [](const PictureResult& r) {
        // None unless the picture is damaged, so that 0 can be told apart as a real position. The
        // py::object wrapper gives both arms of the conditional a common type; plane and
        // byte_offset follow the same pattern.
        return r.result.status == Status::kDamaged ? py::object(py::int_(r.result.damage.macroblock)) : py::none();
      }, "Damaged pictures: raster index of the macroblock where decoding stopped.")
      .def_property_readonly("plane", [](const PictureResult& r) {
        return r.result.status == Status::kDamaged ? py::object(py::int_(r.result.damage.plane)) : py::none();
      }, "Damaged pictures: the plane (0 Y, 1 U, 2 V).")
      .def_property_readonly("byte_offset", [](const PictureResult& r) {
        return r.result.status == Status::kDamaged ? py::object(py::int_(r.result.damage.byte_offset)) : py::none();
      }, "Damaged pictures: the byte of the picture where decoding stopped.")
      .def_readonly("image", &PictureResult::image,
                    "The image (a tuple (y, u, v) for planes), None unless decoded.")
      .def("__repr__", [](const PictureResult& r) {
        // Gives text such as <zelk.DecodeResult status 1 reason none>.
        return std::string("<zelk.DecodeResult status ") + std::to_string(static_cast<int>(r.result.status)) +
               " reason " + ReasonName(r.result.reason) + ">";
      });

  py::class_<PyDecoder>(m, "Decoder", R"(Decodes single compressed pictures, one after another.

A Decoder owns two plane sets (the current and the reference picture), zero
at the start, which persist from picture to picture as a stream needs them.
Each call takes the whole picture as any bytes-like object (bytes, bytearray,
memoryview, mmap, a C-contiguous uint8 numpy array), read in place. The GIL
is released while a picture decodes, so decoders on different threads run
in parallel; one decoder serves one call at a time.)")
      .def(py::init<int, int, bool>(), py::kw_only(), py::arg("max_width") = 8192,
           py::arg("max_height") = 8192, py::arg("plain_kernels") = false,
           "Pictures wider or taller than the limits are refused (reason 'picture-too-large'). "
           "plain_kernels decodes on the plain reference path (the same bytes, slower).")
      .def("decode", &PyDecoder::Decode, py::arg("data"), py::arg("output") = "planes",
           py::kw_only(), py::arg("out") = py::none(), py::arg("deblock") = false,
           py::arg("watermark") = false,
           R"(Decodes one picture and returns its image.

output: 'planes' gives a tuple (y, u, v) of (H, W) and (ceil(H/2), ceil(W/2))
arrays; 'bgr', 'rgb' give (H, W, 3), 'bgra', 'rgba' (H, W, 4) top-down images
(alpha 255); 'packed' gives packed 4:2:2 as (H, 2*ceil(W/2), 2) in the byte
order the header's layout byte names, 'yuy2' and 'uyvy' in that order.
out: a uint8 array of that shape (a tuple of three for planes) to write into
instead of a new one; rows may be spaced apart, each row's bytes contiguous.
Raises RefusedError or DamagedError when the picture cannot be decoded; the
image (and out) is then untouched.)")
      .def("decode_result", &PyDecoder::DecodeToResult, py::arg("data"),
           py::arg("output") = "planes", py::kw_only(), py::arg("out") = py::none(),
           py::arg("deblock") = false, py::arg("watermark") = false,
           "As decode, but returns a DecodeResult instead of raising: status 1, -1 or -2 as the "
           "legacy entry returns them, the reason, and the image when decoded.")
      .def("current", &PyDecoder::Current,
           "Copies of the current plane set (Y, U, V, padded to whole macroblocks).")
      .def("reference", &PyDecoder::Reference,
           "Copies of the reference plane set (Y, U, V, padded to whole macroblocks).")
      .def("reset", &PyDecoder::Reset, "Zeroes both plane sets.");
}

}  // namespace zelk::python
