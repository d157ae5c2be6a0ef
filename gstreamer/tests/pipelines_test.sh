#!/usr/bin/env bash
# Real gst-launch-1.0 pipelines over the plugin in the build tree.
#   pipelines_test.sh CASE ZELK_PROGRAM README WORK_DIR
# ZELK_PROGRAM may be empty (a build without the zelk program).
# CASE: inspect | tool-equality | mp4 | damaged | typefind | readme. Exit status 77
# (ctest's skip) when a program or element the case needs is missing.
set -euo pipefail
case_name=$1 zelk=$2 readme=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work"

# ZELK_GST_PRELOAD: libraries the GStreamer programs need preloaded (the
# sanitizer runtimes in a sanitised build); no other program gets them.
for program in gst-launch-1.0 gst-inspect-1.0 gst-typefind-1.0 gst-play-1.0 gst-discoverer-1.0; do
  eval "$program() { LD_PRELOAD=\"\${ZELK_GST_PRELOAD:-}\" command $program \"\$@\"; }"
done

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
need_element() { gst-inspect-1.0 --exists "$1" || skip "GStreamer element $1 is not installed"; }
need_program() { command -v "$1" >/dev/null || skip "$1 is not installed"; }
need_zelk() { [ -n "$zelk" ] || skip "the zelk program is not built"; }
launch() { gst-launch-1.0 -q "$@"; }

# A stream of 50 pictures of 176x144 at 25 pictures/s, an intra picture
# every 10, from videotestsrc.
make_clip() {
  launch videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=176,height=144,framerate=25/1 \
    ! zelkenc intra-period=10 ! filesink location="$1"
}

# "total: N pictures (D decoded, C concealed), ..." of `zelk info`.
info_total() { "$zelk" info "$1" | sed -n 's/^total: \([0-9]*\) pictures (\([0-9]*\) decoded, \([0-9]*\) concealed.*/\1 \3/p'; }

case $case_name in
inspect)
  # Listing the plugin and each element loads it; nothing may warn.
  for what in zelk zelkparse zelkdec zelkenc; do
    GST_DEBUG='*:WARNING' gst-inspect-1.0 "$what" >out.txt 2>err.txt || fail "gst-inspect-1.0 $what failed"
    if grep -i zelk err.txt; then fail "gst-inspect-1.0 $what warned"; fi
  done
  gst-inspect-1.0 zelk >out.txt
  for element in zelkparse zelkdec zelkenc video/x-zelk; do
    grep -q "$element" out.txt || fail "gst-inspect-1.0 zelk does not list $element"
  done
  grep -q 'License *Proprietary' out.txt || fail "no license"
  ;;
tool-equality)
  # The element's pictures are the zelk program's, to the byte, on one
  # thread and on four.
  need_zelk
  need_element y4menc
  launch videotestsrc num-buffers=50 pattern=smpte ! video/x-raw,width=176,height=144,framerate=25/1 \
    ! zelkenc intra-period=12 ! tee name=t \
    t. ! queue ! filesink location=clip.zelk \
    t. ! queue ! zelkparse ! zelkdec ! video/x-raw,format=I420 ! y4menc ! filesink location=gst1.y4m \
    t. ! queue ! zelkparse ! zelkdec threads=4 ! video/x-raw,format=I420 ! y4menc ! filesink location=gst4.y4m
  "$zelk" decode clip.zelk -o tool.y4m
  [ "$(grep -c FRAME tool.y4m)" -ge 50 ] || fail "too few pictures"
  # Past the stream header they hold "FRAME" lines and the same planes.
  for threads in 1 4; do
    cmp <(tail -n +2 gst$threads.y4m) <(tail -n +2 tool.y4m) || fail "zelkdec threads=$threads and zelk decode differ"
  done
  ;;
mp4)
  need_element x264enc
  need_element mp4mux
  need_program ffprobe
  make_clip clip.zelk
  launch filesrc location=clip.zelk ! decodebin ! videoconvert ! x264enc ! mp4mux ! filesink location=clip.mp4
  probe() { ffprobe -v error -select_streams v:0 -count_frames -show_entries "stream=$1" \
    -of default=noprint_wrappers=1:nokey=1 clip.mp4; }
  frames=$(probe nb_read_frames) duration=$(probe duration)
  [ "$frames" = 50 ] || fail "clip.mp4 has $frames pictures, not 50"
  awk -v d="$duration" 'BEGIN { exit !(d > 1.99 && d < 2.01) }' || fail "clip.mp4 lasts $duration s, not 2"
  ;;
