// Small streams made in-process for the plugin's tests, and helpers shared
// by them.
#ifndef ZELK_GSTREAMER_TESTS_TEST_CLIP_H_
#define ZELK_GSTREAMER_TESTS_TEST_CLIP_H_

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zelk/encoder.h"

namespace zelk::gst_test {

// Tightly packed I420 bytes of one picture: W x H luma, then two chroma
// planes of ceil(W/2) x ceil(H/2).
using Image = std::vector<uint8_t>;

struct Clip {
  EncoderSettings settings;
  std::vector<uint8_t> stream;        // the pictures back to back
  std::vector<size_t> offsets, sizes;
  std::vector<PictureType> types;
  std::vector<Image> shown;           // what a decoder shows for each picture
  std::vector<Image> input;           // the pictures given to the encoder
};

// `pictures` pictures of moving gradients; every third one repeats the one
// before it, so the stream holds intra, delta and repeat pictures.
Clip MakeClip(EncoderSettings settings, int pictures);

// I420 bytes of an input picture of the given size, numbered `k`.
Image TestPicture(int width, int height, int k);

// gst_init once, with the build tree's plugin and a registry file of the
// build tree.
void InitGstreamer();

std::vector<uint8_t> BufferBytes(GstBuffer* buffer);

// The tightly packed bytes of a mapped video buffer (rows without their
// stride padding).
std::vector<uint8_t> FrameBytes(GstBuffer* buffer, GstCaps* caps);

std::string Md5(const std::vector<uint8_t>& bytes);

}  // namespace zelk::gst_test

#endif  // ZELK_GSTREAMER_TESTS_TEST_CLIP_H_
