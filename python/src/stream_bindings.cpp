// zelk.Stream (zelk.open), its frames, and zelk.info: whole stream files
// through the library's stream reader.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "buffers.h"
#include "errors.h"
#include "names.h"
#include "zelk/inspect.h"
#include "zelk/stream.h"

namespace zelk::python {
namespace py = pybind11;

namespace {

// One reader over a stream's bytes. Frames and the arrays they hand out hold
// it, so the bytes and the reader's buffers outlive every view of them.
struct ReaderState {
  // Declared before the reader, and so destroyed after it: the reader works on a span of these
  // bytes.
  std::shared_ptr<InputBuffer> source;
  std::unique_ptr<StreamReader> reader;
  Output output = Output::kBgr;
  // The first acceptable header of the stream, not the current picture's. Image shapes and row
  // lengths are taken from it.
  PictureHeader geometry;
  std::mutex mutex;          // one Next() or SeekTo() at a time
  uint64_t generation = 0;   // pictures handed out; a frame is current while it matches
};

// A geometry or run-on cause is tested before the status, so such a picture is named by its cause
// whatever its own decoding status says.
const char* ResultName(const StreamPicture& p) {
  if (p.cause == LossCause::kGeometry) return "other-geometry";
  if (p.cause == LossCause::kRunOn) return "run-on";
  switch (p.result.status) {
    case Status::kDecoded: return "decoded";
    case Status::kRefused: return "refused";
    case Status::kDamaged: break;
  }
  return "damaged";
}

// A read-only array over memory `state` keeps alive.
py::array View(const std::shared_ptr<ReaderState>& state, const uint8_t* data,
               std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides) {
  // The array only borrows `data`, so its base is a capsule that owns a heap copy of the
  // shared_ptr. When the last array over it goes, the capsule deletes that copy and, if it was the
  // last owner, the whole ReaderState. Without a base pybind11 would copy the data instead of
  // viewing it.
  auto* keep = new std::shared_ptr<ReaderState>(state);
  py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<ReaderState>*>(p); });
  py::array a(py::dtype::of<uint8_t>(), std::move(shape), std::move(strides), data, base);
  // pybind11 marks an array over a capsule as writable; clearing the flag keeps Python code from
  // changing the reader's buffers.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

// A picture's record together with a claim on its reader. The StreamPicture is held by value, so
// index, reason and header stay readable for as long as the frame lives. The pixels stay in the
// reader's buffers and are handed out only while generation_ equals the state's. A frame made
// after a reader's first Advance() holds generation 1; the second Advance() sets 2, and from then
// on the frame refuses images but still gives its metadata.
class PyFrame {
 public:
  // To be built after Advance() returns and before the next one, since it takes the state's
  // present generation as its own. Members are initialised in declaration order, so state_ is
  // already filled when generation_ is read through it.
  PyFrame(std::shared_ptr<ReaderState> state, const StreamPicture& picture)
      : state_(std::move(state)), generation_(state_->generation), picture_(picture) {}

  size_t index() const { return picture_.index; }
  size_t offset() const { return picture_.offset; }
  size_t bytes() const { return picture_.bytes; }
  bool concealed() const { return picture_.fate == PictureFate::kConcealed; }
  const char* type() const { return TypeName(picture_.result.header.type); }
  const char* result() const { return ResultName(picture_); }
  // For a geometry or run-on loss the text comes from the cause, as in result(); only the other
  // losses use the reason in the decoder's result.
  py::object reason() const {
    if (!concealed()) return py::none();
    if (picture_.cause == LossCause::kGeometry || picture_.cause == LossCause::kRunOn) {
      return py::str(ResultName(picture_));
    }
    return py::str(ReasonName(picture_.result.reason));
  }
  const PictureHeader& header() const { return picture_.result.header; }
  bool is_current() const { return generation_ == state_->generation; }

  // The frame is checked before a buffer is touched. A copy is made from the finished view, so
  // both modes share the same shapes and strides. NumPy's copy() returns a writable array with
  // memory of its own, laid out row by row even where the view had a negative stride, and it stays
  // valid after the reader moves on.
  py::object Image(const std::string& name, bool copy) const {
    const Output wanted = ParseOutput(name);
    CheckCurrent();
    py::object image = wanted == Output::kPlanes ? Planes() : OutputImage(wanted);
    if (!copy) return image;
    if (wanted == Output::kPlanes) {
      py::tuple t = image;
      return py::make_tuple(t[0].attr("copy")(), t[1].attr("copy")(), t[2].attr("copy")());
    }
    return image.attr("copy")();
  }
  py::object Native(bool copy) const { return Image(OutputName(state_->output), copy); }

