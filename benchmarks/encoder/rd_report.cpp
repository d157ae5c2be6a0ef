// The encoder's rate-distortion report in one command: bits per pixel and
// PSNR-Y/U/V of the three stream kinds at six scales, every picture intra
// and at the default settings, for every clip of ZELK_SHARED_DIR/media; the
// BD-rates (PSNR-Y) of each curve against libjpeg-turbo and against a stored
// baseline of the encoder; and how close rate control, planned in passes as
// for a file, comes to its targets and to the fixed-scale curve.
//
//   zelk_rd_report [--pictures N] [--threads N] [--preset fast|default|slow]
//                  [--rate-control-only] [--baseline FILE] [--write-baseline FILE]
//                  [CLIP.y4m ...]
//
// The first 60 pictures of each clip by default; the rate control rows run
// over as many, a shorter clip played forwards and back to reach them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "benchmarks/encoder/bd_rate.h"
#include "benchmarks/encoder/clip.h"

#if ZELK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace zelk::bench {
namespace {

// Codes each clip at fixed scales, sets the resulting rate and quality curves against JPEG and
// against stored curves, then checks how near rate control lands to its targets. Work runs as
// self-contained jobs: one encode of one clip at one setting sums its bits and its squared error
// in a ClipError and ends as one Point. RunAll hands the points back in job order, and the callers
// rely on that order to sort them into curves. Rate control comes second within its own report,
// because a denser fixed-scale curve of the same pictures must exist before its targets can be
// chosen.
struct Point {
  int setting = 0;  // scale, JPEG quality, or target in bits per picture
  double bits_per_pixel = 0;
  double psnr[3] = {};  // Y, U, V
};

// The mean squared error is squared_error / samples, set against the 8-bit peak of 255. An error
// of 1 in every sample gives 10 * log10(65025), about 48.13 dB. Identical planes would divide by
// zero, so they count as 99 dB, which keeps the tables and averages finite.
double Psnr(double squared_error, double samples) {
  return squared_error == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / squared_error);
}

// Plane a is tightly packed, its rows `width` bytes apart, while b may have padded rows. The
// clip's plane therefore goes first and the coded one second.
double PlaneError(const uint8_t* a, int width, int height, const uint8_t* b, ptrdiff_t b_stride) {
  double sum = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      // Both samples are promoted to int before the subtraction, so a negative difference does not
      // wrap.
      const int d = a[r * width + c] - b[r * b_stride + c];
      sum += d * d;
    }
  }
  return sum;
}

// Sums squared errors of whole clips, per plane.
struct ClipError {
  // In the order Y, U, V, as in Point::psnr.
  double squared[3] = {};
  // Adds picture i of the clip against its coded planes; U and V share one stride.
  void Add(const Clip& clip, size_t i, const uint8_t* y, const uint8_t* u, const uint8_t* v,
           ptrdiff_t luma_stride, ptrdiff_t chroma_stride) {
    const int w = clip.format.width, h = clip.format.height;
    const int cw = clip.format.chroma_width(), ch = clip.format.chroma_height();
    squared[0] += PlaneError(clip.Y(i), w, h, y, luma_stride);
    squared[1] += PlaneError(clip.U(i), cw, ch, u, chroma_stride);
    squared[2] += PlaneError(clip.V(i), cw, ch, v, chroma_stride);
  }
  // PSNR comes from the error pooled over all pictures, not from a mean of per-picture PSNRs, so
  // one bad picture pulls the figure down more.
  Point Finish(const Clip& clip, size_t pictures, double bits, int setting) const {
    const double n = static_cast<double>(pictures);
    const double luma = static_cast<double>(clip.luma_size()) * n;
    const double chroma = static_cast<double>(clip.chroma_size()) * n;
    // The rate is per luma sample, though the bits include chroma. Sixty pictures of 720x480 have
    // 20,736,000 luma samples, so 10,368,000 bits make 0.5 bits per pixel.
    return {setting, bits / luma, {Psnr(squared[0], luma), Psnr(squared[1], chroma), Psnr(squared[2], chroma)}};
  }
};

