"""Files per second of `python3 -m zelk.archive convert` against a plain
loop of `zelk decode` over the same files, for 1, 2, 4 and all workers, in
one run.

    PYTHONPATH=build/python python3 python/benchmarks/archive_benchmark.py \
        --program build/tools/zelk [--clip ../shared/media/walkway-720x480.y4m] [--files 32]

The files are made here: `zelk encode` of the clip (or of a synthetic clip),
one stream file per 'hour'. Each worker count runs on a fresh local cluster
that is started before the clock starts, as a long-running cluster would be;
each is run with and without the fsync of every output (`zelk decode` does
not sync its output).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import distributed

import zelk.archive as archive


def make_files(program, clip, folder, count, pictures):
    first = folder / "hour00.zelk"
    if clip:
        subprocess.run([program, "encode", clip, "-o", str(first), "-n", str(pictures), "-Q"], check=True)
    else:
        import numpy as np
        import zelk

        rng = np.random.default_rng(1)
        ys, xs = np.mgrid[0:480, 0:720]
        frames = [((xs + ys + 3 * t + rng.integers(0, 6, (480, 720))) % 256).astype(np.uint8) for t in range(pictures)]
        chroma = np.full((240, 360), 128, np.uint8)
        zelk.encode([(y, chroma, chroma) for y in frames], first)
    for i in range(1, count):
        shutil.copyfile(first, folder / f"hour{i:02d}.zelk")
    return sorted(folder.glob("*.zelk"))


def plain_loop(program, files, out):
    out.mkdir()
    start = time.perf_counter()
    for f in files:
        subprocess.run([program, "decode", str(f), "-o", str(out / (f.stem + ".y4m")), "--threads", "1"],
                       check=True, capture_output=True)
    return time.perf_counter() - start


def archive_run(workers, folder, out, sync):
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    with distributed.Client(cluster) as client:
        start = time.perf_counter()
        summary = archive.convert([str(folder)], str(out), "y4m", client=client, sync=sync)
        seconds = time.perf_counter() - start
    cluster.close()
    assert summary.exit_status == archive.EXIT_CLEAN, summary.describe()
    shutil.rmtree(out)  # each run writes into an emptied page cache, as the loop did
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--clip")
    parser.add_argument("--files", type=int, default=32)
    parser.add_argument("--pictures", type=int, default=60)
    args = parser.parse_args()
    cores = os.cpu_count() or 1
    counts = sorted({1, 2, 4, cores})
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        (scratch / "src").mkdir()
        files = make_files(args.program, args.clip, scratch / "src", args.files, args.pictures)
        size = sum(f.stat().st_size for f in files)
        print(f"{len(files)} files of {args.pictures} pictures, {size / 1e6:.1f} MB in all; {cores} cores")
        base = plain_loop(args.program, files, scratch / "loop")
        shutil.rmtree(scratch / "loop")
        print(f"{'zelk decode loop':>34}: {len(files) / base:7.2f} files/s  (1.00x)")
        for sync in (True, False):
            for workers in counts:
                seconds = archive_run(workers, scratch / "src", scratch / f"out{workers}{sync}", sync)
                name = f"{workers} workers{'' if sync else ', no sync'}"
                print(f"{'zelk.archive, ' + name:>34}: {len(files) / seconds:7.2f} files/s  ({base / seconds:.2f}x)")


if __name__ == "__main__":
    main()
