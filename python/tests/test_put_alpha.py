"""put() leaves Tk's partial-alpha flag as Tk's own copy would, with the
command's alpha-scan sentinels on and with SNAPPHOTO_PUT_SENTINELS=0.

Tk keeps a flag that tells whether a photo holds partly transparent pixels,
and it shows on the screen. With the flag set, Tk blends the photo over the
window beneath with the photo's own colours; with it clear, Tk copies the
photo's display pixmap through a mask, and that pixmap's colours go through
the photo's -gamma. A photo with a gamma other than 1 therefore looks
different in the two states even where every pixel is opaque, so a screen
grab of it tells the flag, and the pixels come from snap().

The photos are 640 pixels wide, so that a put of 450 rows goes in five
strips (256 KiB of Tk's layout each, the first one taking the 42 rows left
over), and fit the test's 640x480 virtual screen.
"""

import os
import tkinter
from typing import Iterator, Optional, Tuple

import numpy
import pytest

import snapphoto

WIDTH, HEIGHT = 640, 450
SECOND_STRIP = 42  # the first row of the second strip
GAMMA = 2.0
BACKGROUND = "#3060c0"


@pytest.fixture
def screen(root) -> Iterator[None]:
    from PIL import ImageGrab, features
    if not features.check("xcb"):
        pytest.skip("this Pillow cannot grab the X screen")
    if root.winfo_depth() < 15 or root.winfo_screenvisual() not in ("truecolor", "directcolor"):
        pytest.skip("Tk blends partial alpha only on true-colour screens")
    yield None


def shown(root, photo: tkinter.PhotoImage) -> bytes:
    """The photo as Tk draws it in a label over BACKGROUND: RGB bytes."""
    from PIL import ImageGrab
    top = tkinter.Toplevel(root, bd=0, highlightthickness=0)
    top.overrideredirect(True)
    top.geometry("+0+0")
    label = tkinter.Label(top, image=photo, bd=0, highlightthickness=0, padx=0, pady=0,
                          bg=BACKGROUND)
    label.pack()
    top.lift()
    top.update()
    x, y = label.winfo_rootx(), label.winfo_rooty()
    grab = ImageGrab.grab(bbox=(x, y, x + photo.width(), y + photo.height()),
                          xdisplay=os.environ.get("DISPLAY"))
    top.destroy()
    return grab.convert("RGB").tobytes()


def gamma_photo(root, rgba: Optional[numpy.ndarray] = None) -> tkinter.PhotoImage:
    """A photo with GAMMA, holding rgba when given, by Tk's own put of a
    PNG file's data."""
    photo = tkinter.PhotoImage(master=root, gamma=GAMMA)
    if rgba is not None:
        import base64
        import io
        from PIL import Image
        png = io.BytesIO()
        Image.fromarray(rgba, "RGBA").save(png, "PNG")
        photo.put(base64.b64encode(png.getvalue()).decode("ascii"))
    return photo


def tk_copy(root, photo: tkinter.PhotoImage) -> tkinter.PhotoImage:
    """A photo with GAMMA holding photo's pixels, put by Tk in one block:
    its flag is set exactly when a pixel is partly transparent."""
    copy = gamma_photo(root)
    root.tk.call(copy.name, "copy", photo.name, "-compositingrule", "set")
    return copy


def pixels(height: int, partial: Tuple[Tuple[int, int], ...]) -> numpy.ndarray:
    """Opaque mid-tone pixels with a transparent column, and alpha 128 at
    the (row, column) positions `partial`."""
    rng = numpy.random.default_rng(height + 7 * len(partial))
    rgba = rng.integers(40, 216, size=(height, WIDTH, 4), dtype=numpy.uint8)
    rgba[:, :, 3] = 255
    rgba[:, 5, 3] = 0
    for row, column in partial:
        rgba[row, column, 3] = 128
    return rgba


def test_the_flag_shows_on_the_screen(root, screen) -> None:
    """The observable itself: the same opaque pixels look different with
    one partly transparent pixel beside them."""
    opaque = pixels(2, ())
    partial = opaque.copy()
    partial[1, WIDTH - 1, 3] = 128
    plain_photo, blended_photo = gamma_photo(root, opaque), gamma_photo(root, partial)
    plain, blended = shown(root, plain_photo), shown(root, blended_photo)
    assert plain[:3 * (WIDTH - 1)] != blended[:3 * (WIDTH - 1)]
    for photo in (plain_photo, blended_photo):
        root.tk.call("image", "delete", photo.name)


# (case, format, reverse, height, partly transparent pixels)
CASES = [
    ("strips, none partial", "bgra", False, HEIGHT, ()),
    ("strips, last pixel partial", "bgra", False, HEIGHT, ((HEIGHT - 1, WIDTH - 1),)),
    ("strips, first pixel partial", "argb", True, HEIGHT, ((0, 0),)),
    ("strips, second strip's first pixel partial", "bgra", False, HEIGHT,
     ((SECOND_STRIP, 0),)),
    ("strips, middle partial", "abgr", True, HEIGHT, ((200, 320),)),
    ("Tk's layout, none partial", "rgba", False, HEIGHT, ()),
    ("Tk's layout, first pixel partial", "rgba", False, HEIGHT, ((0, 0),)),
    ("no alpha", "bgr", False, HEIGHT, ()),
    ("no channel", "0", False, HEIGHT, ()),
    ("one row, none partial", "bgra", False, 1, ()),
    ("one row, partial", "bgra", False, 1, ((0, 17),)),
    ("two rows, none partial", "rgba", True, 2, ()),
]


@pytest.mark.parametrize("format,reverse,height,partial", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_sentinels_on_and_off_leave_pixels_and_flag_as_tk_does(
        root, screen, monkeypatch, format: str, reverse: bool, height: int,
        partial: tuple) -> None:
    rgba = pixels(height, partial)
    channel = {"r": 0, "g": 1, "b": 2, "a": 3}
    data = numpy.zeros((height, WIDTH, len(format)), dtype=numpy.uint8)
    for position, letter in enumerate(format):
        if letter != "0":
            data[:, :, position] = rgba[:, :, channel[letter]]
    if reverse:
        data = data[::-1]
    # The photo put into holds partly transparent pixels, so that no flag
    # is right by chance; but for a put of one row, which Tk's put never
    # clears the flag for (it scans a single row only to set it).
    former = pixels(40, ((0, 0), (39, 49)) if height > 1 else ())[:, :50]
    results = []
    for setting in (None, "0"):
        if setting is None:
            monkeypatch.delenv("SNAPPHOTO_PUT_SENTINELS", raising=False)
        else:
            monkeypatch.setenv("SNAPPHOTO_PUT_SENTINELS", setting)
        photo = gamma_photo(root, numpy.ascontiguousarray(former))
        snapphoto.put(photo, data.tobytes(), WIDTH, height, format, reverse)
        copy = tk_copy(root, photo)
        results.append((snapphoto.snap(photo, "rgba"), shown(root, photo), shown(root, copy)))
        for image in (photo, copy):
            root.tk.call("image", "delete", image.name)
    (on_pixels, on_screen, on_copy), (off_pixels, off_screen, off_copy) = results
    assert on_pixels == off_pixels
    assert on_screen == on_copy, "the sentinels' put leaves another flag than Tk's copy"
    assert off_screen == off_copy, "a put without sentinels leaves another flag than Tk's copy"
    assert on_screen == off_screen
