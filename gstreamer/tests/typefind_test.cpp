// The typefinder on streams, cut streams and foreign bytes.
#include <gst/base/gsttypefindhelper.h>
#include <gtest/gtest.h>

#include "test_clip.h"

namespace zelk::gst_test {
namespace {

// With nothing found the probability stays GST_TYPE_FIND_NONE and media becomes empty. The name
// belongs to the caps, so it is copied before they are released.
GstTypeFindProbability Find(const std::vector<uint8_t>& bytes, std::string* media) {
  GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
  GstCaps* caps = gst_type_find_helper_for_data(nullptr, bytes.data(), bytes.size(), &probability);
  *media = caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
  if (caps) gst_caps_unref(caps);
  return probability;
}

TEST(GstTypefind, RecognisesStreamsByTheirPictures) {
  InitGstreamer();
  EncoderSettings settings;
  settings.width = 64;
  settings.height = 48;
  const Clip clip = MakeClip(settings, 4);
  std::string media;
  // FindZelk gives its top verdict here because the first picture is whole and a header of the
  // same geometry follows it.
  EXPECT_EQ(Find(clip.stream, &media), GST_TYPE_FIND_MAXIMUM);
  EXPECT_EQ(media, "video/x-zelk");

  // The header alone, with the picture cut short: only a weak guess.
  const std::vector<uint8_t> cut(clip.stream.begin(), clip.stream.begin() + 40);
  const GstTypeFindProbability weak = Find(cut, &media);
  // Finding nothing is accepted too; only the strength of a match is limited.
  if (media == "video/x-zelk") {
    EXPECT_LT(weak, GST_TYPE_FIND_LIKELY);
  }

  std::vector<uint8_t> foreign(4096);
  // As 7 is odd, the bytes run through all 256 values before they repeat.
  for (size_t i = 0; i < foreign.size(); ++i) foreign[i] = uint8_t(i * 7 + 3);
  Find(foreign, &media);
  EXPECT_NE(media, "video/x-zelk");
}

}  // namespace
}  // namespace zelk::gst_test
