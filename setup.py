"""Builds the snapphoto Python package with the snapPhoto Tcl extension
inside it, for the Tcl/Tk that this Python's tkinter runs.

    pip install .                                   # with the package index
    pip install --no-build-isolation --no-index .   # offline, setuptools and
                                                    # wheel already installed

The extension is built by the project's CMake build (only its library:
-DSNAPPHOTO_EXTENSION_ONLY=ON), so that the compiler flags have one home,
CMakeLists.txt. It is linked against tkinter's Tcl and Tk, with the headers
of the same version found in, in this order: TCL_INCLUDE_DIR and
TK_INCLUDE_DIR from the environment, the prefix of tkinter's Tcl (where a
conda environment keeps them), and the system's (Debian: tcl8.6-dev,
tk8.6-dev). The library goes into the package, where snapphoto.load()
looks first.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
from typing import Dict, List, Optional

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:  # setuptools 70.1 and later
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:  # an sdist needs no wheel
        bdist_wheel = None

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version() -> str:
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as cmake_lists:
        match = re.search(r"project\(snapPhoto\s+VERSION\s+([0-9.]+)", cmake_lists.read())
    if match is None:
        sys.exit("snapphoto: no project version in CMakeLists.txt")
    return match.group(1)


def fail(message: str) -> None:
    """Stops the build with one message, not a compiler's."""
    sys.exit("snapphoto: " + message)


def tkinter_tcl() -> Dict[str, str]:
    """The version of the Tcl/Tk that this Python's tkinter runs, its script
    library, and where their shared libraries are, where the system tells."""
    try:
        import tkinter
        interp = tkinter.Tcl()
    except (ImportError, RuntimeError) as error:
        fail("this Python has no working tkinter (%s); on Debian: apt-get install python3-tk"
             % error)
    found = {"version": str(interp.eval("info tclversion")),
             "library": str(interp.eval("info library"))}
    # tkinter's extension module is linked against both libraries, so they
    # are mapped into this process now (on Linux, /proc tells where from).
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            paths = {line.split(None, 5)[-1].strip() for line in maps if "/" in line}
    except OSError:
        paths = set()
    for path in paths:
        name = os.path.basename(path)
        if re.fullmatch(r"libtcl[0-9.]+\.so(\.[0-9.]+)?", name):
            found["tcl_library"] = path
        elif re.fullmatch(r"lib(tcl9)?tk[0-9.]+\.so(\.[0-9.]+)?", name):
            found["tk_library"] = path
    return found


def declared_version(header: str, macro: str) -> Optional[str]:
    try:
        with open(header, encoding="latin-1") as text:
            match = re.search(r'^#\s*define\s+%s\s+"([0-9.]+)"' % macro, text.read(), re.M)
    except OSError:
        return None
    return match.group(1) if match else None


def header_folders(tcl: Dict[str, str]) -> List[str]:
    """Where tcl.h and tk.h may be, most specific first."""
    version = tcl["version"]
    prefixes = []
    for library in (tcl.get("tcl_library"), tcl["library"]):
        # <prefix>/lib/libtcl8.6.so, <prefix>/lib/tcl8.6 (the script
        # library) or, on Debian, <prefix>/lib/<triplet>/libtcl8.6.so.
        if library:
            folder = os.path.dirname(os.path.realpath(library))
            for _ in range(3):
                folder = os.path.dirname(folder)
                prefixes.append(folder)
    prefixes += [sys.prefix, sys.base_prefix, "/usr/local", "/usr"]
    folders = []
    for prefix in prefixes:
        for suffix in ("include/tcl" + version, "include/tk" + version, "include"):
            folder = os.path.join(prefix, suffix)
            if folder not in folders:
                folders.append(folder)
    return folders