// With a bit rate, the clip is planned first: its pictures are all there
// ahead.
RatePlan PlanRate(const Clip& clip, size_t pictures, const EncoderSettings& s) {
  // A bit rate of 0 stands for a fixed scale: the encoder then gets an empty plan and no planning
  // pass runs.
  if (s.bit_rate == 0) return {};
  RatePlanner planner(s);
  // Each pass feeds the planner the same pictures in the same order. At least one pass runs, and
  // the plan is taken only once NextPass asks for no more.
  do {
    for (size_t i = 0; i < pictures; ++i) planner.Add(clip.Picture(i));
  } while (planner.NextPass());
  return planner.Plan();
}

// Owns its encoder and only reads the clip, so several of these can run at once on one clip.
// `setting` does not affect the coding; it is just the label of the resulting point.
Point EncodeZelk(const Clip& clip, size_t pictures, const EncoderSettings& s, int setting) {
  Encoder encoder(s, PlanRate(clip, pictures, s));
  double bits = 0;
  ClipError error;
  for (size_t i = 0; i < pictures; ++i) {
    bits += 8.0 * static_cast<double>(encoder.Encode(clip.Picture(i)).bytes.size());
    // The error is measured on the encoder's own reconstruction, with no decoder run. It has to be
    // read before the next Encode call, while it still belongs to picture i.
    const PictureView r = encoder.reconstruction();
    error.Add(clip, i, r.y, r.u, r.v, r.luma_stride, r.chroma_stride);
  }
  return error.Finish(clip, pictures, bits, setting);
}

#if ZELK_HAVE_TURBOJPEG
// Every picture is coded on its own, and each call has its own pair of handles, so parallel jobs
// share nothing but the clip.
Point EncodeJpeg(const Clip& clip, size_t pictures, int quality) {
  tjhandle compressor = tjInitCompress();
  tjhandle decompressor = tjInitDecompress();
  const int w = clip.format.width, h = clip.format.height, cw = clip.format.chroma_width();
  // A row alignment of 1 leaves no padding: Y, U and V lie back to back with strides w, cw and cw,
  // which the plane offsets below count on.
  std::vector<uint8_t> decoded(tjBufSizeYUV2(w, 1, h, TJSAMP_420));
  const size_t luma = static_cast<size_t>(w) * h;
  double bits = 0;
  ClipError error;
  for (size_t i = 0; i < pictures; ++i) {
    const unsigned char* planes[3] = {clip.Y(i), clip.U(i), clip.V(i)};
    const int strides[3] = {w, cw, cw};
    // Starting from null lets the library allocate the output buffer, which then has to be
    // released with tjFree for each picture.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Compressing from planes keeps colour conversion out of the measured error. The decompression
    // runs only if the compression succeeded.
    if (tjCompressFromYUVPlanes(compressor, planes, w, strides, h, TJSAMP_420, &jpeg, &size,
                                quality, TJFLAG_ACCURATEDCT) != 0 ||
        tjDecompressToYUV2(decompressor, jpeg, size, decoded.data(), w, 1, h, TJFLAG_ACCURATEDCT) != 0) {
      std::fprintf(stderr, "libjpeg-turbo: %s\n", tjGetErrorStr2(compressor));
      // The break skips the release at the end of the loop body, so the buffer is freed here.
      tjFree(jpeg);
      break;
    }
    bits += 8.0 * static_cast<double>(size);
    const uint8_t* u = decoded.data() + luma;
    error.Add(clip, i, decoded.data(), u, u + clip.chroma_size(), w, cw);
    tjFree(jpeg);
  }
  tjDestroy(compressor);
  tjDestroy(decompressor);
  return error.Finish(clip, pictures, bits, quality);
}
#endif

