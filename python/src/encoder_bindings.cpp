// zelk.Encoder: numpy pictures to compressed pictures.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "buffers.h"
#include "images.h"
#include "names.h"
#include "zelk/encoder.h"

namespace zelk::python {
namespace py = pybind11;

namespace {

// What Python keeps of an encoded picture. data is a bytes object of its own, so results must be
// created and destroyed with the GIL held.
struct EncodedResult {
  py::bytes data;
  PictureType type;
  int scale, copied, intra, residual;
};

StreamKind ParseKind(std::string name) {
  // Lower-casing lets the spelling that the kind property returns, such as 'A3', be passed back
  // in. The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "a1") return StreamKind::kA1;
  if (name == "a3") return StreamKind::kA3;
  if (name == "a0") return StreamKind::kA0;
  throw py::value_error("kind must be 'a1', 'a3' or 'a0', not '" + name + "'");
}

// Returns the layout byte stored in the settings. Unlike ParseKind, this match is case-sensitive.
uint8_t ParseLayout(const std::string& name) {
  if (name == "yuy2") return 0;
  if (name == "uyvy") return 1;
  throw py::value_error("layout must be 'yuy2' or 'uyvy', not '" + name + "'");
}

// A picture's planes as the encoder reads them: the caller's arrays where
// their rows are contiguous, else converted copies.
struct PlanesIn {
  // Points either into storage or into the arrays in keep. Moving a PlanesIn keeps these pointers
  // good, since a moved vector hands over its heap block; a copy would still point into the
  // source's storage.
  InputPicture picture;
  std::vector<uint8_t> storage;  // converted from an image
  std::vector<py::array> keep;   // the caller's arrays, referenced while encoding
  // Set only for an image. For plane input storage stays empty, which is how Encode tells that
  // there is nothing to convert.
  RgbInput rgb;                  // the image storage is converted from
  // Bytes from one channel of a pixel to the next; 1 when the channels are adjacent.
  ptrdiff_t channel_stride = 1;
};

// A 2-D uint8 plane of exactly `rows` x `columns`, samples adjacent in a row.
const uint8_t* CheckPlane(py::handle object, py::ssize_t rows, py::ssize_t columns,
                          const char* name, ptrdiff_t& stride, std::vector<py::array>& keep) {
  if (!py::isinstance<py::array>(object)) throw py::type_error(std::string(name) + " must be a numpy array");
  auto a = py::reinterpret_borrow<py::array>(object);
  if (!a.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error(std::string(name) + " must have dtype uint8, not " + std::string(py::str(a.dtype())));
  }
  // The shape must match exactly; a larger plane is not cropped.
  if (a.ndim() != 2 || a.shape(0) != rows || a.shape(1) != columns) {
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(rows) + ", " +
                          std::to_string(columns) + "), not " + std::string(py::str(py::tuple(a.attr("shape")))));
  }
  // A plane one sample wide never steps along its row, so its column stride is not checked.
  if (columns > 1 && a.strides(1) != 1) {
    throw py::value_error(std::string(name) + " must have contiguous rows");
  }
  // The row stride is passed on as numpy reports it, so a view with gaps between its rows is read
  // in place.
  stride = a.strides(0);
  // Holds a reference to the array, so its memory cannot be freed while the encoder reads it
  // without the GIL.
  keep.push_back(a);
  return static_cast<const uint8_t*>(a.data());
}

// Checks its settings once, then takes pictures one at a time. Encode has Planes validate the
// Python objects with the GIL held, after which ConvertImage and the library encoder work on raw
// memory without it.
class PyEncoder {
 public:
  // Gathers the keyword arguments into EncoderSettings and builds the encoder only after they have
  // passed the checks, which is why encoder_ is a pointer and not a plain member. A failed check
  // raises ValueError and no object is made.
  PyEncoder(int width, int height, const std::string& kind, std::optional<int> scale,
            std::optional<double> bitrate, int intra_period, std::optional<double> rate,
            bool fixed_period, const std::string& layout, bool deblock) {
    settings_.kind = ParseKind(kind);
    settings_.width = width;
    settings_.height = height;
    // An absent scale or bitrate becomes 0 in the settings, and an absent rate becomes 25 pictures
    // per second.
    settings_.scale = scale.value_or(0);
    settings_.bit_rate = bitrate.value_or(0);
    settings_.frame_rate = rate.value_or(25);
    settings_.intra_period = intra_period;
    // The Python option is the inverse of the setting: fixed_period=True turns adaptive intra
    // pictures off.
    settings_.adaptive_intra = !fixed_period;
    settings_.output_layout = ParseLayout(layout);
    settings_.deblock = deblock;
    // Tested on the optional itself, because in the settings a bitrate given as 0 would look the
    // same as none at all.
    if (bitrate && *bitrate <= 0) throw py::value_error("bitrate must be above 0");
    if (rate && *rate <= 0) throw py::value_error("rate must be above 0");
    // The library answers with a text, empty when the settings are acceptable, and that text
    // becomes the message of the ValueError.
    const std::string problem = CheckEncoderSettings(settings_);
    if (!problem.empty()) throw py::value_error(problem);
    encoder_ = std::make_unique<Encoder>(settings_);
  }

