// zelkdec: decodes zelk pictures (a GstVideoDecoder).
//
// The element keeps three plane sets of its own and decodes each picture
// into sets the pictures it may still show do not use, so a refused or
// damaged picture changes nothing the decoder holds: it is concealed by
// showing the last picture again, flagged GST_BUFFER_FLAG_CORRUPTED and
// counted through GST_VIDEO_DECODER_ERROR, so the base class's max-errors
// decides when errors end the stream. Pictures of another kind or size than
// the caps name are concealed the same way.
//
// With `threads` above 1 the pictures wait, four per thread, and a run of
// delta and repeat pictures among them (they read only the reference planes
// and their own bits) decodes on the threads at once, each picture into a
// slot of its own; every other picture decodes in order as before. The
// pictures and the concealing ones are the same for every thread count.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "elements.h"
#include "headers.h"
#include "zelk/decoder.h"

namespace {

constexpr int kPlaneSets = 3;
constexpr int kMaxThreads = 64;
constexpr size_t kWindowPerThread = 4;

std::optional<zelk::StreamKind> KindFromName(const char* name) {
  if (!name) return std::nullopt;
  if (!std::strcmp(name, "a1")) return zelk::StreamKind::kA1;
  if (!std::strcmp(name, "a3")) return zelk::StreamKind::kA3;
  if (!std::strcmp(name, "a0")) return zelk::StreamKind::kA0;
  return std::nullopt;
}

zelk::OutputFormat LibraryFormat(GstVideoFormat format) {
  switch (format) {
    case GST_VIDEO_FORMAT_YUY2:
    case GST_VIDEO_FORMAT_UYVY: return zelk::OutputFormat::kPacked;
    case GST_VIDEO_FORMAT_I420: return zelk::OutputFormat::kNone;
    default: return zelk::OutputFormat::kBgr24;
  }
}

zelk::PlaneBuffers PlaneSet(uint8_t* base, const zelk::PictureHeader& geometry) {
  const size_t luma = geometry.luma_size(), chroma = geometry.chroma_size();
  return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
}

// What one output picture is made from: the planes it shows and the
// library's output image of it (bottom-up BGR, or packed 4:2:2 in the order
// `layout` names: 0 YUY2, 1 UYVY).
struct Source {
  zelk::PlaneBuffers planes;
  const uint8_t* image = nullptr;
  uint8_t layout = 0;
};

// Writes a picture into GStreamer's frame, with the frame's strides.
class FrameWriter {
 public:
  FrameWriter(const zelk::PictureHeader& geometry, GstVideoFormat format)
      : w_(geometry.width), h_(geometry.height), pw_(geometry.padded_width()), format_(format) {}

  void Write(GstVideoFrame* frame, const Source& source) const {
    switch (LibraryFormat(format_)) {
      case zelk::OutputFormat::kNone: WritePlanes(frame, source.planes); break;
      case zelk::OutputFormat::kPacked: WritePacked(frame, source.image, source.layout); break;
      case zelk::OutputFormat::kBgr24: WriteRgb(frame, source.image); break;
      default: break;  // LibraryFormat gives no other format
    }
  }

