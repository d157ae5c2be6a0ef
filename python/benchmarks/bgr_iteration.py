#!/usr/bin/env python3
"""Pictures per second of `for frame in zelk.open(...): frame.bgr()` against
the C++ stream reader decoding the same stream file to BGR, in one run.

    PYTHONPATH=build/python /usr/bin/python3 python/benchmarks/bgr_iteration.py --build build

The clip (by default walkway-720x480.y4m of the shared media folder) is
encoded with `zelk encode` at its defaults, four times over. Python passes
alternate with C++ passes (libzelk_python_benchmark_reference.so, loaded
with ctypes into the same process and reading the same bytes), so that both
sides of each pair run under the same load and caches; the figures are
medians, the overhead the median of the pairs' ratios.
"""

import argparse
import ctypes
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


def cpp_pass(reference, data):
    pictures = ctypes.c_size_t()
    seconds = reference.zelk_reference_pass(data, len(data), ctypes.byref(pictures))
    return pictures.value, seconds


def main():
    shared = pathlib.Path(os.environ.get("ZELK_SHARED_DIR", "../shared"))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--clip", default=str(shared / "media" / "walkway-720x480.y4m"))
    parser.add_argument("--passes", type=int, default=15)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    program = build / "tools" / "zelk"
    reference = build / "python" / "libzelk_python_benchmark_reference.so"
    for path in (program, reference, pathlib.Path(args.clip)):
        if not path.exists():
            sys.exit(f"{path} is missing (build the project; ZELK_SHARED_DIR names the media folder)")

    with tempfile.TemporaryDirectory() as folder:
        stream = pathlib.Path(folder) / "clip.zelk"
        subprocess.run([program, "encode", args.clip, "-o", stream, "-Q"], check=True)
        # Four copies back to back (each starts with an intra picture), so
        # that a pass is long beside opening the stream.
        data = stream.read_bytes() * 4
        cpp = ctypes.CDLL(str(reference))
        cpp.zelk_reference_pass.restype = ctypes.c_double
        cpp.zelk_reference_pass.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        summary = zelk.open(data)
        print(f"{pathlib.Path(args.clip).name}: {len(summary)} pictures of {summary.width}x{summary.height}, "
              f"kind {summary.kind}, {len(data)} bytes; load average {os.getloadavg()[0]:.2f}")
        python_pass(data, False), cpp_pass(cpp, data)  # warm caches and allocations
        rates = {"cpp": [], "view": [], "copy": []}
        ratios = {"view": [], "copy": []}
        for _ in range(args.passes):
            n, cpp_seconds = cpp_pass(cpp, data)
            rates["cpp"].append(n / cpp_seconds)
            for kind in ("view", "copy"):
                n, seconds = python_pass(data, kind == "copy")
                rates[kind].append(n / seconds)
                ratios[kind].append(seconds / cpp_seconds)

    print(f"{'':38}{'pictures/s':>12}{'against C++':>14}")
    print(f"{'C++ StreamReader to BGR':38}{statistics.median(rates['cpp']):12.0f}")
    for kind, label in (("view", "Python frame.bgr()"), ("copy", "Python frame.bgr(copy=True)")):
        overhead = (statistics.median(ratios[kind]) - 1) * 100
        print(f"{label:38}{statistics.median(rates[kind]):12.0f}{overhead:+13.1f}%")
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