  std::string Repr() const {
    return "<zelk.Frame " + std::to_string(picture_.index) + " " + type() + " at byte " +
           std::to_string(picture_.offset) + (concealed() ? std::string(" concealed: ") + std::string(py::str(reason())) : "") + ">";
  }

 private:
  void CheckCurrent() const {
    if (!is_current()) {
      throw StreamError("frame " + std::to_string(picture_.index) +
                        " is no longer the reader's current picture: copy its arrays while it is "
                        "(frame.bgr(copy=True)), or read it again with stream[" +
                        std::to_string(picture_.index) + "]");
    }
  }

  [[noreturn]] void WrongOutput(Output wanted) const {
    throw py::value_error(std::string("this stream decodes to '") + OutputName(state_->output) +
                          "'; open it with output='" + OutputName(wanted) + "' for " +
                          OutputName(wanted) + "()");
  }

  // The planes the last decoded picture showed, cropped; zeros before it.
  py::object Planes() const {
    const PictureHeader& g = state_->geometry;
    const py::ssize_t cw = ChromaWidth(g.width), ch = ChromaHeight(g.height);
    const PictureView v = state_->reader->shown();
    // With no picture shown yet there is nothing to view. These zero arrays own their memory and
    // are writable, unlike the views below, whose row strides come from the reader and step over
    // whatever lies beyond the cropped width.
    if (!v.y) {
      ByteArray y({py::ssize_t{g.height}, py::ssize_t{g.width}}), u({ch, cw}), w({ch, cw});
      for (ByteArray* a : {&y, &u, &w}) std::fill_n(a->mutable_data(), a->size(), uint8_t{0});
      return py::make_tuple(y, u, w);
    }
    return py::make_tuple(View(state_, v.y, {g.height, g.width}, {v.luma_stride, 1}),
                          View(state_, v.u, {ch, cw}, {v.chroma_stride, 1}),
                          View(state_, v.v, {ch, cw}, {v.chroma_stride, 1}));
  }

  py::object OutputImage(Output wanted) const {
    const Output native = state_->output;
    // An image in another format is the same bytes read in another order, not a conversion, so
    // both formats must belong to one family: a stream opened as bgr can give rgb but not yuy2.
    const bool usable = (IsRgbFamily(native) && IsRgbFamily(wanted)) ||
                        (IsPackedFamily(native) && IsPackedFamily(wanted));
    if (!usable) WrongOutput(wanted);
    const PictureHeader& g = state_->geometry;
    const py::ssize_t w = g.width, h = g.height;
    const std::span<const uint8_t> out = state_->reader->output();
    const auto shape = ImageShape(wanted, g.width, g.height);
    // A buffer smaller than one image cannot back a view, which would reach past its end, so
    // black-filled memory of the wanted shape is returned instead. An image with a zero side takes
    // the same way.
    if (out.size() < OutputSize(g, LibraryFormat(native)) || h == 0 || w == 0) {
      ByteArray zeros(shape);
      std::fill_n(zeros.mutable_data(), zeros.size(), uint8_t{0});
      return zeros;
    }
    if (IsRgbFamily(wanted)) return RgbView(native, wanted, out.data(), shape);
    return PackedView(native, wanted, out.data(), shape);
  }

  // RGB-family images of the stream's own format, read through strides:
  // red-first from blue-first (and back) through a negative stride within
  // the pixel, three channels of four by the shape.
  py::object RgbView(Output native, Output wanted, const uint8_t* data,
                     const std::vector<py::ssize_t>& shape) const {
    // For a bgra stream 640 pixels wide, pixel is 4 and row is 2560. Asking for rgb starts at data
    // + 2 with a channel stride of -1, so the first pixel reads bytes 2, 1, 0 and its alpha byte
    // at 3 is passed over by the pixel stride.
    const py::ssize_t pixel = PixelBytes(native), row = pixel * state_->geometry.width;
    // Four channels are given only in the stream's own order: no single stride reads bytes 2, 1,
    // 0, 3, and a three-channel stream has no alpha byte to show.
    if (shape[2] == 4 && wanted != native) WrongOutput(wanted);
    const bool red_first = native == Output::kRgb || native == Output::kRgba;
    const bool wants_red_first = wanted == Output::kRgb || wanted == Output::kRgba;
    if (red_first == wants_red_first) return View(state_, data, shape, {row, pixel, 1});
    return View(state_, data + 2, shape, {row, pixel, -1});
  }