damaged)
  # Overwritten bytes in three pictures: the stream plays to its end with
  # one picture per picture the zelk program counts, as many of them
  # flagged as it conceals, on one thread and on four.
  need_zelk
  make_clip clip.zelk
  for at in 4000 21000 40000; do
    printf '\377\377\377\377\377\377\377\377' | dd of=clip.zelk bs=1 seek=$at conv=notrunc status=none
  done
  read -r pictures concealed < <(info_total clip.zelk)
  [ "$concealed" -gt 0 ] || fail "the damage concealed nothing"
  for threads in 1 4; do
    gst-launch-1.0 -v filesrc location=clip.zelk ! zelkparse ! zelkdec threads=$threads ! fakesink silent=false \
      >log.txt 2>&1 || { cat log.txt; fail "the damaged stream did not play to its end"; }
    [ "$(grep -c 'last-message = chain' log.txt)" = "$pictures" ] || fail "not $pictures pictures"
    [ "$(grep 'last-message = chain' log.txt | grep -c corrupted)" = "$concealed" ] \
      || fail "not $concealed pictures flagged corrupted with $threads threads"
  done
  # The pictures themselves, concealing ones included, are the zelk
  # program's (which exits with 3 for a damaged stream).
  if gst-inspect-1.0 --exists y4menc; then
    launch filesrc location=clip.zelk ! zelkparse ! zelkdec threads=4 ! video/x-raw,format=I420 ! y4menc \
      ! filesink location=gst.y4m
    status=0
    "$zelk" decode clip.zelk -o tool.y4m 2>/dev/null || status=$?
    [ "$status" = 3 ] || fail "zelk decode exited with $status, not 3"
    cmp <(tail -n +2 gst.y4m) <(tail -n +2 tool.y4m) || fail "zelkdec and zelk decode differ on the damaged stream"
  fi
  ;;
typefind)
  # No element named and no file extension: the typefinder recognises the
  # stream, uridecodebin plays all of it, and gst-discoverer-1.0 (when
  # installed) finds its exact duration.
  make_clip clip.bin
  gst-typefind-1.0 clip.bin | grep -q 'video/x-zelk' || fail "gst-typefind-1.0 does not see a zelk stream"
  gst-launch-1.0 -v uridecodebin uri="file://$PWD/clip.bin" ! fakesink silent=false >log.txt 2>&1 \
    || { cat log.txt; fail "uridecodebin failed"; }
  [ "$(grep -c 'last-message = chain' log.txt)" = 50 ] || fail "uridecodebin gave not 50 pictures"
  if type -P gst-discoverer-1.0 >/dev/null; then
    gst-discoverer-1.0 clip.bin >log.txt 2>&1 || { cat log.txt; fail "gst-discoverer-1.0 failed"; }
    grep -q 'video/x-zelk' log.txt && grep -q 'Duration: 0:00:02.000000000' log.txt \
      || { cat log.txt; fail "gst-discoverer-1.0 does not find a 2-second zelk stream"; }
  fi
  ;;
readme)
  # The README's GStreamer pipelines, with a fake sink for the display and
  # a test source for the camera.
  make_clip clip.zelk
  sed -n '/^## GStreamer plugin/,/^## /p' "$readme" | grep -E '^(gst-launch-1.0|gst-play-1.0|gst-discoverer-1.0) ' >pipelines.txt
  [ -s pipelines.txt ] || fail "no pipelines in the README's GStreamer section"
  ran=0
  while read -r line; do
    line=${line//autovideosink/fakesink}
    line=${line//v4l2src/videotestsrc num-buffers=50}
    program=${line%% *}
    if ! type -P "$program" >/dev/null; then echo "not run ($program missing): $line"; continue; fi
    if [ "$program" = gst-play-1.0 ]; then line="gst-play-1.0 --videosink=fakesink --audiosink=fakesink ${line#gst-play-1.0 }"; fi
    missing=$(for e in x264enc mp4mux; do
      if grep -qw "$e" <<<"$line" && ! gst-inspect-1.0 --exists "$e"; then echo "$e"; fi
    done)
    if [ -n "$missing" ]; then echo "not run ($missing missing): $line"; continue; fi
    echo "running: $line"
    eval "$line" </dev/null >log.txt 2>&1 || { cat log.txt; fail "$line"; }
    ran=$((ran + 1))
  done <pipelines.txt
  [ "$ran" -gt 0 ] || skip "no README pipeline could run here"
  if [ -e camera.zelk ] && [ -n "$zelk" ]; then
    [ "$(info_total camera.zelk | cut -d' ' -f1)" = 50 ] || fail "camera.zelk lacks pictures"
  fi
  ;;
*) fail "unknown case $case_name" ;;
esac
echo "passed: $case_name"