  EncodedResult Encode(py::handle picture, const std::string& color) {
    // Has to come before the GIL is released, since it inspects Python objects and may raise. The
    // result also holds the references that keep the caller's arrays alive.
    PlanesIn in = Planes(picture, color);
    EncodedResult r;
    EncodedPicture e;
    {
      // The GIL goes before the lock is awaited, so a thread queueing for this encoder does not
      // hold up the rest of Python.
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> lock(mutex_);
      // Only an image has storage to fill; planes are read straight from the caller's arrays. The
      // conversion is done here so that it too runs without the GIL.
      if (!in.storage.empty()) ConvertImage(in);
      e = encoder_->Encode(in.picture);
    }
    // The bytes stay valid until the next Encode, which this object's
    // lock keeps out until they are copied (the GIL is held again).
    r.data = py::bytes(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
    r.type = e.type;
    r.scale = e.scale;
    r.copied = e.copied;
    r.intra = e.intra;
    r.residual = e.residual;
    return r;
  }

  // Crops the encoder's planes to the picture size: rows are read at the view's stride and written
  // to new arrays without gaps. Chroma rounds up, so a picture 5 wide and 3 high gives U and V of
  // (2, 3).
  py::tuple Reconstruction() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const PictureView v = encoder_->reconstruction();
    const int w = settings_.width, h = settings_.height;
    ByteArray y({h, w}), u({ChromaHeight(h), ChromaWidth(w)}), vv({ChromaHeight(h), ChromaWidth(w)});
    StorePlane(v.y, v.luma_stride, w, h, {y.mutable_data(), w});
    StorePlane(v.u, v.chroma_stride, static_cast<int>(ChromaWidth(w)), static_cast<int>(ChromaHeight(h)),
               {u.mutable_data(), ChromaWidth(w)});
    StorePlane(v.v, v.chroma_stride, static_cast<int>(ChromaWidth(w)), static_cast<int>(ChromaHeight(h)),
               {vv.mutable_data(), ChromaWidth(w)});
    return py::make_tuple(y, u, vv);
  }

  int width() const { return settings_.width; }
  int height() const { return settings_.height; }
  const char* kind() const { return KindName(settings_.kind); }