  // Packed 4:2:2: Y U Y V and U Y V Y are the same samples with each byte
  // pair swapped, which a negative stride within the pair reads.
  py::object PackedView(Output native, Output wanted, const uint8_t* data,
                        const std::vector<py::ssize_t>& shape) const {
    // The layout comes from the reader's output header rather than from geometry, and any value
    // but 1 counts as Y first. It decides the order only for a format that is neither yuy2 nor
    // uyvy by name.
    const uint8_t layout = state_->reader->output_header().output_layout == 1 ? 1 : 0;
    const auto order = [layout](Output o) { return o == Output::kYuy2 ? 0 : o == Output::kUyvy ? 1 : layout; };
    // Two pixels share four bytes and an odd width is rounded up to a whole group: 5 pixels take 4
    // * 3 = 12 bytes.
    const py::ssize_t row = 4 * ChromaWidth(state_->geometry.width);
    if (order(native) == order(wanted)) return View(state_, data, shape, {row, 2, 1});
    // Bytes Y0 U Y1 V form the pairs (Y0, U) and (Y1, V). Starting one byte later with stride -1
    // reads them as (U, Y0) and (V, Y1), which is the U Y V Y order.
    return View(state_, data + 1, shape, {row, 2, -1});
  }

  std::shared_ptr<ReaderState> state_;
  uint64_t generation_;
  StreamPicture picture_;
};

// Each call makes a separate reader over the same shared bytes, so iterations and random access
// keep their own positions, buffers and generations, and one does not make the other's frames
// stale.
std::shared_ptr<ReaderState> NewReader(const std::shared_ptr<InputBuffer>& source,
                                       const StreamOptions& options, Output output,
                                       const PictureHeader& geometry) {
  auto state = std::make_shared<ReaderState>();
  state->source = source;
  state->output = output;
  state->geometry = geometry;
  state->reader = std::make_unique<StreamReader>(source->bytes(), options);
  return state;
}

// Reads the next picture; false at the end of the stream.
bool Advance(ReaderState& state, StreamPicture& picture) {
  // Done while the GIL is still held, and before the reader starts to overwrite its buffers. It
  // also happens when no picture follows, so the step that ends a loop makes the last frame stale
  // too.
  ++state.generation;  // frames of earlier pictures stop handing out views now
  // The GIL is released before the mutex is taken, and, as destructors run in reverse, the mutex
  // is released before the GIL is taken back. With the other order one thread could hold the GIL
  // while waiting for the mutex, and another the mutex while waiting for the GIL.
  py::gil_scoped_release unlocked;
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.reader->Next(picture) == ReadStatus::kPicture;
}

py::dict SummaryDict(const StreamSummary& s) {
  py::list skipped;
  for (const ByteRange& r : s.skipped) skipped.append(py::make_tuple(r.offset, r.bytes));
  py::dict d;
  d["decoded"] = s.decoded;
  d["concealed"] = s.concealed;
  d["concealed_offsets"] = s.concealed_offsets;
  d["skipped"] = skipped;
  d["clean"] = s.clean();
  return d;
}

class PyStreamIterator {
 public:
  explicit PyStreamIterator(std::shared_ptr<ReaderState> state) : state_(std::move(state)) {}
  // pybind11 turns py::stop_iteration into Python's StopIteration, which ends a for loop. The
  // frame shares state_, so it can outlive the iterator.
  PyFrame Next() {
    StreamPicture picture;
    if (!Advance(*state_, picture)) throw py::stop_iteration();
    return PyFrame(state_, picture);
  }
  py::dict Summary() const { return SummaryDict(state_->reader->summary()); }

