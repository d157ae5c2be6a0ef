"""Converting whole archives of stream files on a Dask cluster.

``convert(sources, out_dir, to="y4m")`` turns every stream file found under
``sources`` into one output under ``out_dir`` (its path relative to the
source folder kept), on a local cluster of worker processes or on an
existing Dask scheduler. Each output is written under a temporary name and
renamed when complete; a manifest (``zelk-archive.jsonl`` in ``out_dir``)
gets one line per input as it finishes, so a second run converts only what
is missing or changed and a run that was stopped goes on where it ended.

The command line is ``python3 -m zelk.archive convert SRC... -O DIR``.
"""

from __future__ import annotations

import dataclasses
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Iterable, Sequence

MANIFEST_NAME = "zelk-archive.jsonl"
FORMATS = ("y4m", "png", "npz", "mp4")
# Exit statuses, as `zelk decode` gives them for one file.
EXIT_CLEAN, EXIT_CONCEALED, EXIT_FAILED = 0, 3, 4
# Prefix of the temporary files outputs are written under.
PART_PREFIX = ".zelk-part-"
DEFAULT_MP4_OPTIONS = ("-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p")


@dataclasses.dataclass(frozen=True)
class Job:
    """One input file and where its output goes."""

    source: str  # absolute path of the stream file
    relative: str  # its path under the source folder it was found in
    output: str  # absolute path of the output (a folder for png)
    size: int
    to: str
    deblock: bool
    rate: tuple[int, int]
    mp4_options: tuple[str, ...]
    ffmpeg: str
    known_sha256: str | None  # the manifest's digest of an earlier settled run
    sync: bool = True  # outputs reach the disk (fsync) before they are renamed


@dataclasses.dataclass
class Summary:
    """Counts of a run, by status."""

    converted: int = 0
    concealed: int = 0
    failed: int = 0
    unchanged: int = 0
    failed_before: int = 0  # unchanged inputs an earlier run recorded as failed
    concealed_before: int = 0  # ... or as converted with concealment
    pictures: int = 0
    bytes: int = 0
    records: list = dataclasses.field(default_factory=list)

    @property
    def exit_status(self) -> int:
        if self.failed or self.failed_before:
            return EXIT_FAILED
        return EXIT_CONCEALED if self.concealed or self.concealed_before else EXIT_CLEAN

    def add(self, record: dict, previous: dict | None = None) -> None:
        """Counts a finished input; an unchanged one by the status its
        earlier run recorded, so a run reports the whole archive's state."""
        self.records.append(record)
        status = record["status"]
        if status == "unchanged":
            self.unchanged += 1
            status = (previous or {}).get("status", "converted")
            if status == "failed":
                self.failed_before += 1
            elif status == "concealed":
                self.concealed_before += 1
            return
        if status == "failed":
            self.failed += 1
        elif status == "concealed":
            self.concealed += 1
        else:
            self.converted += 1
        self.pictures += record.get("decoded", 0) + record.get("concealed", 0)
        self.bytes += record.get("size", 0)

    def describe(self) -> str:
        return (
            f"{self.converted} converted, {self.concealed} concealed, {self.failed} failed, "
            f"{self.unchanged} unchanged; {self.pictures} pictures, {self.bytes} bytes"
            + (f" ({self.failed_before} unchanged files failed before)" if self.failed_before else "")
        )


def parse_rate(text: str | None) -> tuple[int, int]:
    """A frame rate as 'N', 'N/D' or a decimal ('29.97' is 30000/1001)."""
    if text is None:
        return (25, 1)
    names = {"ntsc": (30000, 1001), "pal": (25, 1), "film": (24000, 1001)}
    if text in names:
        return names[text]
    if "/" in text:
        num, den = text.split("/", 1)
        rate = (int(num), int(den))
    elif "." in text:
        value = float(text)
        for den in (1001, 1):
            num = round(value * den / (1000 if den == 1001 else 1)) * (1000 if den == 1001 else 1)
            if num > 0 and abs(num / den - value) < 0.005:
                return (num, den)
        from fractions import Fraction

        frac = Fraction(text).limit_denominator(100000)
        rate = (frac.numerator, frac.denominator)
    else:
        rate = (int(text), 1)
    if rate[0] <= 0 or rate[1] <= 0:
        raise ValueError(f"bad frame rate {text!r}")
    return rate


def find_inputs(sources: Iterable[str]) -> list[tuple[str, str]]:
    """(absolute path, relative path) of every stream file: files as given,
    folders searched for *.zelk, each list sorted."""
    found: list[tuple[str, str]] = []
    for source in sources:
        path = pathlib.Path(source)
        if path.is_dir():
            for file in sorted(p for p in path.rglob("*.zelk") if p.is_file()):
                found.append((str(file.resolve()), file.relative_to(path).as_posix()))
        elif path.exists():
            found.append((str(path.resolve()), path.name))
        else:
            raise FileNotFoundError(f"{source}: no such file or folder")
    return found