 private:
  PlanesIn Planes(py::handle picture, const std::string& color) {
    // Checked for plane input as well, although the colour order is used only for images.
    if (color != "bgr" && color != "rgb") throw py::value_error("color must be 'bgr' or 'rgb', not '" + color + "'");
    const int w = settings_.width, h = settings_.height;
    PlanesIn in;
    // A tuple or a list is taken as three planes, and a numpy array as an image. A single array of
    // shape (3, H, W) therefore goes down the image path and fails its shape check.
    if (py::isinstance<py::tuple>(picture) || py::isinstance<py::list>(picture)) {
      auto planes = py::reinterpret_borrow<py::sequence>(picture);
      if (py::len(planes) != 3) throw py::value_error("a plane picture must be (y, u, v)");
      in.picture.y = CheckPlane(planes[0], h, w, "y", in.picture.y_stride, in.keep);
      in.picture.u = CheckPlane(planes[1], ChromaHeight(h), ChromaWidth(w), "u", in.picture.u_stride, in.keep);
      in.picture.v = CheckPlane(planes[2], ChromaHeight(h), ChromaWidth(w), "v", in.picture.v_stride, in.keep);
      return in;
    }
    if (!py::isinstance<py::array>(picture)) {
      throw py::type_error("a picture must be an (H, W, 3) uint8 array or a (y, u, v) tuple of arrays");
    }
    auto a = py::reinterpret_borrow<py::array>(picture);
    if (!a.dtype().is(py::dtype::of<uint8_t>())) {
      throw py::type_error("picture must have dtype uint8, not " + std::string(py::str(a.dtype())));
    }
    if (a.ndim() != 3 || a.shape(0) != h || a.shape(1) != w || a.shape(2) != 3) {
      throw py::value_error("picture must have shape (" + std::to_string(h) + ", " + std::to_string(w) +
                            ", 3), not " + std::string(py::str(py::tuple(a.attr("shape")))));
    }
    in.keep.push_back(a);
    // Strides are taken as they are, so sliced or flipped views need no copy at this point;
    // ConvertImage deals with the spacing.
    in.rgb = {static_cast<const uint8_t*>(a.data()), a.strides(0), a.strides(1), color == "rgb"};
    in.channel_stride = a.strides(2);
    // Sizes of the three planes laid end to end. At 5 x 3 luma is 15 bytes and each chroma plane 3
    // * 2 = 6, so U starts at 15, V at 21 and storage holds 27.
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(ChromaWidth(w) * ChromaHeight(h));
    // Only sized here; ConvertImage writes the samples later. The picture's pointers are taken
    // after this call because a resize may move the block.
    in.storage.resize(luma + 2 * chroma);
    in.picture.y = in.storage.data();
    in.picture.u = in.storage.data() + luma;
    in.picture.v = in.storage.data() + luma + chroma;
    in.picture.y_stride = w;
    in.picture.u_stride = in.picture.v_stride = ChromaWidth(w);
    return in;
  }

  // Fills storage using the same offsets that Planes gave to the picture's pointers, so the two
  // calculations must stay alike. It touches no Python objects, which lets it run without the GIL.
  void ConvertImage(PlanesIn& in) const {
    const RgbInput& rgb = in.rgb;
    uint8_t* base = in.storage.data();
    const size_t luma = static_cast<size_t>(settings_.width) * settings_.height;
    const size_t chroma = static_cast<size_t>(ChromaWidth(settings_.width) * ChromaHeight(settings_.height));
    // Adjacent channels can be converted in place whatever the row and pixel spacing. The first
    // three channels of a four-byte pixel array, for example, arrive with a pixel stride of 4.
    if (in.channel_stride == 1) {
      RgbToPlanes(rgb, settings_.width, settings_.height, base, base + luma, base + luma + chroma);
      return;
    }
    // Channels apart in memory (a transposed or sliced view): gather them first.
    std::vector<uint8_t> packed(3 * luma);
    for (int i = 0; i < settings_.height; ++i) {
      for (int j = 0; j < settings_.width; ++j) {
        // Each index has its own stride. A (3, 480, 640) array transposed to (480, 640, 3) has row
        // stride 640, pixel stride 1 and channel stride 307200, so channel 1 of pixel (0, 1) lies
        // at byte 307201.
        const uint8_t* p = rgb.data + rgb.row_stride * i + rgb.pixel_stride * j;
        // The cast makes the index arithmetic size_t, so it does not overflow int on large
        // pictures.
        uint8_t* q = packed.data() + 3 * (static_cast<size_t>(i) * settings_.width + j);
        for (int c = 0; c < 3; ++c) q[c] = p[in.channel_stride * c];
      }
    }
    // Channels were gathered in the caller's order, so rgb_order still applies; only the strides
    // change, to 3 bytes a pixel and 3 * width a row.
    RgbToPlanes({packed.data(), 3 * settings_.width, 3, rgb.rgb_order}, settings_.width,
                settings_.height, base, base + luma, base + luma + chroma);
  }