def find_header(name: str, macro: str, variable: str, tcl: Dict[str, str]) -> str:
    version = tcl["version"]
    named = os.environ.get(variable)
    candidates = [named] if named else header_folders(tcl)
    for folder in candidates:
        if declared_version(os.path.join(folder, name), macro) == version:
            return folder
    if named:
        fail("%s=%s holds no %s of Tcl/Tk %s" % (variable, named, name, version))
    fail("found no %s of Tcl/Tk %s, the version this Python's tkinter runs. Install Tcl/Tk's "
         "development files (Debian and Ubuntu: apt-get install tcl%s-dev tk%s-dev; conda: "
         "conda install tk), or name the folders with TCL_INCLUDE_DIR and TK_INCLUDE_DIR"
         % (name, version, version, version))
    return ""


class BuildWithExtension(build_py):
    """Copies the module, then builds the Tcl extension into the package."""

    def run(self) -> None:
        super().run()
        tcl = tkinter_tcl()
        version = tcl["version"]
        digits = version.replace(".", "")
        tcl_include = find_header("tcl.h", "TCL_VERSION", "TCL_INCLUDE_DIR", tcl)
        tk_include = find_header("tk.h", "TK_VERSION", "TK_INCLUDE_DIR", tcl)
        cmake = shutil.which("cmake")
        if cmake is None:
            fail("building the Tcl extension needs CMake 3.18 or newer (Debian and Ubuntu: "
                 "apt-get install cmake g++; conda: conda install cmake cxx-compiler)")
        build_temp = self.get_finalized_command("build").build_temp
        build = os.path.join(os.path.abspath(build_temp), "extension")
        options = ["-DSNAPPHOTO_EXTENSION_ONLY=ON", "-DSNAPPHOTO_TCL_VERSION=" + version,
                   "-DTCL%s_INCLUDE_DIR=%s" % (digits, tcl_include),
                   "-DTK%s_INCLUDE_DIR=%s" % (digits, tk_include)]
        if "tcl_library" in tcl and "tk_library" in tcl:
            options += ["-DTCL%s_LIBRARY=%s" % (digits, tcl["tcl_library"]),
                        "-DTK%s_LIBRARY=%s" % (digits, tcl["tk_library"])]
        print("snapphoto: building the Tcl extension for Tcl/Tk %s (headers: %s)"
              % (version, tcl_include))
        subprocess.run([cmake, "-S", SOURCE, "-B", build] + options, check=True)
        subprocess.run([cmake, "--build", build, "--target", "snapPhoto"], check=True)
        libraries = [path for pattern in ("*snapPhoto.so", "*snapPhoto.dll", "*snapPhoto.dylib")
                     for path in glob.glob(os.path.join(build, pattern))]
        if len(libraries) != 1:
            fail("the extension's build left %s in %s, not one library" % (libraries, build))
        package = os.path.join(self.build_lib, "snapphoto")
        os.makedirs(package, exist_ok=True)
        shutil.copy(libraries[0], package)


COMMANDS = {"build_py": BuildWithExtension}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform that any Python 3 can use: the package
        holds a shared library, but one that needs Tcl, not Python's ABI."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    COMMANDS["bdist_wheel"] = PlatformWheel


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
    LONG_DESCRIPTION = readme.read()

setup(
    name="snapphoto",
    version=project_version(),
    description="The pixels of a tkinter photo image as bytes or a numpy array, "
                "in any channel layout, and back",
    long_description=LONG_DESCRIPTION,
    long_description_content_type="text/markdown",
    license="TCL",
    python_requires=">=3.8",
    packages=["snapphoto"],
    package_dir={"": "python"},
    extras_require={"numpy": ["numpy"]},
    cmdclass=COMMANDS,
    distclass=BinaryDistribution,
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
    classifiers=[
        "Programming Language :: Python :: 3",
        "Programming Language :: C++",
        "Programming Language :: Tcl",
        "Topic :: Multimedia :: Graphics",
        "Operating System :: POSIX :: Linux",
        "Operating System :: Microsoft :: Windows",
    ],
)