def output_path(out_dir: str, relative: str, to: str) -> str:
    stem = relative[: -len(".zelk")] if relative.endswith(".zelk") else relative
    return os.path.join(out_dir, stem if to == "png" else f"{stem}.{to}")


def read_manifest(path: str) -> dict[str, dict]:
    """The last record of each input that the manifest holds."""
    records: dict[str, dict] = {}
    try:
        with open(path, encoding="utf-8") as manifest:
            for line in manifest:
                line = line.strip()
                if not line:
                    continue
                try:
                    record = json.loads(line)
                except json.JSONDecodeError:
                    continue  # a line cut short by a stopped run
                records[record["path"]] = record
    except FileNotFoundError:
        pass
    return records


def _settled(record: dict | None, retry_failed: bool) -> bool:
    """Whether an earlier run settled this input: converted (its output is
    still there) or, unless `retry_failed`, failed."""
    if record is None:
        return False
    if record.get("status") == "failed":
        return not retry_failed
    return record.get("status") in ("converted", "concealed") and os.path.exists(record.get("output", ""))


def plan(
    inputs: Sequence[tuple[str, str]],
    out_dir: str,
    to: str,
    manifest: dict[str, dict],
    deblock: bool = False,
    rate: tuple[int, int] = (25, 1),
    mp4_options: Sequence[str] = DEFAULT_MP4_OPTIONS,
    ffmpeg: str = "ffmpeg",
    retry_failed: bool = False,
    sync: bool = True,
) -> list[Job]:
    """A job for every input; `known_sha256` is set where an earlier run
    converted the same path at the same size, so the worker can tell by the
    digest whether it is unchanged."""
    jobs = []
    for source, relative in inputs:
        size = os.path.getsize(source)
        output = output_path(out_dir, relative, to)
        record = manifest.get(source)
        same_place = record is not None and record.get("size") == size and record.get("output") == output
        known = record.get("sha256") if same_place and _settled(record, retry_failed) else None
        jobs.append(
            Job(source, relative, output, size, to, deblock, rate, tuple(mp4_options), ffmpeg, known, sync)
        )
    return jobs


def file_sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


# --- writing one output ------------------------------------------------------


class _PartFile:
    """A temporary file beside `final`, renamed over it by commit()."""

    def __init__(self, final: str, suffix: str = ""):
        folder = os.path.dirname(final) or "."
        os.makedirs(folder, exist_ok=True)
        fd, self.path = tempfile.mkstemp(prefix=PART_PREFIX, suffix=suffix, dir=folder)
        self.file = os.fdopen(fd, "wb")
        self.final = final

    def commit(self, sync: bool) -> None:
        self.file.flush()
        if sync:
            os.fsync(self.file.fileno())
        self.file.close()
        os.replace(self.path, self.final)

    def discard(self) -> None:
        self.file.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def _y4m_header(width: int, height: int, rate: tuple[int, int]) -> bytes:
    return f"YUV4MPEG2 W{width} H{height} F{rate[0]}:{rate[1]} Ip A1:1 C420jpeg\n".encode()


def _blank_planes(width: int, height: int):
    import numpy as np

    cw, ch = (width + 1) // 2, (height + 1) // 2
    return (
        np.full((height, width), 16, np.uint8),
        np.full((ch, cw), 128, np.uint8),
        np.full((ch, cw), 128, np.uint8),
    )


def _pictures(frames, image, blank):
    """(image, frame) of every stream picture as `zelk decode` writes them: a
    concealed picture shows the last decoded one again (the reader keeps
    it), and one concealed before any picture was decoded is `blank()`."""
    decoded = False
    for frame in frames:
        decoded = decoded or not frame.concealed
        yield (image(frame) if decoded else blank()), frame


def _planes_of(stream, frames):
    return _pictures(frames, lambda frame: frame.planes(),
                     lambda: _blank_planes(stream.width, stream.height))


def _write_planes(write, planes) -> None:
    for plane in planes:
        write(memoryview(plane if plane.flags.c_contiguous else plane.copy(order="C")))


def _write_y4m(stream, frames, part, rate) -> None:
    part.file.write(_y4m_header(stream.width, stream.height, rate))
    for planes, _ in _planes_of(stream, frames):
        part.file.write(b"FRAME\n")
        _write_planes(part.file.write, planes)


