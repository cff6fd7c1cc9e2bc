"""The pixels of a tkinter photo image as bytes or a numpy array.

snapphoto is the Python side of the snapPhoto Tcl/Tk extension. It runs the
extension's ``snapPhoto`` command in the Tcl interpreter that tkinter
already has, so a ``tkinter.PhotoImage`` hands over all of its pixels in one
call, in the layout asked for::

    import tkinter, snapphoto
    root = tkinter.Tk()
    snapphoto.load()                                  # once per interpreter
    photo = tkinter.PhotoImage(file="picture.png")
    rgba = snapphoto.snap(photo, "rgba")              # bytes, 4 per pixel
    pixels = snapphoto.array(photo)                   # (height, width, 4) uint8
    snapphoto.put(photo, rgba, width, height, "rgba")  # and back: bytes ...
    snapphoto.put_array(photo, pixels)                # ... or an array

The format is the command's: one output byte per letter, per pixel, in the
letters' order, from ``r``, ``g``, ``b``, ``a`` and ``0`` (a zero byte);
``reverse=True`` gives the rows from the bottom up. put() and put_array()
take pixels the other way, with the ``snapPhoto::put`` command: each of
``r g b a`` at most once, ``0`` a byte that is skipped.

walk() names the pixel walk that snap() uses on this processor (such as
``avx2`` or ``neon``; ``reference`` is the plain byte-by-byte one). The
environment variable ``SNAPPHOTO_WALK`` forces another walk that this
processor runs, by that name, for bug reports and benchmarks; a name of no
such walk is ignored. The bytes are the same whichever walk runs.

Every failure raises :class:`SnapPhotoError`, a ``tkinter.TclError`` with
the command's message and Tcl's ``errorCode`` as ``code``.
"""

import os
import tkinter
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

if TYPE_CHECKING:  # numpy is imported only by array(), when it runs
    import numpy

__all__ = ["SnapPhotoError", "load", "snap", "array", "put", "put_array", "walk"]

_COMMAND = "snapPhoto"
_PUT_COMMAND = "snapPhoto::put"
_WALK_COMMAND = "snapPhoto::walk"
_PACKAGE = "snapPhoto"
_LIBRARY_VARIABLE = "SNAPPHOTO_LIBRARY"

Master = Any  # a tkinter.Tk, a widget, an image, or their interpreter (.tk)
Photo = Union[tkinter.PhotoImage, str]


class SnapPhotoError(tkinter.TclError):
    """A failure of snapphoto or of the snapPhoto command.

    ``str(error)`` is the message (for the command's own failures, the first
    line of Tcl's ``errorInfo``, such as ``the image name does not exist.``);
    ``code`` is Tcl's ``errorCode`` as a tuple of strings, such as
    ``('SNAPPHOTO', 'IMAGE')``, or ``('NONE',)`` where Tcl gave none.

    Failures found on the Python side have the code
    ``('SNAPPHOTO', 'PYTHON', X)``: ``NOROOT`` (no master and no default
    root), ``LIBRARY`` (the shared library did not load), ``PACKAGE`` (no
    library named and no package installed), ``NUMPY`` (numpy is missing;
    also an ImportError), ``PHOTO``, ``FORMAT``, ``MASTER``, ``DATA`` and
    ``SIZE`` (an argument of the wrong type; also a TypeError), ``ARRAY``
    (put_array: an array of the wrong type, a TypeError, or of a shape that
    needs another format, a ValueError).
    """

    def __init__(self, message: str, code: Tuple[str, ...] = ("NONE",)) -> None:
        super().__init__(message)
        self.code: Tuple[str, ...] = tuple(code)


class _NumpyMissingError(SnapPhotoError, ImportError):
    """array() without numpy: both a SnapPhotoError and an ImportError."""


class _ArgumentTypeError(SnapPhotoError, TypeError):
    """An argument of the wrong type: both a SnapPhotoError and a TypeError."""


