"""snap() and array() against two independent decodings of the same
pixels: Pillow's decoding of real PNG files with partial alpha, and the
photo's own pixels as Tk reports them (data, transparency get)."""

from __future__ import annotations

import tkinter
from typing import Iterator

import numpy
import pytest
from PIL import Image

import snapphoto
from conftest import PNG_KINDS

# Layouts: the stored one, reorderings, subsets, zero bytes, repeats and
# longer than a pixel, the empty format.
FORMATS = ["rgba", "rgb", "bgra", "bgr", "argb", "abgr", "a", "g", "r0", "0",
           "0bgr", "rgbargba", "aaaa", ""]
CHANNEL = {"r": 0, "g": 1, "b": 2, "a": 3}


def expected_layout(rgba: numpy.ndarray, format: str, reverse: bool) -> numpy.ndarray:
    """The bytes the format asks for, built channel by channel from an
    (height, width, 4) rgba array."""
    height, width = rgba.shape[:2]
    out = numpy.zeros((height, width, len(format)), dtype=numpy.uint8)
    for position, letter in enumerate(format):
        if letter != "0":
            out[:, :, position] = rgba[:, :, CHANNEL[letter]]
    return out[::-1] if reverse else out


@pytest.fixture(params=PNG_KINDS)
def png(request: pytest.FixtureRequest, png_files, root) -> Iterator[tuple]:
    path = png_files[request.param]
    photo = tkinter.PhotoImage(master=root, file=str(path))
    with Image.open(path) as image:
        pillow = numpy.asarray(image.convert("RGBA"))
    yield photo, pillow
    root.tk.call("image", "delete", photo.name)


@pytest.mark.parametrize("reverse", [False, True], ids=["topdown", "bottomup"])
@pytest.mark.parametrize("format", FORMATS)
def test_pixels_match_pillow(png, format: str, reverse: bool) -> None:
    photo, pillow = png
    expected = expected_layout(pillow, format, reverse)
    data = snapphoto.snap(photo, format, reverse)
    assert type(data) is bytes
    assert data == expected.tobytes()
    pixels = snapphoto.array(photo, format, reverse)
    assert numpy.array_equal(pixels, expected)


@pytest.mark.parametrize("reverse", [False, True], ids=["topdown", "bottomup"])
def test_pixels_match_tk(png, root, reverse: bool) -> None:
    """Tk 8.6 gives colours without alpha (data) and whether a pixel is
    fully transparent (transparency get)."""
    photo = png[0]
    tk = root.tk
    rows = [[int(colour[1:], 16) for colour in tk.splitlist(row)]
            for row in tk.splitlist(tk.call(photo.name, "data"))]
    colours = numpy.array(rows, dtype=numpy.uint32)
    rgb = numpy.stack([colours >> 16, (colours >> 8) & 255, colours & 255],
                      axis=-1).astype(numpy.uint8)
    transparent = numpy.array(
        [[tk.getboolean(tk.call(photo.name, "transparency", "get", x, y))
          for x in range(photo.width())] for y in range(photo.height())])
    if reverse:
        rgb, transparent = rgb[::-1], transparent[::-1]

    assert snapphoto.snap(photo, "rgb", reverse) == rgb.tobytes()
    alpha = snapphoto.array(photo, "a", reverse)[:, :, 0]
    assert numpy.array_equal(alpha == 0, transparent)
    assert 0 < numpy.count_nonzero(transparent) < transparent.size


def test_array_is_a_writable_copy(png) -> None:
    photo, pillow = png
    pixels = snapphoto.array(photo)
    assert pixels.dtype == numpy.uint8
    assert pixels.shape == (photo.height(), photo.width(), 4)
    assert pixels.flags.c_contiguous and pixels.flags.writeable
    pixels[...] = 7  # writing to it changes neither the photo nor a later snap
    assert numpy.array_equal(snapphoto.array(photo), pillow)


@pytest.mark.parametrize("width,height", [(0, 0), (1, 1), (1, 5), (5, 1)])
@pytest.mark.parametrize("format", ["rgba", "rgb", ""])
def test_small_and_empty_photos(root, width: int, height: int, format: str) -> None:
    photo = tkinter.PhotoImage(master=root, width=width, height=height)
    if width and height:
        photo.put("#102030", to=(0, 0, width, height))
    expected = bytes([0x10, 0x20, 0x30, 255][:len(format)] if format != "" else []) \
        * (width * height)
    data = snapphoto.snap(photo, format)
    assert type(data) is bytes and data == expected
    pixels = snapphoto.array(photo, format)
    assert pixels.shape == (height, width, len(format))
    assert pixels.flags.writeable and pixels.tobytes() == expected


def test_defaults_and_image_names(png, root) -> None:
    """snap defaults to rgb, array to rgba, top row first; an image name
    works like the PhotoImage, in the default root or in master's."""
    photo, pillow = png
    assert snapphoto.snap(photo) == pillow[:, :, :3].tobytes()
    assert numpy.array_equal(snapphoto.array(photo), pillow)
    assert snapphoto.snap(photo.name, "rgba") == pillow.tobytes()
    assert numpy.array_equal(snapphoto.array(photo.name, master=root), pillow)


def test_string_results_interpreter(monkeypatch, png_files) -> None:
    """With tkinter.wantobjects off, every Tcl result comes back as a str:
    snap must still give the same bytes."""
    monkeypatch.setattr(tkinter, "wantobjects", 0)
    other = tkinter.Tk()
    try:
        snapphoto.load(other)
        photo = tkinter.PhotoImage(master=other, file=str(png_files["rgba"]))
        assert type(other.tk.call("set", "x", 1)) is str
        with Image.open(png_files["rgba"]) as image:
            pillow = numpy.asarray(image.convert("RGBA"))
        data = snapphoto.snap(photo, "bgra", True)
        assert type(data) is bytes
        assert data == expected_layout(pillow, "bgra", True).tobytes()
        assert numpy.array_equal(snapphoto.array(photo, "argb"),
                                 expected_layout(pillow, "argb", False))
        with pytest.raises(snapphoto.SnapPhotoError) as failure:
            snapphoto.snap("nosuch", master=other)
        assert str(failure.value) == "the image name does not exist."
        assert failure.value.code == ("SNAPPHOTO", "IMAGE")
    finally:
        other.destroy()
