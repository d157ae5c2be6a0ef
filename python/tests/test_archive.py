"""zelk.archive on a local Dask cluster: manifests, reruns, damaged and
unusable inputs, a worker killed mid-run, and outputs equal to what
`zelk decode` writes."""

import json
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zelk
from conftest import synthetic_frames

distributed = pytest.importorskip("distributed", reason="Dask's distributed scheduler (python3-distributed) is missing")
archive = pytest.importorskip("zelk.archive")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=50)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def make_tree(root: pathlib.Path):
    """Streams as a recorder exports them, with one of each kind of trouble."""
    (root / "cam1").mkdir(parents=True)
    (root / "cam2" / "night").mkdir(parents=True)
    zelk.encode(synthetic_frames(24, seed=1), root / "cam1" / "0800.zelk", intra_period=8)
    zelk.encode(synthetic_frames(16, seed=2), root / "cam2" / "night" / "0100.zelk", kind="a1")
    damaged = bytearray((root / "cam1" / "0800.zelk").read_bytes())
    damaged[len(damaged) // 2: len(damaged) // 2 + 6] = b"\xff" * 6
    (root / "cam2" / "damaged.zelk").write_bytes(bytes(damaged))
    (root / "cam2" / "unusable.zelk").write_bytes(np.random.default_rng(3).integers(0, 256, 4000, np.uint8).tobytes())
    (root / "cam2" / "empty.zelk").write_bytes(b"")
    (root / "cam2" / "notes.txt").write_text("not a stream")


def manifest(out: pathlib.Path):
    return [json.loads(line) for line in (out / archive.MANIFEST_NAME).read_text().splitlines()]


def parts_left(out: pathlib.Path):
    return [p for p in out.rglob("*") if p.name.startswith(archive.PART_PREFIX)]


def test_tree_converts_with_manifest_and_rerun_does_nothing(tmp_path, client, program):
    src, out = tmp_path / "src", tmp_path / "out"
    make_tree(src)
    summary = archive.convert([str(src)], str(out), "y4m", client=client)
    records = {pathlib.Path(r["path"]).relative_to(src).as_posix(): r for r in manifest(out)}
    assert sorted(records) == ["cam1/0800.zelk", "cam2/damaged.zelk", "cam2/empty.zelk",
                               "cam2/night/0100.zelk", "cam2/unusable.zelk"]
    assert {name: r["status"] for name, r in records.items()} == {
        "cam1/0800.zelk": "converted", "cam2/night/0100.zelk": "converted", "cam2/damaged.zelk": "concealed",
        "cam2/unusable.zelk": "failed", "cam2/empty.zelk": "failed"}
    assert records["cam2/damaged.zelk"]["concealed"] or records["cam2/damaged.zelk"]["skipped"]
    assert records["cam1/0800.zelk"]["decoded"] == 24
    assert summary.exit_status == archive.EXIT_FAILED
    assert not (out / "cam2" / "unusable.y4m").exists() and not parts_left(out)
    for name in ("cam1/0800", "cam2/night/0100", "cam2/damaged"):
        expected = tmp_path / "expected.y4m"
        subprocess.run([program, "decode", str(src / f"{name}.zelk"), "-o", str(expected), "--threads", "1"],
                       check=False, capture_output=True)
        assert (out / f"{name}.y4m").read_bytes() == expected.read_bytes(), name

    again = archive.convert([str(src)], str(out), "y4m", client=client)
    assert (again.converted, again.concealed, again.failed, again.unchanged) == (0, 0, 0, 5)
    assert again.exit_status == archive.EXIT_FAILED  # the unusable files are still unusable
    assert len(manifest(out)) == 5

    changed = src / "cam1" / "0800.zelk"
    zelk.encode(synthetic_frames(10, seed=9), changed)
    third = archive.convert([str(src)], str(out), "y4m", client=client)
    assert (third.converted, third.unchanged) == (1, 4)
    assert manifest(out)[-1]["path"] == str(changed) and manifest(out)[-1]["decoded"] == 10


@pytest.mark.parametrize("to", ["npz", "png", "mp4"])
def test_other_formats(tmp_path, client, to):
    if to == "png":
        pytest.importorskip("PIL", reason="png output needs Pillow (python3-pil)")
    if to == "mp4" and not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg is missing")
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    frames = synthetic_frames(12, seed=4)
    zelk.encode(frames, src / "clip.zelk")
    summary = archive.convert([str(src)], str(out), to, client=client)
    assert summary.exit_status == archive.EXIT_CLEAN
    with zelk.open(src / "clip.zelk", output="rgb") as stream:
        decoded = [(f.planes(copy=True), f.rgb(copy=True)) for f in stream]
    if to == "npz":
        data = np.load(out / "clip.npz")
        assert data["y"].shape == (12, 48, 64) and not data["concealed"].any()
        assert all(np.array_equal(data["y"][i], planes[0]) for i, (planes, _) in enumerate(decoded))
    elif to == "png":
        from PIL import Image
        pictures = sorted((out / "clip").glob("clip_*.png"))
        assert len(pictures) == 12
        assert np.array_equal(np.asarray(Image.open(pictures[5])), decoded[5][1])
    else:
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", str(out / "clip.mp4")],
                               capture_output=True, text=True, check=True)
        assert probe.stdout.strip() == "12"
    assert not parts_left(out)


