"""put() and put_array(): pixels back into a photo, checked against
Pillow's decoding of real PNG files with partial alpha, round trips with
snap() and array(), and the failures."""

import tkinter
from typing import Iterator

import numpy
import pytest
from PIL import Image

import snapphoto
from conftest import HEIGHT, WIDTH

CHANNEL = {"r": 0, "g": 1, "b": 2, "a": 3}
# Layouts with and without alpha, padding, missing colours, the empty one.
FORMATS = ["rgba", "rgb", "bgra", "bgr", "argb", "abgr", "0rgb", "rgb0",
           "bgr0a", "a", "g", "ga", "rb", "0", ""]


@pytest.fixture
def source(png_files, root) -> Iterator[tuple]:
    """A photo of the 8-bit RGBA PNG file and Pillow's pixels of it."""
    path = png_files["rgba"]
    photo = tkinter.PhotoImage(master=root, file=str(path))
    with Image.open(path) as image:
        pillow = numpy.asarray(image.convert("RGBA"))
    yield photo, pillow
    root.tk.call("image", "delete", photo.name)


@pytest.fixture
def target(root) -> Iterator[tkinter.PhotoImage]:
    """A photo with other contents and another size, to be replaced."""
    photo = tkinter.PhotoImage(master=root, width=50, height=40)
    root.tk.call(photo.name, "put", "#123456", "-to", 0, 0, 50, 40)
    yield photo
    root.tk.call("image", "delete", photo.name)


def layout(rgba: numpy.ndarray, format: str, padding: int = 0) -> numpy.ndarray:
    """(height, width, len(format)) bytes of the format from rgba pixels,
    padding bytes holding `padding`."""
    out = numpy.full(rgba.shape[:2] + (len(format),), padding, dtype=numpy.uint8)
    for position, letter in enumerate(format):
        if letter != "0":
            out[:, :, position] = rgba[:, :, CHANNEL[letter]]
    return out


def stored(rgba: numpy.ndarray, format: str) -> numpy.ndarray:
    """What a put in this format leaves in the photo: missing colours 0,
    missing alpha 255."""
    out = numpy.zeros_like(rgba)
    out[:, :, 3] = 255
    for letter, channel in CHANNEL.items():
        if letter in format:
            out[:, :, channel] = rgba[:, :, channel]
    return out


def photo_size(photo: tkinter.PhotoImage) -> tuple:
    return (photo.width(), photo.height(), int(photo.cget("width")), int(photo.cget("height")))


@pytest.mark.parametrize("reverse", [False, True], ids=["topdown", "bottomup"])
@pytest.mark.parametrize("format", FORMATS)
def test_put_matches_pillow(source, target, format: str, reverse: bool) -> None:
    photo, pillow = source
    data = layout(pillow, format, padding=0xEE)
    if reverse:
        data = data[::-1]
    snapphoto.put(target, data.tobytes(), WIDTH, HEIGHT, format, reverse)
    assert photo_size(target) == (WIDTH, HEIGHT, WIDTH, HEIGHT)
    assert numpy.array_equal(snapphoto.array(target, "rgba"), stored(pillow, format))
    if "0" not in format:
        assert snapphoto.snap(target, format, reverse) == data.tobytes()


@pytest.mark.parametrize("format", ["rgba", "bgra", "rgb", "a"])
def test_snap_bytes_go_back_unchanged(source, target, format: str) -> None:
    photo = source[0]
    for reverse in (False, True):
        data = snapphoto.snap(photo, format, reverse)
        snapphoto.put(target, data, WIDTH, HEIGHT, format, reverse=reverse)
        assert snapphoto.snap(target, format, reverse) == data


def test_put_defaults_to_rgb_and_takes_any_buffer(target) -> None:
    pixels = bytes(range(12))
    for data in (pixels, bytearray(pixels), memoryview(pixels)):
        snapphoto.put(target, data, 2, 2)
        assert snapphoto.snap(target, "rgba") == bytes(
            [0, 1, 2, 255, 3, 4, 5, 255, 6, 7, 8, 255, 9, 10, 11, 255])


def test_put_by_name_and_zero_size(root, target) -> None:
    snapphoto.put(target.name, b"\1\2\3\4", 1, 1, "rgba", master=root)
    assert snapphoto.snap(target, "rgba") == b"\1\2\3\4"
    snapphoto.put(target, b"", 0, 7, "rgba")
    assert photo_size(target)[:2] == (1, 1)
    assert snapphoto.snap(target, "rgba") == b"\0\0\0\0"


@pytest.mark.parametrize("view", ["contiguous", "flipped", "columns", "transposed", "channels"])
def test_put_array_any_strides(source, target, view: str) -> None:
    pillow = source[1]
    array = {
        "contiguous": pillow,
        "flipped": pillow[::-1],
        "columns": pillow[:, ::2],
        "transposed": pillow.transpose(1, 0, 2),
        "channels": pillow[:, :, 2::-1],  # bgr, by a negative channel stride
    }[view]
    format = "bgr" if view == "channels" else None
    snapphoto.put_array(target, array, format)
    height, width = array.shape[:2]
    assert photo_size(target) == (width, height, width, height)
    expected = numpy.ascontiguousarray(array)
    if view == "channels":
        assert numpy.array_equal(snapphoto.array(target, "bgr"), expected)
    else:
        assert numpy.array_equal(snapphoto.array(target, "rgba"), expected)


