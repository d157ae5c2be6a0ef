#!/usr/bin/env python3
"""Pictures per second of `for frame in zelk.open(...): frame.bgr()` against
the C++ stream reader decoding the same stream file to BGR, in one run.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/bgr_iteration.py --build build

The clip (by default walkway-720x480.y4m of the shared media folder) is
encoded with `zelk encode` at its defaults. Python passes alternate with C++
passes (zelk_python_benchmark_reference, timed inside its own process, after
a first pass there), so
that both sides of each pair run under the same load; the figures are
medians, the overhead the median of the pairs' ratios.
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import zelk


def python_pass(data, copy):
    start = time.perf_counter()
    pictures = 0
    for frame in zelk.open(data):
        frame.bgr(copy=copy)
        pictures += 1
    return pictures, time.perf_counter() - start


def cpp_pass(reference, path):
    # Two passes, the second timed: its allocations are warm, as the
    # Python process's are.
    out = subprocess.run([reference, str(path), "2"], check=True, capture_output=True, text=True)
    pictures, seconds = out.stdout.splitlines()[-1].split()
    return int(pictures), float(seconds)


def main():
    shared = pathlib.Path(os.environ.get("ZELK_SHARED_DIR", "../shared"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--clip", default=str(shared / "media" / "walkway-720x480.y4m"))
    parser.add_argument("--passes", type=int, default=15)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    program = build / "tools" / "zelk"
    reference = build / "python" / "zelk_python_benchmark_reference"
    for path in (program, reference, pathlib.Path(args.clip)):
        if not path.exists():
            sys.exit(f"{path} is missing (build the project; ZELK_SHARED_DIR names the media folder)")

    with tempfile.TemporaryDirectory() as folder:
        stream = pathlib.Path(folder) / "clip.zelk"
        subprocess.run([program, "encode", args.clip, "-o", stream, "-Q"], check=True)
        data = stream.read_bytes()
        summary = zelk.open(data)
        print(f"{pathlib.Path(args.clip).name}: {len(summary)} pictures of {summary.width}x{summary.height}, "
              f"kind {summary.kind}, {len(data)} bytes; load average {os.getloadavg()[0]:.2f}")
        python_pass(data, False), cpp_pass(reference, stream)  # warm caches and the page cache
        rates = {"cpp": [], "view": [], "copy": []}
        ratios = {"view": [], "copy": []}
        for _ in range(args.passes):
            n, cpp = cpp_pass(reference, stream)
            rates["cpp"].append(n / cpp)
            for kind in ("view", "copy"):
                n, seconds = python_pass(data, kind == "copy")
                rates[kind].append(n / seconds)
                ratios[kind].append(seconds / cpp)

    print(f"{'':38}{'pictures/s':>12}{'against C++':>14}")
    print(f"{'C++ StreamReader to BGR':38}{statistics.median(rates['cpp']):12.0f}")
    for kind, label in (("view", "Python frame.bgr()"), ("copy", "Python frame.bgr(copy=True)")):
        overhead = (statistics.median(ratios[kind]) - 1) * 100
        print(f"{label:38}{statistics.median(rates[kind]):12.0f}{overhead:+13.1f}%")
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
