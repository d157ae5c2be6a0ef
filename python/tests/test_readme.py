"""The README's Python examples, run as they stand in a folder holding a
clip.zelk of 150 pictures of 320x240."""

import os
import pathlib
import re

import numpy as np
import pytest

import zelk
from conftest import synthetic_frames

README = pathlib.Path(os.environ.get("ZELK_README") or pathlib.Path(__file__).parents[2] / "README.md")


def python_examples():
    text = README.read_text()
    section = text[text.index("## Python (`import zelk`)"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.fixture(scope="module")
def clip_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("readme")
    zelk.encode(synthetic_frames(150, width=320, height=240), folder / "clip.zelk", intra_period=30)
    return folder


@pytest.mark.parametrize("number", range(len(python_examples())))
def test_readme_python_example_runs(number, clip_folder, monkeypatch, capsys):
    code = python_examples()[number]
    if "import cv2" in code:
        pytest.importorskip("cv2", reason="OpenCV (python3-opencv) is not installed")
    monkeypatch.chdir(clip_folder)
    exec(compile(code, f"README example {number}", "exec"), {})
    if "import cv2" in code:
        import cv2
        stream = zelk.open("clip.zelk")
        written = sorted(clip_folder.glob("frame_*.png"))
        assert [p.name for p in written] == [f"frame_{i:05d}.png" for i in range(0, 150, 25)]
        assert np.array_equal(cv2.imread(str(written[1])), stream[25].bgr())