 private:
  std::shared_ptr<ReaderState> state_;
};

class PyStream {
 public:
  // Settles everything the readers and the framing pass need later: options_ is filled once here
  // and copied into each reader, and its settings also limit IndexStream.
  PyStream(py::handle data, const std::string& output, bool deblock, bool watermark, int threads,
           int max_width, int max_height, bool plain_kernels)
      : source_(std::make_shared<InputBuffer>(data, "source")), output_(ParseOutput(output)) {
    if (threads < 0) throw py::value_error("threads must be 0 (one per free core) or more");
    options_.decode.deblock = deblock;
    options_.decode.watermark = watermark;
    options_.decode.output = LibraryFormat(output_);
    options_.settings = Settings{max_width, max_height, plain_kernels};
    options_.threads = threads;
    // The first acceptable header fixes the stream's geometry, as the
    // reader takes it; the framing pass waits until it is asked for.
    const std::span<const uint8_t> bytes = source_->bytes();
    // Each byte offset is tried until a header parses and fits the limits, so leading bytes that
    // are no header are passed over. A header larger than max_width or max_height does not end the
    // search either. An empty source makes no turn and goes straight to the StreamError.
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
      const HeaderInfo info = ReadPictureHeader(bytes.subspan(offset));
      if (info.status == Status::kDecoded && info.header.width <= max_width &&
          info.header.height <= max_height) {
        geometry_ = info.header;
        return;
      }
    }
    throw StreamError("no picture header in the stream (" + std::to_string(bytes.size()) + " bytes)");
  }

  size_t Length() { return Entries().size(); }
  const char* kind() const { return KindName(geometry_.kind); }
  int width() const { return geometry_.width; }
  int height() const { return geometry_.height; }
  const char* output() const { return OutputName(output_); }

  PyStreamIterator Iterate() { return PyStreamIterator(NewReader(Source(), options_, output_, geometry_)); }

  // Random access shares one reader, made on first use, so decoding another item makes the frame
  // of the one before stale. random_next_ is the index that reader gives next: after stream[4] it
  // is 5, so stream[5] simply reads on while stream[2] seeks first. It starts at SIZE_MAX, which
  // matches no index, so the first call seeks even for picture 0.
  PyFrame Item(py::ssize_t i) {
    const py::ssize_t n = static_cast<py::ssize_t>(Entries().size());
    // Negative indices count from the end: with 10 pictures -1 becomes 9, while -11 becomes -1 and
    // is rejected below. IndexError is also what Python's sequence protocol expects past the end.
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error("picture index out of range");
    if (!random_) {
      StreamOptions options = options_;
      options.threads = 1;  // a few pictures from an intra picture: no threads to start
      random_ = NewReader(Source(), options, output_, geometry_);
    }
    if (random_next_ != static_cast<size_t>(i)) {
      py::gil_scoped_release unlocked;
      const std::lock_guard<std::mutex> lock(random_->mutex);
      random_->reader->SeekTo(static_cast<size_t>(i));
    }
    StreamPicture picture;
    if (!Advance(*random_, picture)) throw py::index_error("picture index out of range");
    // Taken from the picture that was read rather than from i, so it follows the reader's own
    // numbering.
    random_next_ = picture.index + 1;
    return PyFrame(random_, picture);
  }

  py::list Index() {
    py::list list;
    for (const StreamIndexEntry& e : Entries()) {
      py::dict d;
      d["index"] = e.index;
      d["offset"] = e.offset;
      d["bytes"] = e.bytes;
      d["type"] = TypeName(e.type);
      d["acceptable"] = e.acceptable;
      list.append(d);
    }
    return list;
  }

  // Drops only this object's references; iterators and frames hold the source through their
  // ReaderState. Later calls that need the bytes get ValueError from Source(), whereas an index
  // that was already made still answers len() and index().
  void Close() {
    source_.reset();
    random_.reset();
  }
  bool closed() const { return !source_; }

 private:
  // The framing pass, made once.
  const std::vector<StreamIndexEntry>& Entries() {
    // A flag, not an empty index_, marks the pass as done, so a stream without entries is not
    // scanned again. The index is built in a local while the GIL is released, so other Python
    // threads do not see it half filled.
    if (!indexed_) {
      const std::span<const uint8_t> bytes = Source()->bytes();
      std::vector<StreamIndexEntry> index;
      {
        py::gil_scoped_release unlocked;
        index = IndexStream(bytes, options_.settings);
      }
      // Stored with the GIL held: another thread may have made it meanwhile.
      index_ = std::move(index);
      indexed_ = true;
    }
    return index_;
  }

  const std::shared_ptr<InputBuffer>& Source() const {
    if (!source_) throw py::value_error("I/O operation on a closed stream");
    return source_;
  }

  std::shared_ptr<InputBuffer> source_;
  Output output_;
  StreamOptions options_;
  std::vector<StreamIndexEntry> index_;
  bool indexed_ = false;
  PictureHeader geometry_;
  std::shared_ptr<ReaderState> random_;
  size_t random_next_ = SIZE_MAX;
};