class _ArgumentValueError(SnapPhotoError, ValueError):
    """An argument of the right type but a wrong shape: both a
    SnapPhotoError and a ValueError."""


def _interpreter(master: Optional[Master]) -> Any:
    """The Tcl interpreter (tkinter's tkapp) of master, or of tkinter's
    default root."""
    if master is None:
        master = getattr(tkinter, "_default_root", None)
        if master is None:
            raise SnapPhotoError(
                "no Tk root: no master given and tkinter has no default root "
                "(create tkinter.Tk() first, or pass master=)",
                ("SNAPPHOTO", "PYTHON", "NOROOT"))
    interp = getattr(master, "tk", master)
    if not (hasattr(interp, "call") and hasattr(interp, "globalgetvar")):
        raise _ArgumentTypeError(
            "master must be a tkinter.Tk, a widget or an image, not %s"
            % type(master).__name__, ("SNAPPHOTO", "PYTHON", "MASTER"))
    return interp


def _error_code(interp: Any) -> Tuple[str, ...]:
    try:
        return tuple(str(word) for word in
                     interp.splitlist(interp.globalgetvar("errorCode")))
    except tkinter.TclError:
        return ("NONE",)


def _failure(interp: Any, error: tkinter.TclError) -> SnapPhotoError:
    """A SnapPhotoError for a Tcl command that has just failed in interp.

    The snapPhoto command leaves its result (and so tkinter's message)
    empty and puts its message at the head of errorInfo, which Tcl sets
    for the failed call and keeps until the next failure.
    """
    message = str(error)
    if not message:
        try:
            info = str(interp.globalgetvar("errorInfo"))
        except tkinter.TclError:
            info = ""
        message = info.split("\n", 1)[0]
    if not message:
        message = "the snapPhoto command failed without a message"
    return SnapPhotoError(message, _error_code(interp))


def _call(interp: Any, *words: Any) -> Any:
    """Runs one Tcl command; a failure becomes a SnapPhotoError with the
    command's message and errorCode. Every command of the package goes
    through here (or through _failure, where a failure needs handling)."""
    try:
        return interp.call(*words)
    except tkinter.TclError as error:
        raise _failure(interp, error) from None


def _call_loading(interp: Any, *words: Any) -> Any:
    """Runs a command of the package, like _call; where the interpreter
    does not have the command yet, loads it (see load()), once, and runs it
    again."""
    try:
        return interp.call(*words)
    except tkinter.TclError as error:
        failure = _failure(interp, error)
        if failure.code != ("TCL", "LOOKUP", "COMMAND", words[0]):
            raise failure from None
    load(interp)
    return _call(interp, *words)


def _numpy(function: str) -> Any:
    """The numpy module, for the function of that name, which needs it."""
    try:
        import numpy
    except ImportError as error:
        raise _NumpyMissingError(
            "snapphoto.%s needs numpy, which is not installed "
            "(Debian: apt-get install python3-numpy): %s" % (function, error),
            ("SNAPPHOTO", "PYTHON", "NUMPY")) from None
    return numpy


def _loaded(interp: Any) -> bool:
    return bool(_call(interp, "info", "commands", "::" + _COMMAND))


# The mark with which the library records the Tcl version it is built for.
_BUILD_TAG = b"SNAPPHOTO-TCL-VERSION "


def _built_for(path: str) -> Optional[str]:
    """The Tcl version ("8.6", "9.0") that the library at path is built
    for, as it records it, or None where the file cannot be read or holds
    no such record (Tcl's load then has its say)."""
    try:
        with open(path, "rb") as library:
            data = library.read()
    except OSError:
        return None
    start = data.find(_BUILD_TAG)
    if start < 0:
        return None
    start += len(_BUILD_TAG)
    end = data.find(b"\0", start)
    return data[start:end].decode("ascii", "replace") if end > start else None