struct Kind {
  StreamKind kind;
  const char* name;
  // In ascending order, finest first: ReportRateControl and EveryScale take the first and last
  // entries as the ends of the range.
  std::vector<int> scales;
};

const Kind kKinds[] = {
    {StreamKind::kA1, "A1", {20, 30, 45, 65, 90, 120}},
    {StreamKind::kA3, "A3", {2, 3, 5, 8, 12, 20}},
    {StreamKind::kA0, "A0", {2, 3, 5, 8, 12, 20}},
};

struct Mode {
  const char* name;
  // 1 makes every picture intra.
  int intra_period;
};

// The order matters: ReportRateControl picks the "default" mode by its index, 1, and by taking the
// modes from there on.
const Mode kModes[] = {{"intra", 1}, {"default", 60}};

// Curves keyed by "kind mode", e.g. "A3 default".
using Curves = std::map<std::string, std::vector<Point>>;

// The baseline file stores this key as two fields separated by a space, and ReadBaseline joins
// them again, so neither name may contain a space.
std::string Key(const Kind& k, const Mode& m) { return std::string(k.name) + " " + m.name; }

// Runs jobs on `threads` threads and returns their results in order.
template <typename Job>
std::vector<Point> RunAll(const std::vector<Job>& jobs, int threads) {
  // Sized up front, so each thread writes only its own element and no lock is needed.
  std::vector<Point> out(jobs.size());
  std::vector<std::future<void>> running;
  // Jobs run in batches: 7 jobs on 4 threads run as 4 and then 3, and a batch waits for its
  // slowest job. `threads` must be at least 1, or the loop would never advance; ParseOptions sees
  // to that.
  for (size_t first = 0; first < jobs.size(); first += static_cast<size_t>(threads)) {
    const size_t last = std::min(jobs.size(), first + static_cast<size_t>(threads));
    for (size_t j = first; j < last; ++j) {
      // j is captured by value because the loop changes it. The references stay valid because the
      // batch is waited for before anything goes out of scope.
      running.push_back(std::async(std::launch::async, [&, j] { out[j] = jobs[j](); }));
    }
    // get() also rethrows an exception thrown by the job.
    for (auto& f : running) f.get();
    running.clear();
  }
  return out;
}

struct Options {
  size_t pictures = 60;
  int threads = 4;
  EncoderPreset preset = EncoderPreset::kDefault;
  bool rate_control_only = false;
  std::string baseline = ZELK_RD_BASELINE;
  std::string write_baseline;
  std::vector<std::string> clips;
};

// Jobs and keys grow in step, so points[i] belongs to keys[i]. With the default kinds and modes
// that makes 3 * 2 * 6 = 36 encodes.
Curves ZelkCurves(const Clip& clip, size_t pictures, const Options& o, std::span<const Kind> kinds = kKinds,
                  std::span<const Mode> modes = kModes) {
  std::vector<std::function<Point()>> jobs;
  std::vector<std::string> keys;
  for (const Kind& k : kinds) {
    for (const Mode& m : modes) {
      for (const int scale : k.scales) {
        EncoderSettings s = SettingsFor(clip, k.kind, scale, m.intra_period);
        s.preset = o.preset;
        s.pictures = static_cast<int64_t>(pictures);
        // The settings and scale are copied since they change with each iteration; the clip can go
        // by reference because RunAll finishes before this function returns.
        jobs.push_back([&clip, pictures, s, scale] { return EncodeZelk(clip, pictures, s, scale); });
        keys.push_back(Key(k, m));
      }
    }
  }
  const std::vector<Point> points = RunAll(jobs, o.threads);
  Curves curves;
  // Appending in job order keeps each curve in the order of its scales, which ReportRateControl
  // needs when it reads the front and back.
  for (size_t i = 0; i < points.size(); ++i) curves[keys[i]].push_back(points[i]);
  return curves;
}