def test_worker_killed_mid_run_converts_every_file_once(tmp_path, client):
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    frames = synthetic_frames(60, width=320, height=240, seed=5)
    for i in range(12):
        zelk.encode(frames, src / f"hour{i:02d}.zelk", intra_period=20)
    result = {}
    run = threading.Thread(target=lambda: result.setdefault("summary", archive.convert([str(src)], str(out), "npz",
                                                                                    client=client)))
    run.start()
    victim = None
    deadline = time.monotonic() + 60
    while victim is None and time.monotonic() < deadline and run.is_alive():
        busy = [address for address, keys in client.processing().items() if keys]
        if busy:
            victim = client.run(os.getpid, workers=[busy[0]])[busy[0]]
        else:
            time.sleep(0.005)
    assert victim is not None, "no worker was busy"
    os.kill(victim, signal.SIGKILL)
    run.join(120)
    assert not run.is_alive()
    summary = result["summary"]
    assert summary.exit_status == archive.EXIT_CLEAN and summary.converted == 12
    paths = [r["path"] for r in manifest(out)]
    assert sorted(paths) == sorted(str(p) for p in src.glob("*.zelk"))  # each once
    assert not parts_left(out)
    for npz in out.glob("*.npz"):
        assert np.load(npz)["y"].shape == (60, 240, 320)


def test_command_line(tmp_path):
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    zelk.encode(synthetic_frames(5), src / "a.zelk")
    env = dict(os.environ)
    command = [sys.executable, "-m", "zelk.archive", "convert", str(src), "-O", str(out), "--workers", "2"]
    dry = subprocess.run(command + ["--dry-run"], capture_output=True, text=True, env=env, timeout=120)
    assert dry.returncode == 0 and "planned" in dry.stdout and not out.exists()
    first = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
    assert first.returncode == 0, first.stderr
    assert "1 converted" in first.stdout and (out / "a.y4m").exists()
    bad = subprocess.run(command + ["--rate", "fast"], capture_output=True, text=True, env=env, timeout=60)
    assert bad.returncode == 2


def test_readme_archive_example(tmp_path):
    """The README's commands, as they stand, in a folder of recordings."""
    readme = pathlib.Path(os.environ.get("ZELK_README") or pathlib.Path(__file__).parents[2] / "README.md")
    text = readme.read_text()
    section = text[text.index("## Converting archives"):]
    block = section[section.index("```sh\n") + 6: section.index("```", section.index("```sh\n") + 6)]
    commands = [shlex.split(line) for line in block.splitlines() if line.startswith("python3 -m zelk.archive")]
    assert len(commands) == 3
    (tmp_path / "recordings" / "cam1").mkdir(parents=True)
    for hour in ("0800", "0900"):
        zelk.encode(synthetic_frames(8, seed=int(hour)), tmp_path / "recordings" / "cam1" / f"{hour}.zelk")
    results = []
    for command in commands:
        if "mp4" in command and not shutil.which("ffmpeg"):
            continue
        results.append(subprocess.run([sys.executable, *command[1:]], cwd=tmp_path, capture_output=True, text=True,
                                      timeout=180))
        assert results[-1].returncode == 0, results[-1].stderr
    assert "2 converted" in results[0].stdout and "2 unchanged" in results[1].stdout
    assert (tmp_path / "converted" / "cam1" / "0900.y4m").exists()
