"""load(): from library=, from $SNAPPHOTO_LIBRARY, from an installed
package, and the failures when none of them is there."""

import os
import pathlib
import subprocess
import sys
import tkinter
from typing import Iterator

import pytest

import snapphoto


@pytest.fixture
def fresh(monkeypatch) -> Iterator[tkinter.Tk]:
    """A new Tk interpreter, with no SNAPPHOTO_LIBRARY in the environment."""
    monkeypatch.delenv("SNAPPHOTO_LIBRARY", raising=False)
    interpreter = tkinter.Tk()
    yield interpreter
    interpreter.destroy()


def loaded_files(interpreter) -> list:
    """The files that Tcl's load put into this interpreter as Snapphoto."""
    tk = interpreter.tk
    entries = [tk.splitlist(entry) for entry in tk.splitlist(tk.call("info", "loaded", ""))]
    return [str(entry[0]) for entry in entries if str(entry[1]) == "Snapphoto"]


LIBRARY = os.environ.get("SNAPPHOTO_LIBRARY")
VERSION = os.environ.get("SNAPPHOTO_VERSION", "0.1")  # the project's, from CTest


def skip_if_module_carries_library() -> None:
    """A module installed by pip loads the library beside it before
    SNAPPHOTO_LIBRARY and the installed package are looked at."""
    folder = pathlib.Path(snapphoto.__file__).parent
    if any(folder.glob("*snapPhoto.*")):
        pytest.skip("the module carries its own library, which load() takes first")


def library_under_test() -> str:
    if not LIBRARY:
        pytest.skip("SNAPPHOTO_LIBRARY names no library under test")
    return os.path.abspath(LIBRARY)


def test_library_argument_and_reload(fresh) -> None:
    library = library_under_test()
    assert snapphoto.load(fresh, library=pathlib.Path(library)) == VERSION
    assert loaded_files(fresh) == [library]
    assert snapphoto.load(fresh) == VERSION  # a second load does nothing
    assert fresh.tk.call("package", "present", "snapPhoto") == VERSION
    assert len(snapphoto.snap(tkinter.PhotoImage(master=fresh, width=2, height=3))) == 18


def test_environment_variable(fresh, monkeypatch) -> None:
    library = library_under_test()
    monkeypatch.setenv("SNAPPHOTO_LIBRARY", library)
    # snap() loads the command by itself where it is missing.
    photo = tkinter.PhotoImage(master=fresh, width=1, height=1)
    assert snapphoto.snap(photo, "a") == b"\x00"
    assert loaded_files(fresh) == [library]


def test_put_loads_the_command(fresh, monkeypatch) -> None:
    """put() in an interpreter that has never had the command loads it by
    itself, as snap() does."""
    library = library_under_test()
    monkeypatch.setenv("SNAPPHOTO_LIBRARY", library)
    photo = tkinter.PhotoImage(master=fresh, width=3, height=2)
    snapphoto.put(photo, b"\1\2\3\4", 1, 1, "rgba")
    assert loaded_files(fresh) == [library]
    assert snapphoto.snap(photo, "rgba") == b"\1\2\3\4"


@pytest.mark.parametrize("how", ["argument", "environment"])
def test_missing_library(fresh, monkeypatch, tmp_path, how: str) -> None:
    missing = tmp_path / "no" / "snapPhoto.so"
    if how == "environment":
        skip_if_module_carries_library()
        monkeypatch.setenv("SNAPPHOTO_LIBRARY", str(missing))
        call = lambda: snapphoto.load(fresh)
        origin = "(SNAPPHOTO_LIBRARY)"
    else:
        call = lambda: snapphoto.load(fresh, library=str(missing))
        origin = "(library=)"
    with pytest.raises(snapphoto.SnapPhotoError) as caught:
        call()
    message = str(caught.value)
    assert message.startswith("cannot load the snapPhoto library %s %s: " % (missing, origin))
    assert "No such file" in message
    assert caught.value.code == ("SNAPPHOTO", "PYTHON", "LIBRARY")
    assert loaded_files(fresh) == []


def test_library_of_other_tcl_version(fresh, tmp_path) -> None:
    """A library that records another Tcl version than tkinter's is refused
    before Tcl loads it; so is the real build for the other version, where
    one is at hand (SNAPPHOTO_OTHER_LIBRARY)."""
    ours = str(fresh.tk.call("info", "tclversion"))
    other = "9.0" if ours.startswith("8.") else "8.6"
    fake = tmp_path / "snapPhoto.so"
    fake.write_bytes(b"\x7fELF" + bytes(100) + b"SNAPPHOTO-TCL-VERSION " + other.encode()
                     + b"\0" + bytes(100))
    libraries = [str(fake)]
    if os.environ.get("SNAPPHOTO_OTHER_LIBRARY"):
        libraries.append(os.path.abspath(os.environ["SNAPPHOTO_OTHER_LIBRARY"]))
    for library in libraries:
        with pytest.raises(snapphoto.SnapPhotoError) as caught:
            snapphoto.load(fresh, library=library)
        assert str(caught.value) == (
            "cannot load the snapPhoto library %s (library=): it is built for Tcl %s, "
            "but tkinter runs Tcl %s; use a snapPhoto built for Tcl %s"
            % (library, other, ours, ours))
        assert caught.value.code == ("SNAPPHOTO", "PYTHON", "LIBRARY")
        assert loaded_files(fresh) == []