std::vector<Point> JpegCurve([[maybe_unused]] const Clip& clip, [[maybe_unused]] size_t pictures,
                             [[maybe_unused]] int threads) {
#if ZELK_HAVE_TURBOJPEG
  std::vector<std::function<Point()>> jobs;
  for (const int q : {30, 50, 70, 85, 92, 97}) {
    jobs.push_back([&clip, pictures, q] { return EncodeJpeg(clip, pictures, q); });
  }
  return RunAll(jobs, threads);
#else
  // An empty curve prints no rows and makes ReportClip show "skipped" in place of a BD-rate.
  return {};
#endif
}

void PrintCurve(const std::string& label, const char* setting, const std::vector<Point>& curve) {
  for (const Point& p : curve) {
    std::printf("  %-22s %-9s %4d %10.4f %8.2f %8.2f %8.2f\n", label.c_str(), setting, p.setting,
                p.bits_per_pixel, p.psnr[0], p.psnr[1], p.psnr[2]);
  }
}

RdCurve LumaCurve(const std::vector<Point>& points) {
  RdCurve c;
  for (const Point& p : points) c.push_back({p.bits_per_pixel, p.psnr[0]});
  return c;
}

// Takes the tested curve first, whereas BdRate takes the anchor first. A negative result means
// that the tested curve needs fewer bits for the same PSNR-Y: -0.125 prints as "-12.5 %".
std::string BdText(const std::vector<Point>& test, const std::vector<Point>& anchor) {
  if (test.empty() || anchor.empty()) return "-";
  const std::optional<double> bd = BdRate(LumaCurve(anchor), LumaCurve(test));
  if (!bd) return "no overlap";
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f %%", 100 * *bd);
  return text;
}

// Baseline file: "clip kind mode scale bits/pixel psnr-y psnr-u psnr-v" per
// line, '#' starts a comment.
using Baseline = std::map<std::string, Curves>;

// A file that cannot be opened ends the loop at once and yields an empty map, which main reports
// as having no baseline.
Baseline ReadBaseline(const std::string& path) {
  Baseline b;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string clip, kind, mode;
    Point p;
    // A line with missing or unreadable fields is left out without a message.
    if (fields >> clip >> kind >> mode >> p.setting >> p.bits_per_pixel >> p.psnr[0] >> p.psnr[1] >> p.psnr[2]) {
      b[clip][kind + " " + mode].push_back(p);
    }
  }
  return b;
}

void AppendBaseline(std::FILE* f, const std::string& clip, const Curves& curves) {
  for (const auto& [key, points] : curves) {
    for (const Point& p : points) {
      // The key already holds "kind mode", so one %s writes both fields that ReadBaseline reads.
      std::fprintf(f, "%s %s %d %.6f %.4f %.4f %.4f\n", clip.c_str(), key.c_str(), p.setting,
                   p.bits_per_pixel, p.psnr[0], p.psnr[1], p.psnr[2]);
    }
  }
}