 private:
  void WritePlanes(GstVideoFrame* frame, const zelk::PlaneBuffers& planes) const {
    const uint8_t* src[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
    for (int c = 0; c < 3; ++c) {
      const int cw = c == 0 ? w_ : (w_ + 1) / 2, ch = c == 0 ? h_ : (h_ + 1) / 2;
      const int stride = c == 0 ? pw_ : pw_ / 2;
      auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
      const int dst_stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
      for (int y = 0; y < ch; ++y) std::memcpy(dst + y * dst_stride, src[c] + y * stride, size_t(cw));
    }
  }

  // The library's BGR image is bottom-up; GStreamer's rows run top-down.
  void WriteRgb(GstVideoFrame* frame, const uint8_t* image) const {
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    const bool swap = format_ == GST_VIDEO_FORMAT_RGB || format_ == GST_VIDEO_FORMAT_RGBA;
    const bool alpha = format_ == GST_VIDEO_FORMAT_BGRA || format_ == GST_VIDEO_FORMAT_RGBA;
    for (int y = 0; y < h_; ++y) {
      const uint8_t* s = image + size_t(h_ - 1 - y) * size_t(w_) * 3;
      uint8_t* d = dst + size_t(y) * size_t(stride);
      if (!swap && !alpha) {
        std::memcpy(d, s, size_t(w_) * 3);
        continue;
      }
      for (int x = 0; x < w_; ++x, s += 3) {
        d[0] = swap ? s[2] : s[0];
        d[1] = s[1];
        d[2] = swap ? s[0] : s[2];
        if (alpha) {
          d[3] = 255;
          d += 4;
        } else {
          d += 3;
        }
      }
    }
  }

  // YUY2 and UYVY hold the same samples with each byte pair swapped.
  void WritePacked(GstVideoFrame* frame, const uint8_t* image, uint8_t layout) const {
    const size_t row = 4 * size_t((w_ + 1) / 2);
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0);
    const uint8_t wanted = format_ == GST_VIDEO_FORMAT_UYVY ? 1 : 0;
    for (int y = 0; y < h_; ++y) {
      const uint8_t* s = image + size_t(y) * row;
      uint8_t* d = dst + size_t(y) * size_t(stride);
      if (layout == wanted) {
        std::memcpy(d, s, row);
        continue;
      }
      for (size_t i = 0; i < row; i += 2) {
        d[i] = s[i + 1];
        d[i + 1] = s[i];
      }
    }
  }

  int w_, h_, pw_;
  GstVideoFormat format_;
};

// A picture of a run decoded on several threads: its own current planes and
// output image.
struct Slot {
  std::vector<uint8_t> planes, image;
  zelk::PictureHeader header;
  const char* failure = nullptr;
  bool shows_reference = false;  // a repeat picture
};

struct DecodeState {
  zelk::PictureHeader geometry;
  GstVideoFormat format = GST_VIDEO_FORMAT_I420;
  zelk::OutputFormat library_format = zelk::OutputFormat::kNone;
  std::array<std::vector<uint8_t>, kPlaneSets> planes;  // zero at the start
  int current = 0, reference = 1;
  bool shows_reference = false;
  // The library's output image of the last picture converted.
  std::vector<uint8_t> image;
  uint8_t image_layout = 0;
  // With several threads: one decoder per thread (the first also decodes
  // alone), a slot per picture of the window, and the pictures waiting.
  std::vector<zelk::Decoder> decoders = std::vector<zelk::Decoder>(1);
  std::vector<Slot> slots;
  std::vector<GstVideoCodecFrame*> pending;

  void Prepare(const zelk::PictureHeader& header, GstVideoFormat out, int threads) {
    geometry = header;
    format = out;
    library_format = LibraryFormat(out);
    const size_t set = header.luma_size() + 2 * header.chroma_size();
    for (auto& p : planes) p.assign(set, 0);
    image.assign(zelk::OutputSize(header, library_format), 0);
    image_layout = 0;
    current = 0;
    reference = 1;
    shows_reference = false;
    decoders = std::vector<zelk::Decoder>(size_t(threads));
    // Four pictures per thread: the threads start and join once a window.
    slots.assign(threads > 1 ? size_t(threads) * kWindowPerThread : 0, Slot{});
    for (Slot& slot : slots) {
      slot.planes.assign(set, 0);
      slot.image.assign(image.size(), 0);
    }
  }

  int threads() const { return int(decoders.size()); }
  zelk::PlaneBuffers Set(int index) { return PlaneSet(planes[size_t(index)].data(), geometry); }
  Source Shown() { return {Set(shows_reference ? reference : current), image.data(), image_layout}; }
  FrameWriter Writer() const { return FrameWriter(geometry, format); }

  // The header, when the picture can be decoded in this stream at all.
  const char* Check(std::span<const uint8_t> bytes, zelk::PictureHeader* header) const {
    const zelk::HeaderInfo info = zelk::ReadPictureHeader(bytes);
    if (!zelk::gst::StartsPicture(info)) return zelk::ReasonName(info.reason);
    if (!zelk::gst::SameGeometry(info.header, geometry)) return "another kind or size";
    *header = info.header;
    return nullptr;
  }

