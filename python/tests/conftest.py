"""Fixtures of the snapphoto tests: one Tk root for the session with the
command loaded (from $SNAPPHOTO_LIBRARY, the build under test, when it is
set), and real PNG files with alpha, of several PNG kinds."""

from __future__ import annotations

import pathlib
import struct
import tkinter
import zlib
from typing import Dict, Iterator

import numpy
import pytest

import snapphoto

# Width and height of the test images: odd sizes, so that no row is a whole
# number of vector blocks.
WIDTH, HEIGHT = 37, 23

# The PNG kinds of png_files: how the file carries colour and alpha.
PNG_KINDS = ["rgba", "la", "palette", "rgba16", "grey-key"]


@pytest.fixture(scope="session")
def root() -> Iterator[tkinter.Tk]:
    root = tkinter.Tk()
    snapphoto.load(root)
    yield root
    root.destroy()


def _rgba_pixels(dtype: type = numpy.uint8) -> numpy.ndarray:
    rng = numpy.random.default_rng(20261212)
    top = numpy.iinfo(dtype).max
    pixels = rng.integers(0, top + 1, size=(HEIGHT, WIDTH, 4), dtype=dtype)
    # Every row has opaque, fully transparent and partly transparent pixels.
    pixels[:, 0::5, 3] = top
    pixels[:, 1::5, 3] = 0
    pixels[:, 2::5, 3] = top // 2
    return pixels


def _png_rgba16(pixels: numpy.ndarray) -> bytes:
    """A PNG file of 16-bit RGBA pixels (colour type 6, depth 16), which
    Pillow reads but does not write."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    height, width = pixels.shape[:2]
    rows = pixels.astype(">u2")
    raw = b"".join(b"\0" + rows[y].tobytes() for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


@pytest.fixture(scope="session")
def png_files(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, pathlib.Path]:
    """PNG files in PNG's ways to carry alpha: 8-bit RGBA, grey with alpha
    (LA), a palette with alpha for each entry (tRNS), 16-bit RGBA, and
    grey with one transparent value (a tRNS colour key)."""
    from PIL import Image
    # Pillow names its quantizers in an enum from 9.1, before that as
    # constants of the module.
    fast_octree = getattr(Image, "Quantize", Image).FASTOCTREE
    directory = tmp_path_factory.mktemp("png")
    rgba = Image.fromarray(_rgba_pixels(), "RGBA")
    grey = rgba.convert("L")
    images = {
        "rgba": (rgba, {}),
        "la": (rgba.convert("LA"), {}),
        "palette": (rgba.quantize(colors=64, method=fast_octree), {}),
        "grey-key": (grey, {"transparency": grey.getpixel((1, 0))}),
    }
    files = {}
    for kind, (image, options) in images.items():
        files[kind] = directory / ("%s.png" % kind)
        image.save(files[kind], **options)
    files["rgba16"] = directory / "rgba16.png"
    files["rgba16"].write_bytes(_png_rgba16(_rgba_pixels(numpy.uint16)))
    assert sorted(files) == sorted(PNG_KINDS)
    # Each file has transparent and opaque pixels and, but for the colour
    # key, partly transparent ones (Pillow's quantizer chooses the palette).
    for kind, path in files.items():
        with Image.open(path) as image:
            alpha = set(image.convert("RGBA").getchannel("A").getdata())
        assert 0 in alpha and 255 in alpha, kind
        assert bool(alpha - {0, 255}) == (kind != "grey-key"), (kind, sorted(alpha))
    return files