def _load_library(interp: Any, library: "Union[str, os.PathLike[str]]",
                  origin: str) -> str:
    path = os.path.abspath(os.fspath(library))
    # A library built for another Tcl than tkinter's would bring a second
    # Tcl into the process: refused before it is loaded.
    tcl_version = str(interp.call("info", "tclversion"))
    built_for = _built_for(path)
    if built_for is not None and built_for != tcl_version:
        raise SnapPhotoError(
            "cannot load the snapPhoto library %s (%s): it is built for Tcl %s, "
            "but tkinter runs Tcl %s; use a snapPhoto built for Tcl %s"
            % (path, origin, built_for, tcl_version, tcl_version),
            ("SNAPPHOTO", "PYTHON", "LIBRARY"))
    try:
        interp.call("load", path, "Snapphoto")
    except tkinter.TclError as error:
        failure = _failure(interp, error)
        raise SnapPhotoError(
            "cannot load the snapPhoto library %s (%s): %s"
            % (path, origin, failure), ("SNAPPHOTO", "PYTHON", "LIBRARY")) from None
    return _version(interp)


def _version(interp: Any) -> str:
    try:
        return str(interp.call("package", "present", _PACKAGE))
    except tkinter.TclError:  # a snapPhoto command from elsewhere
        return ""


def _own_library(interp: Any) -> Optional[str]:
    """The library that an installed wheel carries beside this module, for
    the interpreter's Tcl version, or None."""
    extension = str(interp.call("info", "sharedlibextension"))
    major = str(interp.call("info", "tclversion")).split(".")[0]
    # Tcl 9 libraries carry the prefix "tcl9", so that both can lie side
    # by side; Tcl's load takes it off to find Snapphoto_Init.
    name = ("tcl9" if major == "9" else "") + _PACKAGE + extension
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    return path if os.path.isfile(path) else None


def load(master: Optional[Master] = None, *,
         library: "Optional[Union[str, os.PathLike[str]]]" = None) -> str:
    """Makes the snapPhoto command available in master's interpreter.

    master is any widget, image or ``tkinter.Tk`` (default: tkinter's
    default root). The command comes from, in this order: the shared
    library ``library`` (a path to snapPhoto.so), the library that a pip
    install put beside this module, the library that the
    ``SNAPPHOTO_LIBRARY`` environment variable names, or the installed Tcl
    package (``package require snapPhoto``). Where the command is there
    already, nothing is loaded. Returns the package's version.

    Raises SnapPhotoError when there is no Tk root, when the library is
    built for another Tcl version than tkinter's or cannot be loaded, or
    when the package is not installed.
    """
    interp = _interpreter(master)
    if _loaded(interp):
        return _version(interp)
    if library is not None:
        return _load_library(interp, library, "library=")
    own = _own_library(interp)
    if own is not None:
        return _load_library(interp, own, "installed with the module")
    from_environment = os.environ.get(_LIBRARY_VARIABLE)
    if from_environment:
        return _load_library(interp, from_environment, _LIBRARY_VARIABLE)
    try:
        return str(interp.call("package", "require", _PACKAGE))
    except tkinter.TclError as error:
        failure = _failure(interp, error)
        raise SnapPhotoError(
            "package snapPhoto not found (%s): install snapPhoto, add the "
            "lib/tcltk directory of its prefix to TCLLIBPATH, or name "
            "snapPhoto.so with library= or %s"
            % (failure, _LIBRARY_VARIABLE),
            ("SNAPPHOTO", "PYTHON", "PACKAGE")) from None