  // The legacy entry converts nothing for a layout byte that names no
  // packed order, so the last output image stands.
  zelk::OutputFormat OutputFor(const zelk::PictureHeader& h) const {
    if (library_format == zelk::OutputFormat::kPacked && h.output_layout > 1) return zelk::OutputFormat::kNone;
    return library_format;
  }

  // Delta and repeat pictures read only the reference planes and their own
  // bits, so a run of them decodes on several threads at once.
  bool JoinsRun(std::span<const uint8_t> bytes) const {
    zelk::PictureHeader h;
    return !Check(bytes, &h) && h.type != zelk::PictureType::kIntra &&
           OutputFor(h) == library_format;
  }

  // Decodes one picture in stream order; on failure returns why and leaves
  // every plane set and the output image as they were.
  const char* Decode(std::span<const uint8_t> bytes, zelk::DecodeOptions options) {
    zelk::PictureHeader h;
    if (const char* failure = Check(bytes, &h)) return failure;
    options.output = OutputFor(h);
    const int spare = kPlaneSets - current - reference;
    int cur = current, ref = reference;
    if (h.type == zelk::PictureType::kDelta) {
      cur = spare;
    } else if (h.type == zelk::PictureType::kIntra && h.kind == zelk::StreamKind::kA1) {
      ref = spare;
    } else if (h.type == zelk::PictureType::kIntra) {
      cur = spare;
      ref = shows_reference ? current : reference;
    }
    const bool converts = options.output != zelk::OutputFormat::kNone;
    const zelk::DecodeResult r = decoders[0].Decode(
        bytes, options, Set(cur), Set(ref), converts ? std::span(image) : std::span<uint8_t>());
    if (!r.ok()) return zelk::ReasonName(r.reason);
    current = cur;
    reference = ref;
    shows_reference = r.shown == zelk::ShownPlanes::kReference;
    if (options.output == zelk::OutputFormat::kPacked) image_layout = h.output_layout;
    return nullptr;
  }

  // A picture of a run, into its slot; the reference planes are only read.
  void DecodeInSlot(zelk::Decoder& decoder, Slot& slot, std::span<const uint8_t> bytes,
                    zelk::DecodeOptions options) {
    slot.failure = Check(bytes, &slot.header);
    if (slot.failure) return;
    options.output = library_format;
    const bool converts = options.output != zelk::OutputFormat::kNone;
    const zelk::DecodeResult r =
        decoder.Decode(bytes, options, PlaneSet(slot.planes.data(), geometry), Set(reference),
                       converts ? std::span(slot.image) : std::span<uint8_t>());
    if (!r.ok()) slot.failure = zelk::ReasonName(r.reason);
    slot.shows_reference = r.shown == zelk::ShownPlanes::kReference;
  }

  Source SlotSource(Slot& slot) {
    return {slot.shows_reference ? Set(reference) : PlaneSet(slot.planes.data(), geometry),
            slot.image.data(), slot.header.output_layout};
  }

  // After a run, the decoder stands where its last decoded picture left it:
  // the slot's planes and image become the decoder's, the slot gets the
  // spare ones.
  void Adopt(Slot& slot) {
    if (slot.shows_reference) {
      shows_reference = true;
    } else {
      const int spare = kPlaneSets - current - reference;
      planes[size_t(spare)].swap(slot.planes);
      current = spare;
      shows_reference = false;
    }
    if (library_format != zelk::OutputFormat::kNone) {
      image.swap(slot.image);
      image_layout = slot.header.output_layout;
    }
  }
};

}  // namespace

struct ZelkDec {
  GstVideoDecoder parent;
  DecodeState* state;
  GstVideoCodecState* output_state;
  gboolean deblock, watermark;
  gint threads;
};
struct ZelkDecClass {
  GstVideoDecoderClass parent_class;
};

G_DEFINE_TYPE(ZelkDec, zelk_dec, GST_TYPE_VIDEO_DECODER)

#define ZELK_DEC(obj) (reinterpret_cast<ZelkDec*>(obj))

enum { PROP_0, PROP_DEBLOCK, PROP_WATERMARK, PROP_THREADS };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZELK_MEDIA_TYPE ", parsed = (boolean) true, kind = (string) { a1, a3, a0 }, "
                    "width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, BGR, RGB, BGRA, RGBA, YUY2, UYVY }")));

