// Typefinder for zelk streams: a stream file starts with a picture header,
// and the picture's own length leads to the next one.
#include <gst/gst.h>

#include "elements.h"
#include "headers.h"
#include "zelk/inspect.h"

namespace {

// Most of the first picture's bytes are looked at; a larger picture only
// gets the weaker verdict of its header.
constexpr guint kLargestLook = 1 << 20;

const guint8* PeekUpTo(GstTypeFind* find, guint* size) {
  const guint64 length = gst_type_find_get_length(find);
  guint want = length > 0 && length < kLargestLook ? guint(length) : kLargestLook;
  for (; want >= 11; want /= 2) {
    if (const guint8* data = gst_type_find_peek(find, 0, want)) {
      *size = want;
      return data;
    }
  }
  return nullptr;
}

void FindZelk(GstTypeFind* find, gpointer) {
  guint size = 0;
  const guint8* data = PeekUpTo(find, &size);
  if (!data) return;
  const std::span<const uint8_t> bytes(data, size);
  const zelk::HeaderInfo first = zelk::ReadPictureHeader(bytes);
  if (!zelk::gst::StartsPicture(first)) return;
  GstTypeFindProbability probability = GST_TYPE_FIND_POSSIBLE;
  const zelk::PictureInspection picture = zelk::InspectPicture(bytes);
  if (picture.status == zelk::Status::kDecoded) {
    probability = GST_TYPE_FIND_LIKELY;
    const zelk::HeaderInfo next = zelk::ReadPictureHeader(bytes.subspan(picture.bytes));
    if (picture.bytes == gst_type_find_get_length(find) ||
        (zelk::gst::StartsPicture(next) && zelk::gst::SameGeometry(next.header, first.header))) {
      probability = GST_TYPE_FIND_MAXIMUM;
    }
  }
  GstCaps* caps = gst_caps_new_empty_simple(ZELK_MEDIA_TYPE);
  gst_type_find_suggest(find, guint(probability), caps);
  gst_caps_unref(caps);
}

}  // namespace

gboolean zelk_typefind_register(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple(ZELK_MEDIA_TYPE);
  const gboolean ok = gst_type_find_register(plugin, "video/x-zelk", GST_RANK_PRIMARY, FindZelk,
                                             "zelk", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return ok;
}