// PSNR-Y of the fixed-scale curve at `bits_per_pixel`, linear in log rate
// between neighbouring points; NaN outside the curve.
double CurvePsnrAt(const std::vector<Point>& curve, double bits_per_pixel) {
  // Works on a sorted copy, because curves arrive ordered by scale rather than by rate.
  std::vector<Point> sorted = curve;
  std::sort(sorted.begin(), sorted.end(),
            [](const Point& a, const Point& b) { return a.bits_per_pixel < b.bits_per_pixel; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    const Point& a = sorted[i - 1];
    const Point& b = sorted[i];
    // Both ends are inclusive, so a rate exactly on the first or last point still gets a value.
    if (bits_per_pixel < a.bits_per_pixel || bits_per_pixel > b.bits_per_pixel) continue;
    // Between 0.1 bits per pixel at 30 dB and 0.4 at 36 dB, a rate of 0.2 gives t = log 2 / log 4
    // = 0.5 and so 33 dB.
    const double t = std::log(bits_per_pixel / a.bits_per_pixel) / std::log(b.bits_per_pixel / a.bits_per_pixel);
    return a.psnr[0] + t * (b.psnr[0] - a.psnr[0]);
  }
  return NAN;
}

// The clip's first `pictures` pictures, played forwards and back until
// there are that many when the clip is shorter.
Clip FirstPictures(const Clip& clip, size_t pictures) {
  // Copying the clip carries its format over; only the frames are replaced.
  Clip out = clip;
  out.frames.clear();
  // Must not be 0, since it divides below; ReportClip turns away clips without frames first.
  const size_t n = clip.frames.size();
  for (size_t i = 0; out.frames.size() < pictures; ++i) {
    const size_t lap = i / n, at = i % n;
    // Odd laps run backwards, so the picture at each turn appears twice in a row: 3 frames
    // stretched to 8 play as 0 1 2 2 1 0 0 1.
    out.frames.push_back(clip.frames[lap % 2 == 0 ? at : n - 1 - at]);
  }
  return out;
}

// The kinds with every quantiser, or every fifth quality scale, of their
// range.
std::vector<Kind> EveryScale() {
  std::vector<Kind> kinds(std::begin(kKinds), std::end(kKinds));
  for (Kind& k : kinds) {
    // Both ends are read before the list is cleared. A1 gets 20, 25 ... 120, which is 21 scales,
    // and the other two kinds get 2 to 20, which is 19 each.
    const int first = k.scales.front(), last = k.scales.back(), step = k.kind == StreamKind::kA1 ? 5 : 1;
    k.scales.clear();
    for (int scale = first; scale <= last; scale += step) k.scales.push_back(scale);
  }
  return kinds;
}

// Rate control over `pictures` pictures at targets spread over what the
// kind's fixed scales cost on them: the rate reached against the target,
// and PSNR-Y against the fixed-scale curve of the same pictures and preset
// at the rate reached. That curve takes many more scales than the table,
// since it bends between the table's six (where intra pictures reach the
// finest scale, for one).
void ReportRateControl(const Clip& clip, size_t pictures, const Options& o) {
  const Clip played = FirstPictures(clip, pictures);
  std::printf("\n  rate control at default settings over %zu pictures%s: target and reached\n"
              "  bits/pixel, PSNR-Y and its distance to the fixed-scale curve there\n",
              pictures, pictures > clip.frames.size() ? " (the clip forwards and back)" : "");
  // Coded from the same stretched clip that the rate control jobs use, and in the "default" mode
  // only, so that the two differ just in how the scale is chosen.
  const Curves curves = ZelkCurves(played, pictures, o, EveryScale(), std::span<const Mode>(kModes).subspan(1));
  const double pixels = static_cast<double>(clip.luma_size());
  std::vector<std::function<Point()>> jobs;
  std::vector<std::pair<const Kind*, double>> targets;
  for (const Kind& k : kKinds) {
    const std::vector<Point>& fixed = curves.at(Key(k, kModes[1]));
    // The last scale is the coarsest and so the cheapest, which makes the back of the curve its
    // low end.
    const double low = fixed.back().bits_per_pixel, high = fixed.front().bits_per_pixel;
    for (const double share : {0.1, 0.3, 0.5, 0.7, 0.9}) {
      // Spaces the targets evenly in log rate: from 0.1 to 1.6 bits per pixel, a share of 0.5
      // gives 0.1 * 16^0.5 = 0.4. Shares between 0.1 and 0.9 keep the targets away from the ends
      // of the curve, where a small miss would leave nothing to compare with.
      const double bpp = low * std::pow(high / low, share);
      EncoderSettings s = SettingsFor(clip, k.kind, 0, kModes[1].intra_period);
      s.preset = o.preset;
      s.pictures = static_cast<int64_t>(pictures);
      // At one picture per second, bits per second equal bits per picture, so 0.5 bits per pixel
      // at 720x480 becomes a bit rate of 172,800.
      s.frame_rate = 1;
      s.bit_rate = bpp * pixels;
      jobs.push_back([&played, pictures, s] { return EncodeZelk(played, pictures, s, 0); });
      // Kept in step with the jobs, so targets[i] describes reached[i]. The pointer refers to an
      // element of the constant kKinds and stays valid.
      targets.emplace_back(&k, bpp);
    }
  }
  const std::vector<Point> reached = RunAll(jobs, o.threads);
  double worst_rate = 0, worst_psnr = 0;
  for (size_t i = 0; i < reached.size(); ++i) {
    const auto& [k, target] = targets[i];
    const Point& p = reached[i];
    const double error = p.bits_per_pixel / target - 1;
    // Compared at the rate reached rather than at the target, so a missed rate does not count as a
    // quality loss as well. A positive gap lies above the curve.
    const double gap = p.psnr[0] - CurvePsnrAt(curves.at(Key(*k, kModes[1])), p.bits_per_pixel);
    std::printf("  %-4s target %8.4f reached %8.4f (%+5.1f %%)  PSNR-Y %6.2f  (%+5.2f dB)\n", k->name,
                target, p.bits_per_pixel, 100 * error, p.psnr[0], gap);
    worst_rate = std::max(worst_rate, std::fabs(error));
    // The gap is NaN when the rate reached falls outside the curve, and such a row is left out.
    // Starting from 0, the worst value stays 0 if no point lies below the curve.
    if (std::isfinite(gap)) worst_psnr = std::min(worst_psnr, gap);
  }
  std::printf("  worst rate error %.1f %%, worst distance to the fixed-scale curve %+.2f dB\n",
              100 * worst_rate, worst_psnr);
}

void ReportClip(const std::string& path, const Options& o, const Baseline& baseline, std::FILE* write) {
  // The bare file name is the clip's key in the baseline, so a clip still matches when it is read
  // from another directory.
  const std::string name = std::filesystem::path(path).filename().string();
  const Clip clip = LoadClipFile(path);
  if (clip.frames.empty()) {
    std::fprintf(stderr, "%s: cannot read\n", path.c_str());
    return;
  }
  const size_t pictures = std::min(o.pictures, clip.frames.size());
  std::printf("\n%s: first %zu of %zu pictures, %dx%d\n", name.c_str(), pictures, clip.frames.size(),
              clip.format.width, clip.format.height);
  if (o.rate_control_only) {
    // Passes the count asked for, not the one capped to the clip's length, so that a short clip is
    // stretched.
    ReportRateControl(clip, o.pictures, o);
    return;
  }
  std::printf("  %-22s %-9s %4s %10s %8s %8s %8s\n", "codec", "setting", "", "bits/pixel", "PSNR-Y",
              "PSNR-U", "PSNR-V");
  const Curves curves = ZelkCurves(clip, pictures, o);
  for (const Kind& k : kKinds) {
    for (const Mode& m : kModes) {
      PrintCurve("zelk " + Key(k, m), k.kind == StreamKind::kA1 ? "quality" : "quantiser", curves.at(Key(k, m)));
    }
  }
  const std::vector<Point> jpeg = JpegCurve(clip, pictures, o.threads);
  PrintCurve("libjpeg-turbo 4:2:0", "quality", jpeg);

  const auto stored = baseline.find(name);
  std::printf("\n  BD-rate (PSNR-Y)        against libjpeg-turbo   against the baseline\n");
  for (const Kind& k : kKinds) {
    for (const Mode& m : kModes) {
      const std::vector<Point>& c = curves.at(Key(k, m));
      const std::string vs_jpeg = jpeg.empty() ? "skipped" : BdText(c, jpeg);
      std::string vs_base = "no baseline";
      // The baseline may know the clip but not this kind and mode, so both are checked before
      // at(), which throws on a missing key.
      if (stored != baseline.end() && stored->second.count(Key(k, m))) {
        vs_base = BdText(c, stored->second.at(Key(k, m)));
      }
      std::printf("  zelk %-18s %22s %22s\n", Key(k, m).c_str(), vs_jpeg.c_str(), vs_base.c_str());
    }
  }
  ReportRateControl(clip, o.pictures, o);
  // Stores only the fixed-scale curves; rate control points never enter the baseline.
  if (write) AppendBaseline(write, name, curves);
}

// Clips of ZELK_SHARED_DIR/media, the surveillance clip first.
std::vector<std::string> MediaClips() {
  std::vector<std::string> clips;
  const std::filesystem::path dir = std::filesystem::path(ZELK_SHARED_DIR) / "media";
  std::error_code error;
  // With an error_code, a missing directory gives an empty range rather than an exception, and
  // main then reports that there are no clips.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".y4m") clips.push_back(entry.path().string());
  }
  std::sort(clips.begin(), clips.end(), [](const std::string& a, const std::string& b) {
    const bool wa = a.find("walkway") != std::string::npos, wb = b.find("walkway") != std::string::npos;
    // If just one path contains "walkway" it goes first; otherwise the paths sort alphabetically.
    // The sort is needed because directory iteration has no specified order.
    return wa != wb ? wa : a < b;
  });
  return clips;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value matches none of the branches that need one. As it starts with
    // '-', it is not taken for a clip either and ends at the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--pictures" && has_value) {
      o.pictures = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--threads" && has_value) {
      // atoi gives 0 for text that is not a number, which the lower bound turns into one thread.
      o.threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--preset" && has_value) {
      const std::string p = argv[++i];
      if (p != "fast" && p != "default" && p != "slow") return false;
      o.preset = p == "fast" ? EncoderPreset::kFast : p == "slow" ? EncoderPreset::kSlow : EncoderPreset::kDefault;
    } else if (arg == "--rate-control-only") {
      o.rate_control_only = true;
    } else if (arg == "--baseline" && has_value) {
      o.baseline = argv[++i];
    } else if (arg == "--write-baseline" && has_value) {
      o.write_baseline = argv[++i];
    } else if (!arg.empty() && arg[0] != '-') {
      o.clips.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: zelk_rd_report [--pictures N] [--threads N] [--preset fast|default|slow]\n"
                   "                      [--rate-control-only] [--baseline FILE] [--write-baseline FILE]\n"
                   "                      [CLIP.y4m ...]\n");
      return false;
    }
  }
  // The media directory is searched only when the command line names no clip.
  if (o.clips.empty()) o.clips = MediaClips();
  return true;
}

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  using namespace zelk::bench;
  Options o;
  if (!ParseOptions(argc, argv, o)) return 2;
  if (o.clips.empty()) {
    std::fprintf(stderr, "no clips: none given and none in %s/media (set ZELK_SHARED_DIR)\n", ZELK_SHARED_DIR);
    return 1;
  }
#if !ZELK_HAVE_TURBOJPEG
  std::printf("libjpeg-turbo not found at build time: its curves and BD-rates are skipped\n");
#endif
  // Read before the output file is opened: opening with "w" empties the file, and both options may
  // name the same one.
  const Baseline baseline = ReadBaseline(o.baseline);
  if (baseline.empty()) std::printf("no baseline in %s: BD-rates against it are skipped\n", o.baseline.c_str());
  std::FILE* write = nullptr;
  if (!o.write_baseline.empty()) {
    // Opened before any encoding, so that a path that cannot be written stops the run at once and
    // not after the long work.
    write = std::fopen(o.write_baseline.c_str(), "w");
    if (!write) {
      std::fprintf(stderr, "cannot write %s\n", o.write_baseline.c_str());
      return 1;
    }
    // The leading '#' makes ReadBaseline skip this line.
    std::fprintf(write, "# clip kind mode scale bits/pixel psnr-y psnr-u psnr-v, first %zu pictures\n", o.pictures);
  }
  for (const std::string& clip : o.clips) ReportClip(clip, o, baseline, write);
  if (write) std::fclose(write);
  return 0;
}