static void zelk_dec_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* pspec) {
  ZelkDec* self = ZELK_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_DEBLOCK: self->deblock = g_value_get_boolean(value); break;
    case PROP_WATERMARK: self->watermark = g_value_get_boolean(value); break;
    case PROP_THREADS: self->threads = g_value_get_int(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void zelk_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZelkDec* self = ZELK_DEC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_DEBLOCK: g_value_set_boolean(value, self->deblock); break;
    case PROP_WATERMARK: g_value_set_boolean(value, self->watermark); break;
    case PROP_THREADS: g_value_set_int(value, self->threads); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static zelk::DecodeOptions Options(ZelkDec* self) {
  zelk::DecodeOptions options;
  GST_OBJECT_LOCK(self);
  options.deblock = self->deblock;
  options.watermark = self->watermark;
  GST_OBJECT_UNLOCK(self);
  return options;
}

static int ThreadCount(ZelkDec* self) {
  GST_OBJECT_LOCK(self);
  int threads = self->threads;
  GST_OBJECT_UNLOCK(self);
  if (threads == 0) threads = int(std::thread::hardware_concurrency());
  return std::clamp(threads, 1, kMaxThreads);
}

// The first format downstream takes, I420 when it takes that.
static GstVideoFormat ChooseFormat(GstVideoDecoder* decoder) {
  GstCaps* allowed = gst_pad_get_allowed_caps(GST_VIDEO_DECODER_SRC_PAD(decoder));
  GstVideoFormat format = GST_VIDEO_FORMAT_I420;
  if (allowed && !gst_caps_is_empty(allowed) && !gst_caps_is_any(allowed)) {
    allowed = gst_caps_truncate(gst_caps_make_writable(allowed));
    GstStructure* s = gst_caps_get_structure(allowed, 0);
    gst_structure_fixate_field_string(s, "format", "I420");
    if (const char* name = gst_structure_get_string(s, "format")) {
      format = gst_video_format_from_string(name);
    }
  }
  if (allowed) gst_caps_unref(allowed);
  return format;
}

static bool WriteFrame(ZelkDec* self, GstVideoCodecFrame* frame, const Source& source) {
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->output_state->info, frame->output_buffer, GST_MAP_WRITE)) {
    return false;
  }
  self->state->Writer().Write(&video, source);
  gst_video_frame_unmap(&video);
  return true;
}

// Pushes a picture; a lost one is flagged and counted against max-errors.
static GstFlowReturn Finish(GstVideoDecoder* decoder, GstVideoCodecFrame* frame, const char* failure) {
  if (failure) {
    GstFlowReturn ret = GST_FLOW_OK;
    GST_BUFFER_FLAG_SET(frame->output_buffer, GST_BUFFER_FLAG_CORRUPTED);
    GST_VIDEO_DECODER_ERROR(decoder, 1, STREAM, DECODE,
                            ("Picture %u could not be decoded; the last picture is shown again",
                             frame->system_frame_number),
                            ("%s", failure), ret);
    if (ret != GST_FLOW_OK) {
      gst_video_decoder_drop_frame(decoder, frame);
      return ret;
    }
  }
  return gst_video_decoder_finish_frame(decoder, frame);
}

static void DropFrames(GstVideoDecoder* decoder, GstVideoCodecFrame** frames, size_t count) {
  for (size_t i = 0; i < count; ++i) gst_video_decoder_drop_frame(decoder, frames[i]);
}

static GstFlowReturn DecodeOne(ZelkDec* self, GstVideoCodecFrame* frame) {
  GstVideoDecoder* decoder = GST_VIDEO_DECODER(self);
  DecodeState& s = *self->state;
  GstMapInfo map;
  if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  const char* failure = s.Decode({map.data, map.size}, Options(self));
  gst_buffer_unmap(frame->input_buffer, &map);
  const GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  if (!WriteFrame(self, frame, s.Shown())) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  return Finish(decoder, frame, failure);
}

