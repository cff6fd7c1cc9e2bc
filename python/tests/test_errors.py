"""Every failure raises SnapPhotoError, a tkinter.TclError, with the
command's message (never tkinter's empty one) and Tcl's errorCode."""

import os
import subprocess
import sys
import tkinter
from typing import Callable, Tuple

import pytest

import snapphoto


def failure_of(call: Callable[[], object]) -> snapphoto.SnapPhotoError:
    with pytest.raises(snapphoto.SnapPhotoError) as caught:
        call()
    error = caught.value
    assert isinstance(error, tkinter.TclError)
    assert str(error) and error.args == (str(error),)
    assert type(error.code) is tuple and all(type(word) is str for word in error.code)
    return error


# (name, arguments of snap and array after the photo's place, message, code)
COMMAND_FAILURES = [
    ("missing image", ("nosuch",), "the image name does not exist.",
     ("SNAPPHOTO", "IMAGE")),
    ("bad format letter", ("{photo}", "rgbx"), "invalid format character encountered.",
     ("SNAPPHOTO", "FORMAT")),
    ("format of an option's shape", ("{photo}", "-reverse"),
     "invalid format character encountered.", ("SNAPPHOTO", "FORMAT")),
    ("upper-case format", ("{photo}", "RGBA"), "invalid format character encountered.",
     ("SNAPPHOTO", "FORMAT")),
    ("NUL in the format", ("{photo}", "r\0"), "invalid format character encountered.",
     ("SNAPPHOTO", "FORMAT")),
    ("non-ASCII format", ("{photo}", "r\u00e9"), "invalid format character encountered.",
     ("SNAPPHOTO", "FORMAT")),
    ("NUL in the name", ("{photo}\0x",), "the image name does not exist.",
     ("SNAPPHOTO", "IMAGE")),
    # A name that begins with a zero byte is not empty.
    ("NUL as the name", ("\0",), "the image name does not exist.",
     ("SNAPPHOTO", "IMAGE")),
    ("NUL first in the name", ("\0x",), "the image name does not exist.",
     ("SNAPPHOTO", "IMAGE")),
    # The photo is looked up before the format is read.
    ("NUL in the format of a missing image", ("nosuch", "r\0"),
     "the image name does not exist.", ("SNAPPHOTO", "IMAGE")),
    ("empty image name", ("",), "image name not specified.",
     ("SNAPPHOTO", "ARGS", "NOIMAGE")),
    ("name of an option's shape", ("-x",), "unknown option encountered.",
     ("SNAPPHOTO", "ARGS", "OPTION")),
    ("a bitmap, not a photo", ("{bitmap}",), "the image name does not exist.",
     ("SNAPPHOTO", "IMAGE")),
    ("output past 2 GiB", ("{large}", "r" * 537), "image too large for the requested format.",
     ("SNAPPHOTO", "SIZE")),
]


@pytest.fixture(scope="module")
def images(root):
    photo = tkinter.PhotoImage(master=root, width=3, height=2)
    bitmap = tkinter.BitmapImage(master=root, data="#define b_width 1\n#define b_height 1\n"
                                 "static unsigned char b_bits[] = { 0x01 };\n")
    large = tkinter.PhotoImage(master=root, width=2000, height=2000)
    yield {"photo": photo, "bitmap": bitmap, "large": large}
    for image in (photo, bitmap, large):
        root.tk.call("image", "delete", image.name)


@pytest.mark.parametrize("function", [snapphoto.snap, snapphoto.array])
@pytest.mark.parametrize("name,arguments,message,code", COMMAND_FAILURES,
                         ids=[row[0] for row in COMMAND_FAILURES])
def test_command_failures(images, function, name: str, arguments: tuple,
                          message: str, code: Tuple[str, ...]) -> None:
    words = [images[word[1:-1]] if word.startswith("{") and word.endswith("}")
             else word.replace("{photo}", images["photo"].name) for word in arguments]
    error = failure_of(lambda: function(*words))
    assert str(error) == message
    assert error.code == code


def raw_byte(byte: int) -> str:
    """A str that tkinter hands to Tcl as the one byte `byte`: itself below
    0x80, above that the surrogate that Python's "surrogateescape" error
    handler, with which tkinter encodes, turns into that byte."""
    return chr(byte) if byte < 0x80 else chr(0xDC00 + byte)