def _photo_interpreter(photo: Photo, format: str,
                       master: Optional[Master]) -> Tuple[Any, str]:
    """The interpreter and the name of photo: a tkinter image lives in its
    own interpreter, a name in master's."""
    if not isinstance(format, str):
        raise _ArgumentTypeError(
            "format must be a str, not %s" % type(format).__name__,
            ("SNAPPHOTO", "PYTHON", "FORMAT"))
    if isinstance(photo, tkinter.Image):
        return _interpreter(photo), photo.name
    if isinstance(photo, str):
        return _interpreter(master), photo
    raise _ArgumentTypeError(
        "photo must be a tkinter.PhotoImage or an image name, not %s"
        % type(photo).__name__, ("SNAPPHOTO", "PYTHON", "PHOTO"))


def _snap(interp: Any, name: str, format: str, reverse: bool) -> bytes:
    words = [_COMMAND, "-format", format]
    if reverse:
        words.append("-reverse")
    words.append(name)
    result = _call_loading(interp, *words)
    if isinstance(result, bytes):
        return result
    # An interpreter made with tkinter.wantobjects = 0 gives every result as
    # a str, with one character (U+0000 to U+00FF) for each byte.
    return str(result).encode("latin-1")


def snap(photo: Photo, format: str = "rgb", reverse: bool = False, *,
         master: Optional[Master] = None) -> bytes:
    """The pixels of a photo image as bytes.

    photo is a ``tkinter.PhotoImage`` or the name of a photo image (in the
    interpreter of master, by default tkinter's default root). format holds
    one letter for each output byte of a pixel (``r g b a 0``); the result
    is width x height x len(format) bytes, rows from the top down, or from
    the bottom up with reverse=True. The command is loaded (see load()) if
    it is not there yet.

    Raises SnapPhotoError: no such photo, a bad format, no Tk.
    """
    interp, name = _photo_interpreter(photo, format, master)
    return _snap(interp, name, format, bool(reverse))


def array(photo: Photo, format: str = "rgba", reverse: bool = False, *,
          master: Optional[Master] = None) -> "numpy.ndarray":
    """The pixels of a photo image as a numpy array.

    Takes the arguments of snap() and gives a writable, C-contiguous uint8
    array of shape (height, width, len(format)) that owns its memory.
    Needs numpy (Debian: python3-numpy).
    """
    numpy = _numpy("array")
    interp, name = _photo_interpreter(photo, format, master)
    data = _snap(interp, name, format, bool(reverse))
    width = int(_call(interp, "image", "width", name))
    height = int(_call(interp, "image", "height", name))
    channels = len(format)
    if len(data) != width * height * channels:
        raise SnapPhotoError(
            "%d bytes for a %dx%d photo in format %r"
            % (len(data), width, height, format), ("SNAPPHOTO", "PYTHON", "SIZE"))
    # numpy cannot make an array over bytes writable: the copy is the array.
    return numpy.frombuffer(data, dtype=numpy.uint8).reshape(
        height, width, channels).copy()


def _data_bytes(data: Any) -> bytes:
    """data as bytes for the command: tkinter hands only bytes to Tcl as a
    byte array (a bytearray or memoryview would arrive as its repr)."""
    if isinstance(data, bytes):
        return data
    if isinstance(data, str):
        raise _ArgumentTypeError(
            "data must be bytes or another buffer of bytes, not str",
            ("SNAPPHOTO", "PYTHON", "DATA"))
    try:
        view = memoryview(data)
    except TypeError:
        raise _ArgumentTypeError(
            "data must be bytes or another buffer of bytes, not %s"
            % type(data).__name__, ("SNAPPHOTO", "PYTHON", "DATA")) from None
    with view:
        return view.tobytes()


def _put(interp: Any, name: str, data: bytes, width: int, height: int,
         format: str, reverse: bool) -> None:
    words = [_PUT_COMMAND, "-format", format]
    if reverse:
        words.append("-reverse")
    words += [name, width, height, data]
    _call_loading(interp, *words)


def _size(value: Any, what: str) -> int:
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise _ArgumentTypeError(
            "%s must be an int, not %s" % (what, type(value).__name__),
            ("SNAPPHOTO", "PYTHON", "SIZE"))
    return value.__index__()