// A lost picture of a run shows the picture before it, which is decoded by
// now: the one before in the run, or the last one before the run.
static bool Conceal(ZelkDec* self, GstVideoCodecFrame* frame, GstVideoCodecFrame* before) {
  if (!before) return WriteFrame(self, frame, self->state->Shown());
  GstVideoFrame from, to;
  const GstVideoInfo* info = &self->output_state->info;
  if (!gst_video_frame_map(&from, info, before->output_buffer, GST_MAP_READ)) return false;
  const bool mapped = gst_video_frame_map(&to, info, frame->output_buffer, GST_MAP_WRITE);
  if (mapped) {
    gst_video_frame_copy(&to, &from);
    gst_video_frame_unmap(&to);
  }
  gst_video_frame_unmap(&from);
  return mapped;
}

// Delta and repeat pictures after one another, decoded on the element's
// threads, each into its own slot, then pushed in order.
static GstFlowReturn DecodeRun(ZelkDec* self, GstVideoCodecFrame** frames, size_t count) {
  GstVideoDecoder* decoder = GST_VIDEO_DECODER(self);
  DecodeState& s = *self->state;
  for (size_t i = 0; i < count; ++i) {
    const GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frames[i]);
    if (ret != GST_FLOW_OK) {
      DropFrames(decoder, frames, count);
      return ret;
    }
  }
  const zelk::DecodeOptions options = Options(self);
  std::atomic<size_t> next{0};
  std::atomic<bool> written{true};
  auto work = [&](zelk::Decoder& worker) {
    for (size_t i; (i = next++) < count;) {
      Slot& slot = s.slots[i];
      GstMapInfo map;
      if (!gst_buffer_map(frames[i]->input_buffer, &map, GST_MAP_READ)) {
        slot.failure = "unreadable input";
        continue;
      }
      s.DecodeInSlot(worker, slot, {map.data, map.size}, options);
      gst_buffer_unmap(frames[i]->input_buffer, &map);
      if (!slot.failure && !WriteFrame(self, frames[i], s.SlotSource(slot))) written = false;
    }
  };
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min<size_t>(s.decoders.size(), count); ++t) {
    helpers.emplace_back(work, std::ref(s.decoders[t]));
  }
  work(s.decoders[0]);
  for (std::thread& t : helpers) t.join();

  for (size_t i = 0; i < count; ++i) {
    if (s.slots[i].failure && !Conceal(self, frames[i], i ? frames[i - 1] : nullptr)) written = false;
  }
  if (!written) {
    DropFrames(decoder, frames, count);
    return GST_FLOW_ERROR;
  }
  for (size_t i = count; i-- > 0;) {
    if (!s.slots[i].failure) {
      s.Adopt(s.slots[i]);
      break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const GstFlowReturn ret = Finish(decoder, frames[i], s.slots[i].failure);
    if (ret != GST_FLOW_OK) {
      DropFrames(decoder, frames + i + 1, count - i - 1);
      return ret;
    }
  }
  return GST_FLOW_OK;
}

// Decodes the pictures waiting: runs of delta and repeat pictures on the
// threads, every other picture alone.
static GstFlowReturn DecodePending(ZelkDec* self) {
  DecodeState& s = *self->state;
  std::vector<GstVideoCodecFrame*> frames;
  frames.swap(s.pending);
  auto joins_run = [&](GstVideoCodecFrame* frame) {
    GstMapInfo map;
    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) return false;
    const bool joins = s.JoinsRun({map.data, map.size});
    gst_buffer_unmap(frame->input_buffer, &map);
    return joins;
  };
  GstFlowReturn ret = GST_FLOW_OK;
  for (size_t i = 0; i < frames.size();) {
    if (ret != GST_FLOW_OK) {
      gst_video_decoder_drop_frame(GST_VIDEO_DECODER(self), frames[i++]);
      continue;
    }
    size_t end = i;
    while (end < frames.size() && joins_run(frames[end])) ++end;
    if (end == i) {
      ret = DecodeOne(self, frames[i++]);
    } else {
      ret = DecodeRun(self, frames.data() + i, end - i);
      i = end;
    }
  }
  return ret;
}

static void ReleasePending(ZelkDec* self) {
  for (GstVideoCodecFrame* frame : self->state->pending) {
    gst_video_decoder_release_frame(GST_VIDEO_DECODER(self), frame);
  }
  self->state->pending.clear();
}

