// The C interface's stream reader over zelk::StreamReader.
#include <memory>

#include "decoder/c_api.h"
#include "zelk/stream.h"
#include "zelk/zelk.h"

// Every handle given out has a reader, since Open fails when none was made; the calls below
// therefore test the handle but not the reader.
struct zelk_stream {
  std::unique_ptr<zelk::StreamReader> reader;
  // The format chosen at opening; zelk_stream_output accepts no other.
  zelk::OutputFormat format = zelk::OutputFormat::kNone;
  // Set by zelk_stream_open_fed alone; it decides whether feed and finish are allowed.
  bool fed = false;
};

namespace zelk::c_api {
namespace {

// On an error `options` may be partly filled, so the caller must drop it, as Open does.
int OptionsOf(const zelk_stream_settings* given, StreamOptions& options) {
  zelk_stream_settings s;
  if (const int e = ReadStruct(given, s)) return e;
  if (!FormatOf(s.format, options.decode.output) || s.max_width < 0 || s.max_height < 0 ||
      s.threads < ZELK_THREADS_AUTO) {
    return ZELK_ERR_ARGUMENT;
  }
  options.decode.deblock = s.deblock != 0;
  options.decode.watermark = s.watermark != 0;
  options.settings = SettingsOf(s.max_width, s.max_height, s.plain_kernels);
  // 0 keeps the default budget that SettingsOf left in place.
  if (s.memory_budget != 0) options.settings.memory_budget = s.memory_budget;
  // Zero differs between the interfaces. A zeroed C struct means one thread, so 0 becomes 1, while
  // ZELK_THREADS_AUTO becomes the C++ 0; 4 stays 4.
  options.threads = s.threads == ZELK_THREADS_AUTO ? 0 : s.threads == 0 ? 1 : s.threads;
  return 0;
}

// `make` builds the reader for the options.
template <class Make>
int Open(const zelk_stream_settings* settings, zelk_stream** stream, Make&& make) {
  // The arguments are checked before `make` runs, so no file is opened for settings that would be
  // refused.
  if (stream == nullptr) return ZELK_ERR_NULL;
  StreamOptions options;
  if (const int e = OptionsOf(settings, options)) return e;
  return Guarded([&] {
    // Held by unique_ptr until release, so that a throwing or failing `make` frees the handle and
    // the caller's pointer is written only on success.
    auto s = std::make_unique<zelk_stream>();
    s->format = options.decode.output;
    s->reader = make(options);
    // Only the file and descriptor openers can return null; the others build the reader with
    // make_unique, which throws instead.
    if (!s->reader) return ZELK_ERR_IO;
    *stream = s.release();
    return 0;
  });
}

// The nested result is filled for concealed pictures too, so the decoder's own reason can be read
// next to the cause of the loss.
zelk_stream_picture PictureOf(const StreamPicture& p) {
  zelk_stream_picture out{};
  out.index = p.index;
  out.offset = p.offset;
  out.bytes = p.bytes;
  out.fate = p.fate == PictureFate::kDecoded ? ZELK_PICTURE_DECODED : ZELK_PICTURE_CONCEALED;
  // No default: a cause outside the list would leave the zero that out started with.
  switch (p.cause) {
    case LossCause::kNone: out.cause = ZELK_LOSS_NONE; break;
    case LossCause::kDecoder: out.cause = ZELK_LOSS_DECODER; break;
    case LossCause::kGeometry: out.cause = ZELK_LOSS_GEOMETRY; break;
    case LossCause::kRunOn: out.cause = ZELK_LOSS_RUN_ON; break;
  }
  out.new_output = p.new_output;
  out.result = ResultOf(p.result);
  return out;
}

}  // namespace
}  // namespace zelk::c_api

using namespace zelk::c_api;

