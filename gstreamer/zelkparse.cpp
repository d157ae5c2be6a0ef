// zelkparse: frames a zelk byte stream into pictures (a GstBaseParse).
//
// Pictures are framed as the library's stream reader frames them,
// resynchronisation after damage included, so the pictures are those
// `zelk decode` counts. When upstream can be pulled from (a file), the
// reader's framing pass (zelk::IndexStream, which reconstructs nothing) runs
// over the whole stream before the first picture: it frames every picture,
// counts them for an exact duration and records every intra picture as a
// seek point, so seeks land on intra pictures. Bytes pushed from upstream go
// through an incremental zelk::StreamReader instead.
//
// A stream file carries no frame rate. It comes from the input caps or the
// `framerate` property; pictures get timestamps by their place in the
// stream.
#include <gst/base/gstbaseparse.h>
#include <gst/gst.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "elements.h"
#include "zelk/stream.h"

namespace {

constexpr int kDefaultRateNumerator = 25;
constexpr int kDefaultRateDenominator = 1;
// Bytes the framing pass reads at a time, at first; a window that cannot
// hold two pictures is doubled.
constexpr size_t kIndexWindow = 1 << 20;
// Bytes a header needs before it can be judged.
constexpr size_t kHeaderBytes = 11;

const char* KindName(zelk::StreamKind kind) {
  switch (kind) {
    case zelk::StreamKind::kA1: return "a1";
    case zelk::StreamKind::kA3: return "a3";
    case zelk::StreamKind::kA0: return "a0";
  }
  return "a3";
}

struct ParseState {
  std::optional<zelk::PictureHeader> geometry;
  // The frame rate: from the input caps, else from the property when the
  // first picture comes.
  gint rate_n = 0, rate_d = 1;
  bool indexed = false;
  // The pictures the framing pass found, in stream order (offsets from the
  // stream's start), and the places of the intra pictures it decodes.
  std::vector<zelk::StreamIndexEntry> pictures;
  std::vector<guint64> intra;
  // Pushed bytes: the reader, the stream offset of its first byte, the
  // bytes fed to it, and the picture it framed that is not pushed yet.
  std::unique_ptr<zelk::StreamReader> reader;
  guint64 reader_base = 0, fed = 0;
  std::optional<zelk::StreamPicture> framed;
  guint64 next_index = 0;  // place of the next picture when there is no index
  size_t wanted = 0;       // bytes asked of the base class for the next step
};

}  // namespace

struct ZelkParse {
  GstBaseParse parent;
  ParseState* state;
  gint prop_rate_n, prop_rate_d;
};
struct ZelkParseClass {
  GstBaseParseClass parent_class;
};

G_DEFINE_TYPE(ZelkParse, zelk_parse, GST_TYPE_BASE_PARSE)

enum { PROP_0, PROP_FRAMERATE };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(ZELK_MEDIA_TYPE));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZELK_MEDIA_TYPE ", parsed = (boolean) true, "
                    "kind = (string) { a1, a3, a0 }, width = (int) [ 1, 65535 ], "
                    "height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]"));

#define ZELK_PARSE(obj) (reinterpret_cast<ZelkParse*>(obj))

static GstClockTime PictureTime(const ParseState& s, guint64 index) {
  return gst_util_uint64_scale(index, GST_SECOND * guint64(s.rate_d), guint64(s.rate_n));
}