def test_other_tcl_version_refused_by_tcl(fresh) -> None:
    """Tcl's own load of the other version's library, past the module's
    check: the library refuses the interpreter instead of crashing it."""
    other_library = os.environ.get("SNAPPHOTO_OTHER_LIBRARY")
    if not other_library:
        pytest.skip("SNAPPHOTO_OTHER_LIBRARY names no build for the other Tcl version")
    ours = str(fresh.tk.call("info", "tclversion"))
    with pytest.raises(tkinter.TclError) as caught:
        fresh.tk.call("load", os.path.abspath(other_library), "Snapphoto")
    assert str(caught.value) == (
        "this snapPhoto library is built for Tcl %s and cannot be loaded into Tcl %s: "
        "load a snapPhoto built for Tcl %s"
        % ("9.0" if ours.startswith("8.") else "8.6", fresh.tk.call("info", "patchlevel"), ours))
    assert fresh.tk.splitlist(fresh.tk.call("set", "errorCode")) == ("SNAPPHOTO", "VERSION")
    assert fresh.tk.call("info", "commands", "snapPhoto*") == ""


OWN_LIBRARY_PROGRAM = r"""
import tkinter
import snapphoto
root = tkinter.Tk()
print(snapphoto.load())
print(" ".join(str(root.tk.splitlist(entry)[0])
               for entry in root.tk.splitlist(root.tk.call("info", "loaded", ""))
               if str(root.tk.splitlist(entry)[1]) == "Snapphoto"))
"""


def test_own_library_comes_first(tmp_path) -> None:
    """A module with the library beside it, as pip installs it, loads that
    library, before SNAPPHOTO_LIBRARY and the installed Tcl package."""
    library = library_under_test()
    package = tmp_path / "snapphoto"
    package.mkdir()
    (package / "__init__.py").write_bytes(pathlib.Path(snapphoto.__file__).read_bytes())
    own = package / os.path.basename(library)
    own.write_bytes(pathlib.Path(library).read_bytes())
    environment = {name: value for name, value in os.environ.items() if name != "TCLLIBPATH"}
    environment.update(PYTHONPATH=str(tmp_path),
                       SNAPPHOTO_LIBRARY=str(tmp_path / "elsewhere" / "snapPhoto.so"))
    result = subprocess.run([sys.executable, "-c", OWN_LIBRARY_PROGRAM], capture_output=True,
                            text=True, env=environment, cwd=str(tmp_path), check=True)
    assert result.stdout.split("\n")[:2] == [VERSION, str(own)]


def test_package_not_installed(fresh, tmp_path) -> None:
    """Nothing names a library and Tcl finds no package: the message says
    what is missing and how to supply it; snap() says the same."""
    skip_if_module_carries_library()
    fresh.tk.call("set", "auto_path", [str(tmp_path)])
    for call in (lambda: snapphoto.load(fresh),
                 lambda: snapphoto.snap(tkinter.PhotoImage(master=fresh, width=1, height=1))):
        with pytest.raises(snapphoto.SnapPhotoError) as caught:
            call()
        message = str(caught.value)
        assert message.startswith("package snapPhoto not found (can't find package snapPhoto)")
        assert "TCLLIBPATH" in message and "SNAPPHOTO_LIBRARY" in message
        assert caught.value.code == ("SNAPPHOTO", "PYTHON", "PACKAGE")


INSTALLED_PROGRAM = r"""
import sys, tkinter
import snapphoto
root = tkinter.Tk()
photo = tkinter.PhotoImage(file=sys.argv[1])
print(snapphoto.__file__)
print(snapphoto.load())
print(" ".join(str(root.tk.splitlist(entry)[0])
               for entry in root.tk.splitlist(root.tk.call("info", "loaded", ""))
               if str(root.tk.splitlist(entry)[1]) == "Snapphoto"))
sys.stdout.flush()
sys.stdout.buffer.write(snapphoto.snap(photo, "rgba"))
"""


def test_installed_package_and_module(tmp_path, png_files) -> None:
    """cmake --install into a prefix: Debian's python3 finds the module in
    the directory it searches for /usr/local, and load() finds the installed
    package through TCLLIBPATH, with nothing else set."""
    build = os.environ.get("SNAPPHOTO_BUILD_DIR")
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    if not build:
        pytest.skip("SNAPPHOTO_BUILD_DIR names no build to install")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True,
                   stdout=subprocess.DEVNULL)
    modules = sorted(prefix.glob("**/snapphoto/__init__.py"))
    assert len(modules) == 1
    module_dir = modules[0].parent.parent
    # The same place under /usr/local is on the system python3's path.
    under_usr_local = pathlib.Path("/usr/local") / module_dir.relative_to(prefix)
    search_path = subprocess.run([sys.executable, "-I", "-c", "import sys; print(sys.path)"],
                                 capture_output=True, text=True, check=True).stdout
    assert repr(str(under_usr_local)) in search_path

    environment = {name: value for name, value in os.environ.items()
                   if name not in ("SNAPPHOTO_LIBRARY", "PYTHONPATH", "TCLLIBPATH")}
    environment.update(PYTHONPATH=str(module_dir), TCLLIBPATH=str(prefix / "lib" / "tcltk"))
    result = subprocess.run([sys.executable, "-c", INSTALLED_PROGRAM, str(png_files["rgba"])],
                            capture_output=True, env=environment, cwd=str(tmp_path), check=True)
    module_file, version, loaded, data = result.stdout.split(b"\n", 3)
    assert module_file.decode() == str(modules[0])
    assert version.decode() == VERSION
    assert loaded.decode() == str(prefix / "lib" / "tcltk" / ("snapPhoto" + VERSION) / "snapPhoto.so")
    from PIL import Image
    with Image.open(png_files["rgba"]) as image:
        assert data == image.convert("RGBA").tobytes()
