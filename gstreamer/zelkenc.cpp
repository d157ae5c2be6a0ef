// zelkenc: encodes I420 pictures into zelk pictures (a GstVideoEncoder).
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <string>

#include "elements.h"
#include "zelk/encoder.h"

namespace {

// Wraps zelk::Encoder as a GStreamer element that turns each raw I420 picture into one encoded
// buffer within the same call. Properties collect in a settings struct under the object lock; when
// input caps arrive, set_format copies it, adds size and rate, checks the result, builds a new
// encoder and announces the output caps. handle_frame then maps each input picture, encodes it and
// hands the bytes to the base class. It needs the encoder that set_format made, and stop destroys
// that encoder, so caps must be set again before more pictures can be encoded.
GType KindType() {
  static GType type = 0;
  // Static because g_enum_register_static keeps a pointer to this table instead of copying it; the
  // all-null row ends it.
  static const GEnumValue values[] = {
      {int(zelk::StreamKind::kA1), "Kind A1: quality scale 20..120", "a1"},
      {int(zelk::StreamKind::kA3), "Kind A3: quantiser 2..20", "a3"},
      {int(zelk::StreamKind::kA0), "Kind A0: quantiser 2..20, plane by plane", "a0"},
      {0, nullptr, nullptr}};
  // Registers the type once even when several threads get here together; later calls just read the
  // stored id.
  if (g_once_init_enter(&type)) g_once_init_leave(&type, g_enum_register_static("ZelkKind", values));
  return type;
}

}  // namespace

struct ZelkEnc {
  GstVideoEncoder parent;
  // Held through a pointer because GObject allocates this struct without running C++ constructors.
  // zelk_enc_init allocates the unique_ptr and finalize deletes it; the encoder inside is null
  // until set_format succeeds and again after stop.
  std::unique_ptr<zelk::Encoder>* encoder;
  zelk::EncoderSettings settings;  // the properties; width, height and rate come from the caps
  GstVideoInfo info;               // of the input pictures
};
struct ZelkEncClass {
  GstVideoEncoderClass parent_class;
};

G_DEFINE_TYPE(ZelkEnc, zelk_enc, GST_TYPE_VIDEO_ENCODER)

#define ZELK_ENC(obj) (reinterpret_cast<ZelkEnc*>(obj))

enum { PROP_0, PROP_KIND, PROP_SCALE, PROP_BITRATE, PROP_INTRA_PERIOD, PROP_DEBLOCK };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) I420, width = (int) [ 1, 65535 ], "
                    "height = (int) [ 1, 65535 ], framerate = (fraction) [ 0/1, MAX ]"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(ZELK_MEDIA_TYPE ", parsed = (boolean) true, kind = (string) { a1, a3, a0 }, "
                    "width = (int) [ 1, 65535 ], height = (int) [ 1, 65535 ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

// Changes only the stored settings. An encoder already running has its own copy, so a new value
// takes effect at the next set_format.
static void zelk_enc_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* pspec) {
  zelk::EncoderSettings& s = ZELK_ENC(object)->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case PROP_KIND: s.kind = zelk::StreamKind(g_value_get_enum(value)); break;
    case PROP_SCALE: s.scale = g_value_get_int(value); break;
    case PROP_BITRATE: s.bit_rate = double(g_value_get_uint(value)); break;
    case PROP_INTRA_PERIOD: s.intra_period = g_value_get_int(value); break;
    case PROP_DEBLOCK: s.deblock = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(object);
}

static void zelk_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  const zelk::EncoderSettings& s = ZELK_ENC(object)->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case PROP_KIND: g_value_set_enum(value, int(s.kind)); break;
    case PROP_SCALE: g_value_set_int(value, s.scale); break;
    // A double holds every 32-bit integer exactly, so a rate set through the property reads back
    // unchanged.
    case PROP_BITRATE: g_value_set_uint(value, guint(s.bit_rate)); break;
    case PROP_INTRA_PERIOD: g_value_set_int(value, s.intra_period); break;
    case PROP_DEBLOCK: g_value_set_boolean(value, s.deblock); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(object);
}

// These strings must match the kinds listed in src_template, or negotiation fails. A kind other
// than A1 or A0 is named "a3".
static const char* KindName(zelk::StreamKind kind) {
  return kind == zelk::StreamKind::kA1 ? "a1" : kind == zelk::StreamKind::kA0 ? "a0" : "a3";
}