// Runs a pass of its own over a local reader with no output format, since only the facts about
// each picture are wanted. Concealed pictures are listed as well, with the loss told by "result"
// and "reason".
py::list Info(py::handle data) {
  const InputBuffer input(data, "source");
  const std::span<const uint8_t> bytes = input.bytes();
  StreamOptions options;
  options.decode.output = OutputFormat::kNone;
  StreamReader reader(bytes, options);
  py::list pictures;
  for (;;) {
    // Called at the top of the turn because the signal check needs the GIL, which is released
    // further down. When it throws, the reader and the partial list are cleaned up by unwinding.
    CheckSignals();
    StreamPicture p;
    MacroblockCounts m;
    {
      py::gil_scoped_release unlocked;
      if (reader.Next(p) != ReadStatus::kPicture) break;
      // InspectPicture gets the bytes from the picture's start to the end of the stream and runs
      // only for a decoded picture; for a concealed one m stays as it was constructed. A break
      // above leaves this scope, so the GIL is held again before the list is returned.
      if (p.fate == PictureFate::kDecoded) m = InspectPicture(bytes.subspan(p.offset)).macroblocks;
    }
    const PictureHeader& h = p.result.header;
    py::dict d;
    d["index"] = p.index;
    d["offset"] = p.offset;
    d["bytes"] = p.bytes;
    d["kind"] = KindName(h.kind);
    d["type"] = TypeName(h.type);
    d["width"] = h.width;
    d["height"] = h.height;
    d["scale"] = h.scale;
    d["layout"] = LayoutName(h.output_layout);
    d["coded"] = m.coded;
    d["copied"] = m.copied;
    d["intra"] = m.intra;
    d["residual"] = m.residual;
    d["result"] = ResultName(p);
    d["reason"] = ReasonName(p.result.reason);
    pictures.append(d);
  }
  return pictures;
}

constexpr const char* kCopyDoc =
    "copy=False gives a read-only view of the reader's buffer, valid while the frame is the "
    "reader's current picture; copy=True an array of its own.";

}  // namespace