def _write_npz(stream, frames, part) -> None:
    import numpy as np

    ys, us, vs, concealed = [], [], [], []
    for (y, u, v), frame in _planes_of(stream, frames):
        ys.append(np.array(y))
        us.append(np.array(u))
        vs.append(np.array(v))
        concealed.append(bool(frame.concealed))
    np.savez_compressed(part.file, y=np.stack(ys), u=np.stack(us), v=np.stack(vs), concealed=np.array(concealed))


def _write_png_folder(stream, frames, job: Job) -> None:
    """NAME_00000.png ... in a temporary folder, renamed to the output folder
    once complete. Pictures as `zelk decode` writes them: RGB, a concealed
    picture before any decoded one black."""
    import numpy as np
    from PIL import Image

    def black():
        return np.zeros((stream.height, stream.width, 3), np.uint8)

    parent = os.path.dirname(job.output) or "."
    os.makedirs(parent, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=PART_PREFIX, dir=parent)
    try:
        name = os.path.basename(job.output)
        for image, frame in _pictures(frames, lambda frame: frame.rgb(), black):
            Image.fromarray(image).save(os.path.join(folder, f"{name}_{frame.index:05d}.png"))
        if os.path.isdir(job.output):
            shutil.rmtree(job.output)
        os.replace(folder, job.output)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise


def _write_mp4(stream, frames, part, job: Job) -> None:
    """ffmpeg reads Y4M on its standard input and writes the part file; an
    argument list, never a shell."""
    command = [job.ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-f", "yuv4mpegpipe", "-i", "pipe:0",
               *job.mp4_options, "-f", "mp4", part.path]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE) as ffmpeg:
        try:
            ffmpeg.stdin.write(_y4m_header(stream.width, stream.height, job.rate))
            for planes, _ in _planes_of(stream, frames):
                ffmpeg.stdin.write(b"FRAME\n")
                _write_planes(ffmpeg.stdin.write, planes)
            ffmpeg.stdin.close()
        except BrokenPipeError:
            pass
        error = ffmpeg.stderr.read().decode(errors="replace").strip()
        if ffmpeg.wait() != 0:
            raise RuntimeError(f"ffmpeg failed: {error or 'exit status ' + str(ffmpeg.returncode)}")


def convert_file(job: Job) -> dict:
    """Converts one input; runs on a worker. Returns its manifest record."""
    import zelk

    started = time.monotonic()
    record = {"path": job.source, "size": job.size, "output": job.output, "format": job.to}
    try:
        digest = file_sha256(job.source)
    except OSError as error:
        return {**record, "status": "failed", "error": f"{error.strerror or error}", "sha256": None}
    record["sha256"] = digest
    if job.known_sha256 == digest:
        return {**record, "status": "unchanged"}
    part = None
    try:
        output = "rgb" if job.to == "png" else "planes"
        with zelk.open(job.source, output=output, deblock=job.deblock, threads=1) as stream:
            frames = iter(stream)
            if job.to == "png":
                _write_png_folder(stream, frames, job)
            else:
                part = _PartFile(job.output)
                if job.to == "y4m":
                    _write_y4m(stream, frames, part, job.rate)
                elif job.to == "npz":
                    _write_npz(stream, frames, part)
                else:
                    _write_mp4(stream, frames, part, job)
            summary = frames.summary
        if part is not None:
            part.commit(job.sync)
            part = None
    except (zelk.Error, OSError, RuntimeError, ValueError) as error:
        if part is not None:
            part.discard()
        return {**record, "status": "failed", "error": str(error)}
    except BaseException:
        if part is not None:
            part.discard()
        raise
    return {
        **record,
        "status": "converted" if summary["clean"] else "concealed",
        "decoded": summary["decoded"],
        "concealed": summary["concealed"],
        "skipped": [list(r) for r in summary["skipped"]],
        "seconds": round(time.monotonic() - started, 3),
    }


def remove_stale_parts(out_dir: str) -> int:
    """Removes what stopped runs or dead workers left under temporary names."""
    removed = 0
    for root, dirs, files in os.walk(out_dir):
        for name in [d for d in dirs if d.startswith(PART_PREFIX)]:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
            dirs.remove(name)
            removed += 1
        for name in files:
            if name.startswith(PART_PREFIX):
                os.unlink(os.path.join(root, name))
                removed += 1
    return removed


# --- the run -------------------------------------------------------------------


