// zelkdec: decodes zelk pictures (a GstVideoDecoder).
//
// The decoder writes each picture straight into GStreamer's frame, in the
// negotiated format at the frame's strides. The element keeps three plane
// sets of its own and decodes each picture into sets the pictures it may
// still show do not use, so a refused or damaged picture changes nothing
// the decoder holds. It is concealed by showing the last picture again
// (decoded once more into the spare set), flagged GST_BUFFER_FLAG_CORRUPTED
// and counted through GST_VIDEO_DECODER_ERROR, so the base class's
// max-errors decides when errors end the stream. Pictures of another kind or
// size than the caps name are concealed the same way.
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
    case GST_VIDEO_FORMAT_I420: return zelk::OutputFormat::kI420;
    case GST_VIDEO_FORMAT_BGR: return zelk::OutputFormat::kBgr;
    case GST_VIDEO_FORMAT_RGB: return zelk::OutputFormat::kRgb;
    case GST_VIDEO_FORMAT_BGRA: return zelk::OutputFormat::kBgra;
    case GST_VIDEO_FORMAT_RGBA: return zelk::OutputFormat::kRgba;
    case GST_VIDEO_FORMAT_YUY2: return zelk::OutputFormat::kYuy2;
    case GST_VIDEO_FORMAT_UYVY: return zelk::OutputFormat::kUyvy;
    default: return zelk::OutputFormat::kNone;
  }
}

zelk::PlaneBuffers PlaneSet(uint8_t* base, const zelk::PictureHeader& geometry) {
  const size_t luma = geometry.luma_size(), chroma = geometry.chroma_size();
  return {{base, luma}, {base + luma, chroma}, {base + luma + chroma, chroma}};
}

// GStreamer's frame as the library's output image: the decoder writes
// straight into it, at the frame's strides.
zelk::OutputImage FrameImage(GstVideoFrame* frame) {
  zelk::OutputImage image;
  for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(frame) && p < 3; ++p) {
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(frame, p);
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(frame, p);
    image.plane[p] = {static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, p)),
                      size_t(stride) * size_t(rows)};
    image.pitch[p] = size_t(stride);
  }
  return image;
}

// A picture of a run decoded on several threads, into planes of its own.
struct Slot {
  std::vector<uint8_t> planes;
  zelk::PictureHeader header;
  const char* failure = nullptr;
  bool shows_reference = false;  // a repeat picture
};

struct DecodeState {
  zelk::PictureHeader geometry;
  zelk::OutputFormat format = zelk::OutputFormat::kI420;
  std::array<std::vector<uint8_t>, kPlaneSets> planes;  // zero at the start
  int current = 0, reference = 1;
  bool shows_reference = false;
  // The last picture decoded and the options it was decoded with: decoding
  // it again into the spare plane set gives its output image once more,
  // which is how a lost picture is concealed.
  GstBuffer* last_picture = nullptr;
  zelk::DecodeOptions last_options;
  // With several threads: one decoder per thread (the first also decodes
  // alone), a slot per picture of the window, and the pictures waiting.
  std::vector<zelk::Decoder> decoders = std::vector<zelk::Decoder>(1);
  std::vector<Slot> slots;
  std::vector<GstVideoCodecFrame*> pending;

  ~DecodeState() { gst_clear_buffer(&last_picture); }

  void Prepare(const zelk::PictureHeader& header, GstVideoFormat out, int threads) {
    geometry = header;
    format = LibraryFormat(out);
    const size_t set = header.luma_size() + 2 * header.chroma_size();
    for (auto& p : planes) p.assign(set, 0);
    current = 0;
    reference = 1;
    shows_reference = false;
    gst_clear_buffer(&last_picture);
    decoders = std::vector<zelk::Decoder>(size_t(threads));
    // Four pictures per thread: the threads start and join once a window.
    slots.assign(threads > 1 ? size_t(threads) * kWindowPerThread : 0, Slot{});
    for (Slot& slot : slots) slot.planes.assign(set, 0);
  }

  int threads() const { return int(decoders.size()); }
  int spare() const { return kPlaneSets - current - reference; }
  zelk::PlaneBuffers Set(int index) { return PlaneSet(planes[size_t(index)].data(), geometry); }

  // The header, when the picture can be decoded in this stream at all.
  const char* Check(std::span<const uint8_t> bytes, zelk::PictureHeader* header) const {
    const zelk::HeaderInfo info = zelk::ReadPictureHeader(bytes);
    if (!zelk::gst::StartsPicture(info)) return zelk::ReasonName(info.reason);
    if (!zelk::gst::SameGeometry(info.header, geometry)) return "another kind or size";
    *header = info.header;
    return nullptr;
  }

  // Delta and repeat pictures read only the reference planes and their own
  // bits, so a run of them decodes on several threads at once.
  bool JoinsRun(std::span<const uint8_t> bytes) const {
    zelk::PictureHeader h;
    return !Check(bytes, &h) && h.type != zelk::PictureType::kIntra;
  }