def test_put_array_fortran_order(source, target) -> None:
    """An array laid out column by column goes in by its indices, not by
    the order of its bytes in memory."""
    pillow = source[1]
    fortran = numpy.asfortranarray(pillow)
    assert fortran.flags.f_contiguous and not fortran.flags.c_contiguous
    snapphoto.put_array(target, fortran)
    assert numpy.array_equal(snapphoto.array(target, "rgba"), pillow)
    snapphoto.put_array(target, numpy.asfortranarray(pillow[:, :, :3]), "bgr")
    assert numpy.array_equal(snapphoto.array(target, "bgr"), pillow[:, :, :3])


def test_put_array_default_formats_and_explicit_ones(source, target) -> None:
    pillow = source[1]
    snapphoto.put_array(target, pillow[:, :, :3].copy())
    assert numpy.array_equal(snapphoto.array(target, "rgba"), stored(pillow, "rgb"))
    snapphoto.put_array(target, pillow[:, :, 3], "a")
    assert numpy.array_equal(snapphoto.array(target, "rgba"), stored(pillow, "a"))
    snapphoto.put_array(target, pillow[:, :, 1:4:2], "ga")
    assert numpy.array_equal(snapphoto.array(target, "rgba"), stored(pillow, "ga"))
    snapphoto.put_array(target, pillow, "rgba", reverse=True)
    assert numpy.array_equal(snapphoto.array(target, "rgba"), pillow[::-1])


@pytest.mark.parametrize("array, format, kind", [
    (numpy.zeros((2, 3), numpy.uint8), None, ValueError),
    (numpy.zeros((2, 3, 2), numpy.uint8), None, ValueError),
    (numpy.zeros((2, 3, 5), numpy.uint8), None, ValueError),
    (numpy.zeros((2, 3, 4), numpy.uint8), "rgb", ValueError),
    (numpy.zeros((2, 3, 4, 1), numpy.uint8), "rgba", ValueError),
    (numpy.zeros((2, 3, 4), numpy.uint16), None, TypeError),
    (numpy.zeros((2, 3, 4), numpy.float64), None, TypeError),
    ([[[0, 0, 0]]], None, TypeError),
], ids=["2d", "n2", "n5", "format-length", "4d", "uint16", "float", "list"])
def test_put_array_refuses(target, array, format, kind) -> None:
    before = snapphoto.snap(target, "rgba")
    with pytest.raises(kind) as caught:
        snapphoto.put_array(target, array, format)
    assert isinstance(caught.value, snapphoto.SnapPhotoError)
    assert caught.value.code[:2] == ("SNAPPHOTO", "PYTHON")
    assert snapphoto.snap(target, "rgba") == before


@pytest.mark.parametrize("args, message, code", [
    ((b"abc", 1, 1, "rr"), "format names a channel more than once.", ("SNAPPHOTO", "FORMAT")),
    ((b"abc", 1, 1, "rgbx"), "invalid format character encountered.", ("SNAPPHOTO", "FORMAT")),
    ((b"abc", 1, 1, "rg\0b"), "invalid format character encountered.", ("SNAPPHOTO", "FORMAT")),
    ((b"abcd", 1, 1), "data length does not match width, height and format.", ("SNAPPHOTO", "SIZE")),
    ((b"", -1, 0), "width and height must not be negative.", ("SNAPPHOTO", "SIZE")),
    ((b"", 4294967295, 1, ""), "internal memory full.", ("SNAPPHOTO", "MEMORY")),
], ids=["repeated", "letter", "nul", "length", "negative", "too-large"])
def test_put_failures_leave_the_photo(target, args, message, code) -> None:
    before = (photo_size(target), snapphoto.snap(target, "rgba"))
    with pytest.raises(snapphoto.SnapPhotoError) as caught:
        snapphoto.put(target, *args)
    assert str(caught.value) == message
    assert caught.value.code == code
    assert (photo_size(target), snapphoto.snap(target, "rgba")) == before


def test_put_failures_of_the_arguments(root, target) -> None:
    with pytest.raises(snapphoto.SnapPhotoError) as caught:
        snapphoto.put("nosuch", b"abc", 1, 1, master=root)
    assert caught.value.code == ("SNAPPHOTO", "IMAGE")
    # A NUL in the name must not cut it short to the name of the target, nor
    # to an empty name; the photo is looked up before the format is read.
    for name, format in ((target.name + "\0x", "rgb"), ("\0", "rgb"), ("\0x", "rgb"),
                         ("nosuch", "r\0gb")):
        with pytest.raises(snapphoto.SnapPhotoError) as caught:
            snapphoto.put(name, b"abc", 1, 1, format, master=root)
        assert (str(caught.value), caught.value.code) == (
            "the image name does not exist.", ("SNAPPHOTO", "IMAGE")), repr(name)
    for data in ("abc", 12, None):
        with pytest.raises(TypeError):
            snapphoto.put(target, data, 1, 1)
    for size in ("1", 1.0, True):
        with pytest.raises(TypeError):
            snapphoto.put(target, b"abc", size, 1)