def test_every_byte_as_a_format_letter(root) -> None:
    """Each byte from 1 to 255 alone as the format of snap and of put:
    exactly 0, a, b, g and r are letters, every other byte is refused."""
    assert {root.tk.call("string", "bytelength", raw_byte(byte))
            for byte in range(1, 256)} == {1}
    photo = tkinter.PhotoImage(master=root, width=1, height=1)
    letters = {"snap": "", "put": ""}
    for byte in range(1, 256):
        for command, call in (("snap", lambda: snapphoto.snap(photo, raw_byte(byte))),
                              ("put", lambda: snapphoto.put(photo, b"\x80", 1, 1,
                                                            raw_byte(byte)))):
            try:
                call()
            except snapphoto.SnapPhotoError as error:
                assert (str(error), error.code) == (
                    "invalid format character encountered.", ("SNAPPHOTO", "FORMAT")), byte
            else:
                letters[command] += chr(byte)
    root.tk.call("image", "delete", photo.name)
    assert letters == {"snap": "0abgr", "put": "0abgr"}


@pytest.mark.parametrize("function", [snapphoto.snap, snapphoto.array])
def test_photo_deleted_between_calls(root, function) -> None:
    photo = tkinter.PhotoImage(master=root, width=4, height=4)
    assert len(snapphoto.snap(photo)) == 48
    root.tk.call("image", "delete", photo.name)
    error = failure_of(lambda: function(photo))
    assert str(error) == "the image name does not exist."
    assert error.code == ("SNAPPHOTO", "IMAGE")


@pytest.mark.parametrize("function", [snapphoto.snap, snapphoto.array])
def test_interpreter_without_tk(function) -> None:
    interpreter = tkinter.Tcl()
    snapphoto.load(interpreter)
    error = failure_of(lambda: function("anything", master=interpreter))
    assert str(error) == "Tk is not loaded in this interpreter."
    assert error.code == ("SNAPPHOTO", "TK")


def test_main_window_destroyed(root) -> None:
    other = tkinter.Tk()
    snapphoto.load(other)
    photo = tkinter.PhotoImage(master=other, width=2, height=2)
    assert len(snapphoto.snap(photo, "rgba")) == 16
    other.destroy()
    for function in (snapphoto.snap, snapphoto.array):
        error = failure_of(lambda: function(photo))
        assert str(error) == "Tk is not loaded in this interpreter."
        assert error.code == ("SNAPPHOTO", "TK")


@pytest.mark.parametrize("call", [
    lambda: snapphoto.load(),
    lambda: snapphoto.snap("pyimage1"),
    lambda: snapphoto.array("pyimage1", "rgb"),
], ids=["load", "snap", "array"])
def test_no_tk_root(monkeypatch, call) -> None:
    monkeypatch.setattr(tkinter, "_default_root", None)
    error = failure_of(call)
    assert str(error).startswith("no Tk root:")
    assert error.code == ("SNAPPHOTO", "PYTHON", "NOROOT")


def test_no_tk_root_in_a_fresh_program() -> None:
    """The same in a program that never made a Tk root, and one that
    turned the default root off."""
    for setup in ("", "tkinter.NoDefaultRoot(); tkinter.Tk(); "):
        script = ("import tkinter, snapphoto\n%s\n"
                  "try:\n    snapphoto.load()\n"
                  "except snapphoto.SnapPhotoError as error:\n"
                  "    print(error.code, error)\n" % setup)
        result = subprocess.run([sys.executable, "-c", script], capture_output=True,
                                text=True, check=True)
        assert result.stdout.startswith("('SNAPPHOTO', 'PYTHON', 'NOROOT') no Tk root:")


@pytest.mark.parametrize("call,kind,code", [
    (lambda root: snapphoto.snap(42), TypeError, "PHOTO"),
    (lambda root: snapphoto.array(None), TypeError, "PHOTO"),
    (lambda root: snapphoto.snap("pyimage1", b"rgb"), TypeError, "FORMAT"),
    (lambda root: snapphoto.load(master="."), TypeError, "MASTER"),
], ids=["int photo", "None photo", "bytes format", "str master"])
def test_wrong_argument_types(root, call, kind, code: str) -> None:
    error = failure_of(lambda: call(root))
    assert isinstance(error, kind)
    assert error.code == ("SNAPPHOTO", "PYTHON", code)


def test_array_without_numpy(root) -> None:
    """Without numpy, array() says what is missing; snap() does not need it."""
    script = (
        "import sys, tkinter\nsys.modules['numpy'] = None\n"
        "import snapphoto\nroot = tkinter.Tk()\nsnapphoto.load(root)\n"
        "photo = tkinter.PhotoImage(width=2, height=1)\n"
        "assert len(snapphoto.snap(photo, 'rgba')) == 8\n"
        "try:\n    snapphoto.array(photo)\n"
        "except ImportError as error:\n"
        "    assert isinstance(error, snapphoto.SnapPhotoError)\n"
        "    print(error.code, error)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True,
                            text=True, env=dict(os.environ), check=True)
    assert result.stdout.startswith(
        "('SNAPPHOTO', 'PYTHON', 'NUMPY') snapphoto.array needs numpy")