extern "C" {

// Null data with size 0 opens an empty stream. The bytes are passed on as a span and not copied
// here.
int zelk_stream_open_memory(const uint8_t* data, size_t size, const zelk_stream_settings* settings,
                            zelk_stream** stream) {
  if (data == nullptr && size != 0) return ZELK_ERR_NULL;
  return Open(settings, stream, [&](const zelk::StreamOptions& o) {
    return std::make_unique<zelk::StreamReader>(std::span<const uint8_t>(data, size), o);
  });
}

int zelk_stream_open_file(const char* path, const zelk_stream_settings* settings, zelk_stream** stream,
                          int* os_error) {
  if (path == nullptr) return ZELK_ERR_NULL;
  // Stays 0 unless OpenFile sets it, so after a refused settings struct os_error reads 0 and not a
  // stale value.
  int error = 0;
  const int e = Open(settings, stream, [&](const zelk::StreamOptions& o) {
    return zelk::StreamReader::OpenFile(path, o, &error);
  });
  if (os_error) *os_error = error;
  return e;
}

// Only the sign is checked here; a descriptor the reader cannot use comes back as ZELK_ERR_IO,
// with no system error number.
int zelk_stream_open_descriptor(int descriptor, const zelk_stream_settings* settings, zelk_stream** stream) {
  if (descriptor < 0) return ZELK_ERR_ARGUMENT;
  return Open(settings, stream, [&](const zelk::StreamOptions& o) {
    return zelk::StreamReader::FromDescriptor(descriptor, o);
  });
}

int zelk_stream_open_fed(const zelk_stream_settings* settings, zelk_stream** stream) {
  const int e = Open(settings, stream, [](const zelk::StreamOptions& o) {
    return std::make_unique<zelk::StreamReader>(o);
  });
  // *stream is a valid handle only when Open succeeded, so the flag has to wait for that.
  if (e == 0) (*stream)->fed = true;
  return e;
}

void zelk_stream_close(zelk_stream* stream) { delete stream; }

int zelk_stream_feed(zelk_stream* stream, const uint8_t* data, size_t size) {
  if (stream == nullptr || (data == nullptr && size != 0)) return ZELK_ERR_NULL;
  // Readers over memory, a file or a descriptor have their own source, so feeding them is a
  // ZELK_ERR_STATE.
  if (!stream->fed) return ZELK_ERR_STATE;
  return Guarded([&] {
    stream->reader->Feed({data, size});
    return 0;
  });
}

// Bound to fed handles like zelk_stream_feed.
int zelk_stream_finish(zelk_stream* stream) {
  if (stream == nullptr) return ZELK_ERR_NULL;
  if (!stream->fed) return ZELK_ERR_STATE;
  stream->reader->Finish();
  return 0;
}

// Success has three values, ZELK_STREAM_PICTURE, ZELK_STREAM_NEED_MORE_DATA and ZELK_STREAM_END,
// so compare with these and not just with 0. `picture` is written only for the first.
int zelk_stream_next(zelk_stream* stream, zelk_stream_picture* picture) {
  if (stream == nullptr) return ZELK_ERR_NULL;
  if (const int e = CheckOut(picture)) return e;
  return Guarded([&] {
    zelk::StreamPicture p;
    switch (stream->reader->Next(p)) {
      case zelk::ReadStatus::kPicture: WriteStruct(picture, PictureOf(p)); return ZELK_STREAM_PICTURE;
      case zelk::ReadStatus::kNeedMoreData: return ZELK_STREAM_NEED_MORE_DATA;
      case zelk::ReadStatus::kEnd: break;
    }
    return ZELK_STREAM_END;
  });
}

// An index the reader cannot go to is reported as ZELK_ERR_ARGUMENT.
int zelk_stream_seek(zelk_stream* stream, size_t index) {
  if (stream == nullptr) return ZELK_ERR_NULL;
  return Guarded([&] { return stream->reader->SeekTo(index) ? 0 : ZELK_ERR_ARGUMENT; });
}

int zelk_stream_get_summary(const zelk_stream* stream, zelk_stream_summary* summary) {
  if (stream == nullptr) return ZELK_ERR_NULL;
  if (const int e = CheckOut(summary)) return e;
  const zelk::StreamSummary& s = stream->reader->summary();
  zelk_stream_summary out{};
  out.decoded = s.decoded;
  out.concealed = s.concealed;
  out.skipped_ranges = s.skipped.size();
  // The C struct has only totals: skipped ranges of 10 and 25 bytes give skipped_ranges 2 and
  // skipped_bytes 35.
  for (const zelk::ByteRange& r : s.skipped) out.skipped_bytes += r.bytes;
  WriteStruct(summary, out);
  return 0;
}

// Copies the reader's present output image into the caller's buffers. Unlike in zelk_decode, a
// null output is an error, since there would be nowhere to copy to.
int zelk_stream_output(const zelk_stream* stream, const zelk_output* output, zelk_header* header) {
  if (stream == nullptr || output == nullptr) return ZELK_ERR_NULL;
  zelk_output out;
  if (const int e = ReadStruct(output, out)) return e;
  // The optional header is checked before the copy, so a bad one leaves the caller's image
  // untouched.
  if (header) {
    if (const int e = CheckOut(header)) return e;
  }
  zelk::OutputFormat format;
  if (!FormatOf(out.format, format) || format != stream->format) return ZELK_ERR_ARGUMENT;
  zelk::OutputImage image;
  if (const int e = ImageOf(out, image)) return e;
  const zelk::PictureHeader& h = stream->reader->output_header();
  // The C++ reason is dropped: each failure to fit the image becomes ZELK_ERR_ARGUMENT.
  if (zelk::CopyOutputImage(h, format, stream->reader->output(), image) != zelk::Reason::kNone) {
    return ZELK_ERR_ARGUMENT;
  }
  if (header) WriteStruct(header, HeaderOf(h));
  return 0;
}

// The planes remain the reader's, so the pointers must not be used after zelk_stream_close.
int zelk_stream_shown(const zelk_stream* stream, zelk_planes* planes) {
  if (stream == nullptr) return ZELK_ERR_NULL;
  if (const int e = CheckOut(planes)) return e;
  WriteStruct(planes, PlanesOf(stream->reader->shown()));
  return 0;
}

}  // extern "C"