static gboolean zelk_enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  ZelkEnc* self = ZELK_ENC(encoder);
  GST_OBJECT_LOCK(self);
  // Works on a copy, so the lock is held only briefly and the size and rate from the caps never
  // get into the stored properties.
  zelk::EncoderSettings settings = self->settings;
  GST_OBJECT_UNLOCK(self);
  settings.width = GST_VIDEO_INFO_WIDTH(&state->info);
  settings.height = GST_VIDEO_INFO_HEIGHT(&state->info);
  // The caps allow 0/1 for an unknown or variable rate; frame_rate then keeps its default.
  // Otherwise the cast to double keeps the fraction: 30000/1001 gives about 29.97, where integer
  // division would give 29.
  if (GST_VIDEO_INFO_FPS_N(&state->info) > 0 && GST_VIDEO_INFO_FPS_D(&state->info) > 0) {
    settings.frame_rate =
        double(GST_VIDEO_INFO_FPS_N(&state->info)) / GST_VIDEO_INFO_FPS_D(&state->info);
  }
  // An empty string means the settings are usable. The check comes before anything is replaced, so
  // a refusal leaves the previous encoder and info in place.
  const std::string problem = zelk::CheckEncoderSettings(settings);
  if (!problem.empty()) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("Unusable encoder settings"), ("%s", problem.c_str()));
    return FALSE;
  }
  *self->encoder = std::make_unique<zelk::Encoder>(settings);
  // Kept because handle_frame needs this layout to map the input buffers.
  self->info = state->info;
  // Only the fields particular to zelk are set here; the base class fills in size and frame rate
  // from the input state when it negotiates.
  GstCaps* caps = gst_caps_new_simple(ZELK_MEDIA_TYPE, "parsed", G_TYPE_BOOLEAN, TRUE, "kind",
                                      G_TYPE_STRING, KindName(settings.kind), nullptr);
  // Takes ownership of caps, and returns a reference of our own that has to be released.
  GstVideoCodecState* output = gst_video_encoder_set_output_state(encoder, caps, state);
  gst_video_codec_state_unref(output);
  return gst_video_encoder_negotiate(encoder);
}

static GstFlowReturn zelk_enc_handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
  ZelkEnc* self = ZELK_ENC(encoder);
  if (!*self->encoder) {
    // Finishing a frame that has no output buffer makes the base class drop it, which also gives
    // up our reference to it.
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstVideoFrame video;
  if (!gst_video_frame_map(&video, &self->info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_encoder_finish_frame(encoder, frame);
    return GST_FLOW_ERROR;
  }
  zelk::InputPicture input;
  input.y = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&video, 0));
  input.u = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&video, 1));
  input.v = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&video, 2));
  // Strides come from the mapped frame, since rows may be padded beyond the picture width.
  input.y_stride = GST_VIDEO_FRAME_COMP_STRIDE(&video, 0);
  input.u_stride = GST_VIDEO_FRAME_COMP_STRIDE(&video, 1);
  input.v_stride = GST_VIDEO_FRAME_COMP_STRIDE(&video, 2);
  const zelk::EncodedPicture picture = (*self->encoder)->Encode(input);
  // Unmapped only after Encode returns, because input points straight into the mapped memory.
  gst_video_frame_unmap(&video);

  frame->output_buffer = gst_video_encoder_allocate_output_buffer(encoder, picture.bytes.size());
  gst_buffer_fill(frame->output_buffer, 0, picture.bytes.data(), picture.bytes.size());
  // Intra pictures become sync points; the base class marks the others as delta units, so that
  // downstream elements know where decoding can start.
  if (picture.type == zelk::PictureType::kIntra) {
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  } else {
    GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
  }
  return gst_video_encoder_finish_frame(encoder, frame);
}

static gboolean zelk_enc_stop(GstVideoEncoder* encoder) {
  // Destroys the encoder but keeps the unique_ptr that holds it, so the element can be started
  // again.
  ZELK_ENC(encoder)->encoder->reset();
  return TRUE;
}

static void zelk_enc_finalize(GObject* object) {
  delete ZELK_ENC(object)->encoder;
  G_OBJECT_CLASS(zelk_enc_parent_class)->finalize(object);
}

static void zelk_enc_class_init(ZelkEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
  object_class->set_property = zelk_enc_set_property;
  object_class->get_property = zelk_enc_get_property;
  object_class->finalize = zelk_enc_finalize;
  const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object_class, PROP_KIND,
      g_param_spec_enum("kind", "Kind", "Stream kind", KindType(), int(zelk::StreamKind::kA3), flags));
  // One range serves all kinds, so 60 is accepted here even with kind a3; the settings are looked
  // at together only in set_format.
  g_object_class_install_property(
      object_class, PROP_SCALE,
      g_param_spec_int("scale", "Scale",
                       "Quantiser 2..20 (kinds A3, A0) or quality scale 20..120 (kind A1); "
                       "lower is better; 0 picks the kind's default (8 or 50)",
                       0, 120, 0, flags));
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bit rate",
                        "Target bits per second; the scale then changes from picture to "
                        "picture, starting from `scale`; 0 keeps the scale fixed",
                        0, G_MAXUINT, 0, flags));
  // The default is read from EncoderSettings itself, so it agrees with the value zelk_enc_init
  // gives the instance.
  g_object_class_install_property(
      object_class, PROP_INTRA_PERIOD,
      g_param_spec_int("intra-period", "Intra period",
                       "An intra picture at least every N pictures (1: every picture)", 1,
                       G_MAXINT, zelk::EncoderSettings{}.intra_period, flags));
  g_object_class_install_property(
      object_class, PROP_DEBLOCK,
      g_param_spec_boolean("deblock", "Deblock",
                           "The stream is meant to be decoded with deblocking on", FALSE, flags));
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zelk video encoder",
                                        "Codec/Encoder/Video", "Encodes I420 pictures as zelk pictures",
                                        "zelk developers");
  encoder_class->stop = zelk_enc_stop;
  encoder_class->set_format = zelk_enc_set_format;
  encoder_class->handle_frame = zelk_enc_handle_frame;
}

static void zelk_enc_init(ZelkEnc* self) {
  self->encoder = new std::unique_ptr<zelk::Encoder>;
  // Placement new runs the member initialisers, which GObject's zero-filled memory would otherwise
  // lack.
  new (&self->settings) zelk::EncoderSettings;
}