  void Remember(GstBuffer* picture, const zelk::DecodeOptions& options) {
    gst_buffer_replace(&last_picture, picture);
    last_options = options;
    last_options.output = format;
  }

  // Decodes one picture in stream order into `out`; on failure returns why
  // and leaves every plane set and `out` as they were.
  const char* Decode(GstBuffer* picture, std::span<const uint8_t> bytes, zelk::DecodeOptions options,
                     const zelk::OutputImage& out) {
    zelk::PictureHeader h;
    if (const char* failure = Check(bytes, &h)) return failure;
    options.output = format;
    int cur = current, ref = reference;
    if (h.type == zelk::PictureType::kDelta) {
      cur = spare();
    } else if (h.type == zelk::PictureType::kIntra && h.kind == zelk::StreamKind::kA1) {
      ref = spare();
    } else if (h.type == zelk::PictureType::kIntra) {
      cur = spare();
      ref = shows_reference ? current : reference;
    }
    const zelk::DecodeResult r = decoders[0].Decode(bytes, options, Set(cur), Set(ref), out);
    if (!r.ok()) return zelk::ReasonName(r.reason);
    current = cur;
    reference = ref;
    shows_reference = r.shown == zelk::ShownPlanes::kReference;
    Remember(picture, options);
    return nullptr;
  }

  // The last picture's output image again. Decoding it once more writes
  // only the spare plane set, or the very samples its planes already hold.
  bool Repeat(const zelk::OutputImage& out) {
    if (!last_picture) return false;
    GstMapInfo map;
    if (!gst_buffer_map(last_picture, &map, GST_MAP_READ)) return false;
    const zelk::DecodeResult r =
        decoders[0].Decode({map.data, map.size}, last_options, Set(spare()), Set(reference), out);
    gst_buffer_unmap(last_picture, &map);
    return r.ok();
  }

  // A picture of a run, into its slot's planes and `out`; the reference
  // planes are only read.
  void DecodeInSlot(zelk::Decoder& decoder, Slot& slot, std::span<const uint8_t> bytes,
                    zelk::DecodeOptions options, const zelk::OutputImage& out) {
    slot.failure = Check(bytes, &slot.header);
    if (slot.failure) return;
    options.output = format;
    const zelk::DecodeResult r =
        decoder.Decode(bytes, options, PlaneSet(slot.planes.data(), geometry), Set(reference), out);
    if (!r.ok()) slot.failure = zelk::ReasonName(r.reason);
    slot.shows_reference = r.shown == zelk::ShownPlanes::kReference;
  }

  // After a run, the decoder stands where its last decoded picture left it:
  // the slot's planes become the decoder's, the slot gets the spare ones.
  void Adopt(Slot& slot, GstBuffer* picture, const zelk::DecodeOptions& options) {
    if (slot.shows_reference) {
      shows_reference = true;
    } else {
      const int free = spare();
      planes[size_t(free)].swap(slot.planes);
      current = free;
      shows_reference = false;
    }
    Remember(picture, options);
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

// Maps the frame's output buffer and runs `write` on it as the library's
// output image.
template <typename Write>
static bool WriteFrame(ZelkDec* self, GstVideoCodecFrame* frame, Write&& write) {
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->output_state->info, frame->output_buffer, GST_MAP_WRITE)) {
    return false;
  }
  write(FrameImage(&video));
  gst_video_frame_unmap(&video);
  return true;
}

// A lost picture shows the last picture again: the one before it in a run
// (already written), else the decoder's last; zero bytes before the first.
static bool Conceal(ZelkDec* self, GstVideoCodecFrame* frame, GstVideoCodecFrame* before) {
  if (before) {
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
  bool repeated = false;
  const bool written = WriteFrame(self, frame, [&](const zelk::OutputImage& out) {
    repeated = self->state->Repeat(out);
  });
  if (written && !repeated) gst_buffer_memset(frame->output_buffer, 0, 0, gst_buffer_get_size(frame->output_buffer));
  return written;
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
  const GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  GstMapInfo map;
  if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  const zelk::DecodeOptions options = Options(self);
  const char* failure = "unwritable output";
  const bool written = WriteFrame(self, frame, [&](const zelk::OutputImage& out) {
    failure = s.Decode(frame->input_buffer, {map.data, map.size}, options, out);
  });
  gst_buffer_unmap(frame->input_buffer, &map);
  if (!written || (failure && !Conceal(self, frame, nullptr))) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  return Finish(decoder, frame, failure);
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
      const bool mapped = WriteFrame(self, frames[i], [&](const zelk::OutputImage& out) {
        s.DecodeInSlot(worker, slot, {map.data, map.size}, options, out);
      });
      gst_buffer_unmap(frames[i]->input_buffer, &map);
      if (!mapped) written = false;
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
      s.Adopt(s.slots[i], frames[i]->input_buffer, options);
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