static void zelk_parse_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
  ZelkParse* self = ZELK_PARSE(object);
  switch (id) {
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(self);
      self->prop_rate_n = gst_value_get_fraction_numerator(value);
      self->prop_rate_d = gst_value_get_fraction_denominator(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void zelk_parse_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  ZelkParse* self = ZELK_PARSE(object);
  switch (id) {
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(self);
      gst_value_set_fraction(value, self->prop_rate_n, self->prop_rate_d);
      GST_OBJECT_UNLOCK(self);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void FixRate(ZelkParse* self) {
  ParseState& s = *self->state;
  GST_OBJECT_LOCK(self);
  if (s.rate_n == 0) {
    s.rate_n = self->prop_rate_n;
    s.rate_d = self->prop_rate_d;
  }
  GST_OBJECT_UNLOCK(self);
}

static void AskFor(GstBaseParse* parse, ParseState& s, size_t bytes) {
  if (bytes == s.wanted) return;
  s.wanted = bytes;
  gst_base_parse_set_min_frame_size(parse, guint(std::min<size_t>(bytes, G_MAXUINT)));
}

static gboolean zelk_parse_start(GstBaseParse* parse) {
  ZelkParse* self = ZELK_PARSE(parse);
  *self->state = ParseState{};
  AskFor(parse, *self->state, kHeaderBytes);
  gst_base_parse_set_syncable(parse, TRUE);
  gst_base_parse_set_has_timing_info(parse, FALSE);
  return TRUE;
}

static gboolean zelk_parse_set_sink_caps(GstBaseParse* parse, GstCaps* caps) {
  ParseState& s = *ZELK_PARSE(parse)->state;
  const GstStructure* st = gst_caps_get_structure(caps, 0);
  gint n = 0, d = 0;
  if (gst_structure_get_fraction(st, "framerate", &n, &d) && n > 0 && d > 0) {
    GST_OBJECT_LOCK(parse);
    s.rate_n = n;
    s.rate_d = d;
    GST_OBJECT_UNLOCK(parse);
  }
  return TRUE;
}

// Pulls `size` bytes at `offset` from upstream; fewer at its end.
static bool PullBytes(GstPad* sink, guint64 offset, size_t size, std::vector<uint8_t>& bytes) {
  GstBuffer* chunk = nullptr;
  if (gst_pad_pull_range(sink, offset, guint(std::min<size_t>(size, G_MAXUINT)), &chunk) != GST_FLOW_OK) {
    return false;
  }
  bytes.resize(gst_buffer_get_size(chunk));
  gst_buffer_extract(chunk, 0, bytes.data(), bytes.size());
  gst_buffer_unref(chunk);
  return true;
}

// The framing pass over the whole stream, a window at a time. In a window
// that does not reach the stream's end, the last picture and any that
// reaches into the window's last bytes may frame otherwise with the bytes
// after it, so the next window starts there; and it starts at a picture the
// reader decodes, so that the window's first header is of the stream's kind
// and size, as the reader's first is. The picture count gives the duration,
// and every intra picture the reader decodes becomes a seek point.
static void IndexWholeStream(GstBaseParse* parse, ParseState& s) {
  GstPad* sink = GST_BASE_PARSE_SINK_PAD(parse);
  gint64 total = 0;
  if (!gst_pad_peer_query_duration(sink, GST_FORMAT_BYTES, &total) || total <= 0) return;
  std::vector<zelk::StreamIndexEntry> pictures;
  std::vector<guint64> intra;
  std::vector<uint8_t> window;
  size_t want = kIndexWindow;
  for (guint64 base = 0; base < guint64(total);) {
    if (!PullBytes(sink, base, want, window)) return;
    const bool at_end = window.size() < want || base + window.size() >= guint64(total);
    const std::vector<zelk::StreamIndexEntry> entries = zelk::IndexStream(window);
    size_t keep = entries.size();
    if (!at_end) {
      if (keep > 0) --keep;
      while (keep > 0 && entries[keep - 1].offset + entries[keep - 1].bytes + kHeaderBytes > window.size()) --keep;
      while (keep > 0 && !entries[keep].acceptable) --keep;
      if (keep == 0) {
        want *= 2;
        continue;
      }
    }
    for (size_t i = 0; i < keep; ++i) {
      zelk::StreamIndexEntry e = entries[i];
      e.index = pictures.size();
      e.offset += base;
      if (e.acceptable && e.type == zelk::PictureType::kIntra) {
        gst_base_parse_add_index_entry(parse, e.offset, PictureTime(s, e.index), TRUE, TRUE);
        intra.push_back(e.index);
      }
      pictures.push_back(e);
    }
    if (at_end) break;
    base += entries[keep].offset;
    want = kIndexWindow;
  }
  // Seeks read the intra pictures from the application's thread.
  GST_OBJECT_LOCK(parse);
  s.pictures = std::move(pictures);
  s.intra = std::move(intra);
  GST_OBJECT_UNLOCK(parse);
  gst_base_parse_set_duration(parse, GST_FORMAT_TIME, gint64(PictureTime(s, s.pictures.size())), 0);
}

// The framing pass's first picture at or after `offset`, or null.
static const zelk::StreamIndexEntry* IndexedFrom(const ParseState& s, guint64 offset) {
  const auto it = std::lower_bound(s.pictures.begin(), s.pictures.end(), offset,
                                   [](const zelk::StreamIndexEntry& p, guint64 o) { return p.offset < o; });
  return it != s.pictures.end() ? &*it : nullptr;
}

// The picture's place in the stream: from the index (which holds it after a
// seek too), else by counting.
static guint64 PictureIndex(ParseState& s, guint64 offset) {
  const zelk::StreamIndexEntry* p = IndexedFrom(s, offset);
  return p && p->offset == offset ? p->index : s.next_index;
}

// The time of the intra picture a key-unit seek to `time` lands on.
static GstClockTime SnapToIntra(const ParseState& s, GstClockTime time, GstSeekFlags flags) {
  const guint64 at = gst_util_uint64_scale(time, guint64(s.rate_n), GST_SECOND * guint64(s.rate_d));
  auto after = std::lower_bound(s.intra.begin(), s.intra.end(), at);
  if (after != s.intra.end() && *after == at) return PictureTime(s, at);
  const bool has_before = after != s.intra.begin(), has_after = after != s.intra.end();
  guint64 picture = has_before ? *(after - 1) : *after;
  if (flags & GST_SEEK_FLAG_SNAP_AFTER && !(flags & GST_SEEK_FLAG_SNAP_BEFORE) && has_after) {
    picture = *after;
  } else if ((flags & GST_SEEK_FLAG_SNAP_NEAREST) == GST_SEEK_FLAG_SNAP_NEAREST && has_before &&
             has_after && PictureTime(s, *after) - time < time - PictureTime(s, *(after - 1))) {
    picture = *after;
  }
  return PictureTime(s, picture);
}

// A key-unit seek starts its segment at the intra picture it lands on, so
// that picture and the ones after it are shown; the base class would start
// the segment at the time asked for.
static gboolean zelk_parse_src_event(GstBaseParse* parse, GstEvent* event) {
  ParseState& s = *ZELK_PARSE(parse)->state;
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    gdouble rate = 1;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    GST_OBJECT_LOCK(parse);
    const bool snaps = !s.intra.empty() && format == GST_FORMAT_TIME &&
                       (flags & GST_SEEK_FLAG_KEY_UNIT) && rate > 0 &&
                       start_type == GST_SEEK_TYPE_SET && start >= 0;
    const GstClockTime snapped = snaps ? SnapToIntra(s, GstClockTime(start), flags) : 0;
    GST_OBJECT_UNLOCK(parse);
    if (snaps) {
      GstEvent* seek = gst_event_new_seek(rate, format, flags, start_type, gint64(snapped),
                                          stop_type, stop);
      gst_event_set_seqnum(seek, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = seek;
    }
  }
  return GST_BASE_PARSE_CLASS(zelk_parse_parent_class)->src_event(parse, event);
}

static void SetSourceCaps(GstBaseParse* parse, ParseState& s) {
  const zelk::PictureHeader& g = *s.geometry;
  GstCaps* caps = gst_caps_new_simple(ZELK_MEDIA_TYPE, "parsed", G_TYPE_BOOLEAN, TRUE, "kind",
                                      G_TYPE_STRING, KindName(g.kind), "width", G_TYPE_INT,
                                      int(g.width), "height", G_TYPE_INT, int(g.height),
                                      "framerate", GST_TYPE_FRACTION, s.rate_n, s.rate_d, nullptr);
  gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
  gst_caps_unref(caps);
  gst_base_parse_set_frame_rate(parse, guint(s.rate_n), guint(s.rate_d), 0, 0);
}

// One step of framing from the start of the bytes at hand.
struct Step {
  enum Kind { kPicture, kSkip, kNeedMoreData } kind = kNeedMoreData;
  size_t bytes = 0;    // of the picture, of the bytes to skip, or wanted
  bool key = false;    // an intra picture the reader decodes
};

static Step StepFromIndex(const ParseState& s, guint64 offset, size_t available, bool at_end) {
  const zelk::StreamIndexEntry* e = IndexedFrom(s, offset);
  if (!e) return {Step::kSkip, available};
  if (e->offset > offset) return {Step::kSkip, size_t(e->offset - offset)};
  if (e->bytes > available && !at_end) return {Step::kNeedMoreData, e->bytes};
  return {Step::kPicture, std::min(e->bytes, available),
          e->acceptable && e->type == zelk::PictureType::kIntra};
}

// Pushed bytes: new ones go to the incremental reader, which frames (and
// decodes, to planes only) each picture once it is settled.
static Step StepFromReader(ParseState& s, guint64 offset, std::span<const uint8_t> bytes,
                           bool at_end) {
  if (!s.reader) {
    zelk::StreamOptions options;
    options.decode.output = zelk::OutputFormat::kNone;
    s.reader = std::make_unique<zelk::StreamReader>(options);
    s.reader_base = offset;
    s.fed = 0;
  }
  const guint64 start = offset - s.reader_base;  // of `bytes`, in the reader's stream
  if (start + bytes.size() > s.fed) {
    s.reader->Feed(bytes.subspan(size_t(s.fed - start)));
    s.fed = start + bytes.size();
  }
  if (at_end) s.reader->Finish();
  if (!s.framed) {
    zelk::StreamPicture picture;
    switch (s.reader->Next(picture)) {
      case zelk::ReadStatus::kPicture: s.framed = picture; break;
      case zelk::ReadStatus::kNeedMoreData: return {Step::kNeedMoreData, bytes.size() + bytes.size() / 4 + 64};
      case zelk::ReadStatus::kEnd: return {Step::kSkip, bytes.size()};
    }
  }
  const zelk::StreamPicture& p = *s.framed;
  if (p.offset > start) return {Step::kSkip, size_t(p.offset - start)};
  const Step step{Step::kPicture, p.bytes,
                  p.fate == zelk::PictureFate::kDecoded && p.result.header.type == zelk::PictureType::kIntra};
  s.framed.reset();
  return step;
}

static GstFlowReturn zelk_parse_handle_frame(GstBaseParse* parse, GstBaseParseFrame* frame,
                                             gint* skipsize) {
  ZelkParse* self = ZELK_PARSE(parse);
  ParseState& s = *self->state;
  FixRate(self);
  if (!s.indexed) {
    if (GST_PAD_MODE(GST_BASE_PARSE_SINK_PAD(parse)) == GST_PAD_MODE_PULL) IndexWholeStream(parse, s);
    s.indexed = true;
  }
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const bool at_end = GST_BASE_PARSE_DRAINING(parse);
  const Step step = s.pictures.empty()
                        ? StepFromReader(s, frame->offset, {map.data, map.size}, at_end)
                        : StepFromIndex(s, frame->offset, map.size, at_end);
  // The first picture is one the reader decodes, and its header fixes the
  // stream's kind and size.
  if (step.kind == Step::kPicture && !s.geometry) {
    s.geometry = zelk::ReadPictureHeader({map.data, map.size}).header;
    SetSourceCaps(parse, s);
  }
  gst_buffer_unmap(frame->buffer, &map);

  switch (step.kind) {
    case Step::kNeedMoreData:
      AskFor(parse, s, step.bytes);
      *skipsize = 0;
      return GST_FLOW_OK;
    case Step::kSkip:
      *skipsize = gint(std::min<size_t>(step.bytes, G_MAXINT));
      return GST_FLOW_OK;
    case Step::kPicture:
      break;
  }
  AskFor(parse, s, kHeaderBytes);
  if (step.key) {
    GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  } else {
    GST_BUFFER_FLAG_SET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  }
  return gst_base_parse_finish_frame(parse, frame, gint(step.bytes));
}

// After a flush the bytes come from elsewhere in the stream: a new reader.
static gboolean zelk_parse_sink_event(GstBaseParse* parse, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    ParseState& s = *ZELK_PARSE(parse)->state;
    s.reader.reset();
    s.framed.reset();
  }
  return GST_BASE_PARSE_CLASS(zelk_parse_parent_class)->sink_event(parse, event);
}

// Timestamps go on the picture's own buffer, which exists from here on.
static GstFlowReturn zelk_parse_pre_push_frame(GstBaseParse* parse, GstBaseParseFrame* frame) {
  ParseState& s = *ZELK_PARSE(parse)->state;
  const guint64 index = PictureIndex(s, frame->offset);
  s.next_index = index + 1;
  GstBuffer* buffer = frame->buffer;
  GST_BUFFER_PTS(buffer) = PictureTime(s, index);
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  GST_BUFFER_DURATION(buffer) = PictureTime(s, index + 1) - PictureTime(s, index);
  return GST_FLOW_OK;
}

static void zelk_parse_finalize(GObject* object) {
  delete ZELK_PARSE(object)->state;
  G_OBJECT_CLASS(zelk_parse_parent_class)->finalize(object);
}

static void zelk_parse_class_init(ZelkParseClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass* parse_class = GST_BASE_PARSE_CLASS(klass);
  object_class->set_property = zelk_parse_set_property;
  object_class->get_property = zelk_parse_get_property;
  object_class->finalize = zelk_parse_finalize;
  g_object_class_install_property(
      object_class, PROP_FRAMERATE,
      gst_param_spec_fraction("framerate", "Frame rate",
                              "Pictures per second, used when the input caps name none (a "
                              "stream file stores no frame rate)",
                              1, G_MAXINT, G_MAXINT, 1, kDefaultRateNumerator,
                              kDefaultRateDenominator,
                              GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zelk stream parser",
                                        "Codec/Parser/Video",
                                        "Frames a zelk stream into pictures", "zelk developers");
  parse_class->start = zelk_parse_start;
  parse_class->set_sink_caps = zelk_parse_set_sink_caps;
  parse_class->handle_frame = zelk_parse_handle_frame;
  parse_class->pre_push_frame = zelk_parse_pre_push_frame;
  parse_class->src_event = zelk_parse_src_event;
  parse_class->sink_event = zelk_parse_sink_event;
}

static void zelk_parse_init(ZelkParse* self) {
  self->state = new ParseState;
  self->prop_rate_n = kDefaultRateNumerator;
  self->prop_rate_d = kDefaultRateDenominator;
  GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(self));
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(self));
}