def put(photo: Photo, data: Any, width: int, height: int, format: str = "rgb",
        reverse: bool = False, *, master: Optional[Master] = None) -> None:
    """Puts raw pixel bytes into a photo image: the inverse of snap().

    data holds width x height x len(format) bytes (bytes, or any buffer of
    bytes such as a bytearray or memoryview), one byte per letter of format
    for each pixel, rows from the top down, or from the bottom up with
    reverse=True. The letters are those of snap(): ``r g b a`` a channel,
    each at most once, and ``0`` a byte that is skipped. A colour left out
    is 0, alpha left out 255. Afterwards the photo is exactly width x height
    pixels, as given; a width or height of 0 (with empty data) blanks it
    and keeps its size.

    Raises SnapPhotoError: no such photo, a bad format, a length that does
    not match, no Tk; a TypeError (also a SnapPhotoError) for arguments of
    the wrong type.
    """
    interp, name = _photo_interpreter(photo, format, master)
    _put(interp, name, _data_bytes(data), _size(width, "width"),
         _size(height, "height"), format, bool(reverse))


# The default format of put_array for each number of bytes a pixel.
_ARRAY_FORMATS = {3: "rgb", 4: "rgba"}


def put_array(photo: Photo, array: "numpy.ndarray", format: Optional[str] = None,
              reverse: bool = False, *, master: Optional[Master] = None) -> None:
    """Puts a numpy array of pixels into a photo image: the inverse of
    array().

    array is a uint8 array of shape (height, width, n), contiguous or not
    (a slice, a flipped or transposed view), or (height, width) for one
    byte a pixel. format defaults to ``rgb`` for n = 3 and ``rgba`` for
    n = 4; any other n, and a 2-D array, need a format of n letters (see
    put()). Needs numpy (Debian: python3-numpy).
    """
    numpy = _numpy("put_array")
    if not isinstance(array, numpy.ndarray):
        raise _ArgumentTypeError(
            "array must be a numpy.ndarray, not %s" % type(array).__name__,
            ("SNAPPHOTO", "PYTHON", "ARRAY"))
    if array.dtype != numpy.uint8:
        raise _ArgumentTypeError(
            "array must be of dtype uint8, not %s" % array.dtype,
            ("SNAPPHOTO", "PYTHON", "ARRAY"))
    if array.ndim not in (2, 3):
        raise _ArgumentValueError(
            "array must have the shape (height, width, n) or (height, width), "
            "not %r" % (array.shape,), ("SNAPPHOTO", "PYTHON", "ARRAY"))
    height, width = array.shape[:2]
    channels = array.shape[2] if array.ndim == 3 else 1
    if format is None:
        if array.ndim == 2 or channels not in _ARRAY_FORMATS:
            raise _ArgumentValueError(
                "an array of shape %r needs a format of %d letters"
                % (array.shape, channels), ("SNAPPHOTO", "PYTHON", "ARRAY"))
        format = _ARRAY_FORMATS[channels]
    interp, name = _photo_interpreter(photo, format, master)
    if len(format) != channels:
        raise _ArgumentValueError(
            "format %r has %d letters for an array of %d bytes a pixel"
            % (format, len(format), channels), ("SNAPPHOTO", "PYTHON", "ARRAY"))
    # tobytes() gives the pixels in row order for any strides: the one copy
    # that tkinter's hand-over to Tcl needs anyway.
    _put(interp, name, array.tobytes(), width, height, format, bool(reverse))


def walk(master: Optional[Master] = None) -> str:
    """The name of the pixel walk that snap() uses now in master's
    interpreter (default: tkinter's default root), such as ``avx2``: the
    best one this processor runs, or the one that the environment variable
    ``SNAPPHOTO_WALK`` names when this processor runs it. The command is
    loaded (see load()) if it is not there yet.
    """
    return str(_call_loading(_interpreter(master), _WALK_COMMAND))