// Frame is registered before the iterator and the stream because pybind11 writes signatures as
// each method is defined, and a type not yet known would show its C++ name there. The same holds
// for StreamIterator, which Stream's __iter__ returns. The docs joined with kCopyDoc are
// temporaries that live until the whole chained statement ends, and pybind11 keeps copies of them.
void RegisterStream(py::module_& m) {
  py::class_<PyFrame>(m, "Frame", R"(One picture of a stream, decoded or concealed.

Its images are read-only views of the reader's buffers (their .base is the
reader) while the frame is the reader's current picture, that is until the
iteration (or the random access) that gave it reads the next picture; pass
copy=True, or copy the array, to keep one. A concealed frame shows the last
decoded picture, as the zelk program writes it.)")
      .def_property_readonly("index", &PyFrame::index, "Place among the stream's pictures, from 0.")
      .def_property_readonly("offset", &PyFrame::offset, "Byte offset of its header in the stream.")
      .def_property_readonly("bytes", &PyFrame::bytes, "Bytes it occupies in the stream.")
      .def_property_readonly("type", &PyFrame::type, "'intra', 'delta' or 'repeat' (from its header).")
      .def_property_readonly("concealed", &PyFrame::concealed,
                             "True when the picture was lost and the last decoded one stands in for it.")
      .def_property_readonly("reason", &PyFrame::reason,
                             "Why a concealed picture was lost ('run-past-range', 'byte8-range', "
                             "'other-geometry', 'run-on', ...); None when decoded.")
      .def_property_readonly("result", &PyFrame::result,
                             "'decoded', 'refused', 'damaged', 'other-geometry' or 'run-on'.")
      .def_property_readonly("header", &PyFrame::header, "Its picture header, as far as it was read.")
      .def_property_readonly("is_current", &PyFrame::is_current,
                             "True while its views show this picture.")
      .def("image", &PyFrame::Native, py::kw_only(), py::arg("copy") = false,
           "The image in the stream's output format (a (y, u, v) tuple for 'planes'). ")
      .def("bgr", [](const PyFrame& f, bool copy) { return f.Image("bgr", copy); }, py::kw_only(),
           py::arg("copy") = false, (std::string("(H, W, 3) top-down blue-green-red, as OpenCV takes it. ") + kCopyDoc).c_str())
      .def("rgb", [](const PyFrame& f, bool copy) { return f.Image("rgb", copy); }, py::kw_only(),
           py::arg("copy") = false, (std::string("(H, W, 3) top-down red-green-blue, for PIL and matplotlib. ") + kCopyDoc).c_str())
      .def("bgra", [](const PyFrame& f, bool copy) { return f.Image("bgra", copy); }, py::kw_only(),
           py::arg("copy") = false, "(H, W, 4) top-down, alpha 255 (streams opened with output='bgra').")
      .def("rgba", [](const PyFrame& f, bool copy) { return f.Image("rgba", copy); }, py::kw_only(),
           py::arg("copy") = false, "(H, W, 4) top-down, alpha 255 (streams opened with output='rgba').")
      .def("packed", [](const PyFrame& f, bool copy) { return f.Image("packed", copy); }, py::kw_only(),
           py::arg("copy") = false, "(H, 2*ceil(W/2), 2) packed 4:2:2 in the order the header's layout byte names (streams opened with a packed output).")
      .def("yuy2", [](const PyFrame& f, bool copy) { return f.Image("yuy2", copy); }, py::kw_only(),
           py::arg("copy") = false, "(H, 2*ceil(W/2), 2) packed 4:2:2, Y U Y V (streams opened with a packed output).")
      .def("uyvy", [](const PyFrame& f, bool copy) { return f.Image("uyvy", copy); }, py::kw_only(),
           py::arg("copy") = false, "(H, 2*ceil(W/2), 2) packed 4:2:2, U Y V Y (streams opened with a packed output).")
      .def("planes", [](const PyFrame& f, bool copy) { return f.Image("planes", copy); }, py::kw_only(),
           py::arg("copy") = false, (std::string("(y, u, v): (H, W) and (ceil(H/2), ceil(W/2)) samples, in every output format. ") + kCopyDoc).c_str())
      .def("__repr__", &PyFrame::Repr);

  // __iter__ returns the object itself, so a second loop over the same iterator goes on where the
  // first stopped, while a new iter(stream) starts again from the first picture.
  py::class_<PyStreamIterator>(m, "StreamIterator", "The frames of one pass over a stream, in order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &PyStreamIterator::Next, "Decodes the next picture; StopIteration at the end.")
      .def_property_readonly("summary", &PyStreamIterator::Summary,
                             "What the pass met so far: decoded and concealed counts, byte offsets "
                             "of concealed pictures, skipped byte ranges (offset, bytes), clean.");

  // Python uses __len__ for truth tests when a class has no __bool__, so `if stream:` runs the
  // framing pass, and list(stream) does so too for its size hint. __exit__ returns None, so an
  // exception raised inside a with block still propagates after the stream is closed.
  py::class_<PyStream>(m, "Stream", R"(A stream file held in memory; zelk.open makes one.

len() counts its pictures (a framing pass that reconstructs nothing finds
them); iterating decodes them in order, each iteration on a reader of its
own; stream[i] decodes picture i from the last intra picture before it.)")
      .def(py::init<py::handle, const std::string&, bool, bool, int, int, int, bool>(),
           py::arg("source"), py::kw_only(), py::arg("output") = "bgr", py::arg("deblock") = false,
           py::arg("watermark") = false, py::arg("threads") = 1, py::arg("max_width") = 8192,
           py::arg("max_height") = 8192, py::arg("plain_kernels") = false)
      .def("__len__", &PyStream::Length, "The number of pictures (the framing pass, made once).")
      .def("__iter__", &PyStream::Iterate, "A pass over the frames from the first, on a reader of its own.")
      .def("__getitem__", &PyStream::Item, py::arg("index"),
           "Picture `index` (negative counts from the end), decoded from the last intra picture "
           "before it; IndexError past the end.")
      .def_property_readonly("kind", &PyStream::kind, "'A0', 'A1' or 'A3'.")
      .def_property_readonly("width", &PyStream::width, "Width in pixels, from the first picture header.")
      .def_property_readonly("height", &PyStream::height, "Height in pixels, from the first picture header.")
      .def_property_readonly("output", &PyStream::output, "The output format frames decode to.")
      .def_property_readonly("closed", &PyStream::closed, "True once close() was called.")
      .def("index", &PyStream::Index,
           "The framing pass: one dict per picture (index, offset, bytes, type, acceptable).")
      .def("close", &PyStream::Close,
           "Lets go of the bytes; frames and iterators already made keep working.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyStream& s, py::args) { s.Close(); });

  m.def("info", &Info, py::arg("source"),
        "The pictures of a stream as `zelk info --json` lists them: one dict per picture.");
}

}  // namespace zelk::python