class _Progress:
    """Files and pictures done, rate and time left, on a terminal only."""

    def __init__(self, total_files: int, total_bytes: int, enabled: bool):
        self.bar = None
        if enabled:
            try:
                from tqdm import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self.bar = tqdm(total=total_bytes, unit="B", unit_scale=True, desc=f"0/{total_files} files",
                                dynamic_ncols=True, file=sys.stderr)
        self.total_files = total_files
        self.files = 0
        self.pictures = 0

    def update(self, record: dict) -> None:
        self.files += 1
        self.pictures += record.get("decoded", 0) + record.get("concealed", 0)
        if self.bar is not None:
            self.bar.set_description(f"{self.files}/{self.total_files} files, {self.pictures} pictures", refresh=False)
            self.bar.update(record.get("size", 0))

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


def _client(scheduler: str | None, workers: int | None):
    """A client of the given scheduler, or of a local cluster of `workers`
    single-threaded worker processes (one per core by default)."""
    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=40,
    )
    return Client(cluster), cluster


def run(jobs: Sequence[Job], out_dir: str, client, manifest: dict[str, dict] | None = None,
        retries: int = 2, progress: bool = False, sync: bool = True) -> Summary:
    """Converts `jobs` on `client`'s cluster. Each record is appended to the
    manifest as its file finishes (in the order files finish)."""
    from distributed import as_completed

    summary = Summary()
    os.makedirs(out_dir, exist_ok=True)
    bar = _Progress(len(jobs), sum(job.size for job in jobs), progress)
    # pure=False: a fresh key per submission, so a rerun on the same client
    # never gets an earlier run's result back.
    futures = [client.submit(convert_file, job, retries=retries, pure=False) for job in jobs]
    jobs_by_key = {future.key: job for future, job in zip(futures, jobs)}
    try:
        with open(os.path.join(out_dir, MANIFEST_NAME), "a", encoding="utf-8") as log:
            for future in as_completed(futures):
                job = jobs_by_key[future.key]
                try:
                    record = future.result()
                except Exception as error:  # the task failed on every retry
                    record = {"path": job.source, "size": job.size, "output": job.output, "format": job.to,
                              "sha256": None, "status": "failed", "error": f"{type(error).__name__}: {error}"}
                if record["status"] != "unchanged":
                    log.write(json.dumps(record, sort_keys=True) + "\n")
                    log.flush()
                    if sync:
                        os.fsync(log.fileno())
                summary.add(record, (manifest or {}).get(job.source))
                bar.update(record)
    finally:
        bar.close()
    remove_stale_parts(out_dir)
    return summary


def convert(
    sources: Sequence[str] | str,
    out_dir: str,
    to: str = "y4m",
    *,
    workers: int | None = None,
    scheduler: str | None = None,
    deblock: bool = False,
    rate: str | tuple[int, int] | None = None,
    mp4_options: Sequence[str] = DEFAULT_MP4_OPTIONS,
    ffmpeg: str = "ffmpeg",
    dry_run: bool = False,
    retry_failed: bool = False,
    sync: bool = True,
    progress: bool = False,
    client=None,
) -> Summary:
    """Converts every stream file under `sources` into `out_dir`.

    Returns the run's Summary; its `exit_status` is 0 when every file was
    clean, 3 when some were concealed, 4 when some failed (inputs left
    unchanged since an earlier run count with the status it recorded). An
    input that failed before is tried again only when it changed, or with
    `retry_failed`. `client`: a distributed.Client to run on instead of
    `scheduler` or a local cluster. `sync=False` skips the fsync of each
    output and manifest line: faster, but a machine that crashes may lose
    outputs the manifest lists. With `dry_run`
    nothing is converted: the summary's records list what would be done
    (status "planned" or "unchanged" by size; digests are not read).
    """
    if to not in FORMATS:
        raise ValueError(f"unknown output format {to!r} (one of {', '.join(FORMATS)})")
    if isinstance(sources, str):
        sources = [sources]
    rate = rate if isinstance(rate, tuple) else parse_rate(rate)
    out_dir = os.path.abspath(out_dir)
    inputs = find_inputs(sources)
    manifest = read_manifest(os.path.join(out_dir, MANIFEST_NAME))
    jobs = plan(inputs, out_dir, to, manifest, deblock, rate, mp4_options, ffmpeg, retry_failed, sync)
    if dry_run:
        summary = Summary()
        for job in jobs:
            summary.records.append({"path": job.source, "output": job.output, "size": job.size,
                                    "status": "unchanged" if job.known_sha256 else "planned"})
        return summary
    if to == "mp4" and shutil.which(ffmpeg) is None:
        raise FileNotFoundError(f"{ffmpeg}: not found (mp4 output runs ffmpeg)")
    owned = None
    if client is None:
        client, owned = _client(scheduler, workers)
    try:
        return run(jobs, out_dir, client, manifest, progress=progress, sync=sync)
    finally:
        if owned is not None:
            client.close()
            owned.close()