static gboolean zelk_dec_set_format(GstVideoDecoder* decoder, GstVideoCodecState* state) {
  ZelkDec* self = ZELK_DEC(decoder);
  if (!self->state->pending.empty()) DecodePending(self);
  const GstStructure* s = gst_caps_get_structure(state->caps, 0);
  const auto kind = KindFromName(gst_structure_get_string(s, "kind"));
  gint width = 0, height = 0;
  if (!kind || !gst_structure_get_int(s, "width", &width) ||
      !gst_structure_get_int(s, "height", &height)) {
    return FALSE;
  }
  zelk::PictureHeader header;
  header.kind = *kind;
  header.width = uint16_t(width);
  header.height = uint16_t(height);
  const GstVideoFormat format = ChooseFormat(decoder);
  if (format == GST_VIDEO_FORMAT_UNKNOWN) return FALSE;
  const int threads = ThreadCount(self);
  self->state->Prepare(header, format, threads);
  // Pictures wait until the window of a run is full.
  const gint rate_n = GST_VIDEO_INFO_FPS_N(&state->info), rate_d = GST_VIDEO_INFO_FPS_D(&state->info);
  if (threads > 1 && rate_n > 0) {
    const GstClockTime latency =
        gst_util_uint64_scale(self->state->slots.size(), GST_SECOND * guint64(rate_d), guint64(rate_n));
    gst_video_decoder_set_latency(decoder, latency, latency);
  }
  if (self->output_state) gst_video_codec_state_unref(self->output_state);
  self->output_state = gst_video_decoder_set_output_state(decoder, format, guint(width),
                                                          guint(height), state);
  return gst_video_decoder_negotiate(decoder);
}

static GstFlowReturn zelk_dec_handle_frame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
  ZelkDec* self = ZELK_DEC(decoder);
  DecodeState& s = *self->state;
  if (!self->output_state) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  if (s.threads() == 1) return DecodeOne(self, frame);
  s.pending.push_back(frame);
  if (s.pending.size() < s.slots.size()) return GST_FLOW_OK;
  return DecodePending(self);
}

static GstFlowReturn zelk_dec_finish(GstVideoDecoder* decoder) {
  return DecodePending(ZELK_DEC(decoder));
}

static gboolean zelk_dec_flush(GstVideoDecoder* decoder) {
  ReleasePending(ZELK_DEC(decoder));
  return TRUE;
}

static gboolean zelk_dec_stop(GstVideoDecoder* decoder) {
  ZelkDec* self = ZELK_DEC(decoder);
  ReleasePending(self);
  if (self->output_state) gst_video_codec_state_unref(self->output_state);
  self->output_state = nullptr;
  return TRUE;
}

static void zelk_dec_finalize(GObject* object) {
  delete ZELK_DEC(object)->state;
  G_OBJECT_CLASS(zelk_dec_parent_class)->finalize(object);
}

static void zelk_dec_class_init(ZelkDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
  object_class->set_property = zelk_dec_set_property;
  object_class->get_property = zelk_dec_get_property;
  object_class->finalize = zelk_dec_finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_DEBLOCK,
      g_param_spec_boolean("deblock", "Deblock", "Run the deblocking filter on every picture",
                           FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_WATERMARK,
      g_param_spec_boolean("watermark", "Watermark",
                           "Mark the output images (RGB, BGR and packed formats; I420 output "
                           "holds the planes, which carry no mark)",
                           FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads",
                       "Decoding threads; 0 uses one per core. Above 1, delta and repeat "
                       "pictures decode side by side, in windows of four per thread, which "
                       "delays the output by as many pictures; the pictures are the same for "
                       "every count",
                       0, kMaxThreads, 1, flags));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zelk video decoder",
                                        "Codec/Decoder/Video", "Decodes zelk pictures",
                                        "zelk developers");
  decoder_class->stop = zelk_dec_stop;
  decoder_class->flush = zelk_dec_flush;
  decoder_class->finish = zelk_dec_finish;
  decoder_class->drain = zelk_dec_finish;
  decoder_class->set_format = zelk_dec_set_format;
  decoder_class->handle_frame = zelk_dec_handle_frame;
}

static void zelk_dec_init(ZelkDec* self) {
  self->state = new DecodeState;
  self->output_state = nullptr;
  self->deblock = FALSE;
  self->watermark = FALSE;
  self->threads = 1;
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
  gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
}