  // Fixed once the constructor is done, so width, height and kind read it without the lock.
  EncoderSettings settings_;
  std::unique_ptr<Encoder> encoder_;
  // Taken by Encode and Reconstruction around their calls into encoder_.
  std::mutex mutex_;
};

}  // namespace

// Registers the result type and the encoder. The types listed in py::init must match the PyEncoder
// constructor in order, and the named arguments must follow that same order. None reaches scale,
// bitrate and rate as an empty optional through the conversions in pybind11/stl.h.
void RegisterEncoder(py::module_& m) {
  py::class_<EncodedResult>(m, "EncodedPicture", "One compressed picture from Encoder.encode.")
      .def_readonly("data", &EncodedResult::data, "The picture's bytes, ready to append to a stream file.")
      .def_property_readonly("type", [](const EncodedResult& r) { return TypeName(r.type); },
                             "'intra', 'delta' or 'repeat'.")
      .def_readonly("scale", &EncodedResult::scale, "Quality scale or quantiser it was coded with.")
      .def_readonly("copied", &EncodedResult::copied, "Macroblocks copied from the reference.")
      .def_readonly("intra", &EncodedResult::intra, "Macroblocks coded standalone.")
      .def_readonly("residual", &EncodedResult::residual, "Macroblocks coded as a residual.")
      .def("__len__", [](const EncodedResult& r) { return py::len(r.data); })
      .def("__repr__", [](const EncodedResult& r) {
        // Gives text such as <zelk.EncodedPicture intra, 1234 bytes>.
        return std::string("<zelk.EncodedPicture ") + TypeName(r.type) + ", " +
               std::to_string(py::len(r.data)) + " bytes>";
      });

  py::class_<PyEncoder>(m, "Encoder", R"(Encodes pictures of one size into compressed pictures of one stream kind.

Pictures are (H, W, 3) uint8 images (BGR, or RGB with color='rgb'), converted
to 4:2:0 with the BT.601 video-range matrix, or (y, u, v) tuples of uint8
planes of (H, W) and (ceil(H/2), ceil(W/2)) samples, used as they are. The
GIL is released while a picture encodes.)")
      .def(py::init<int, int, const std::string&, std::optional<int>, std::optional<double>, int,
                    std::optional<double>, bool, const std::string&, bool>(),
           py::arg("width"), py::arg("height"), py::kw_only(), py::arg("kind") = "a3",
           py::arg("scale") = py::none(), py::arg("bitrate") = py::none(),
           py::arg("intra_period") = 60, py::arg("rate") = py::none(),
           py::arg("fixed_period") = false, py::arg("layout") = "yuy2", py::arg("deblock") = false,
           R"(kind: 'a3' (default), 'a1' or 'a0'. scale: quantiser 2..20 (A3, A0; default 8) or
quality scale 20..120 (A1; default 50); with a bitrate the first picture's scale.
bitrate: bits per second at `rate` pictures per second (default 25); the scale
then changes from picture to picture. intra_period: an intra picture at least
every N pictures. fixed_period: intra pictures only every intra_period
pictures. layout: the output layout byte, 'yuy2' or 'uyvy'. deblock: the
stream is meant to be decoded with deblocking on. Raises ValueError for
settings out of range.)")
      .def("encode", &PyEncoder::Encode, py::arg("picture"), py::kw_only(), py::arg("color") = "bgr",
           "Encodes the next picture; returns an EncodedPicture.")
      .def("reconstruction", &PyEncoder::Reconstruction,
           "The (y, u, v) planes a decoder shows for the last encoded picture.")
      .def_property_readonly("width", &PyEncoder::width, "Width of the pictures it takes.")
      .def_property_readonly("height", &PyEncoder::height, "Height of the pictures it takes.")
      .def_property_readonly("kind", &PyEncoder::kind, "'A0', 'A1' or 'A3'.");
}

}  // namespace zelk::python
