#!/usr/bin/env bash
# pip install of the checkout into virtual environments, as a Python user
# installs it, offline: setuptools and wheel come from Debian's wheels, and
# the build needs nothing else from the package index. Then, from outside
# the checkout and with no SNAPPHOTO_LIBRARY and no PYTHONPATH:
# - in a venv without the system's packages, a check of the module with
#   the library it carries;
# - in a venv that sees the system's numpy, Pillow and pytest, the whole
#   Python test suite against the installed package;
# - python3 -m build makes an sdist and a wheel, and the sdist installs
#   into a fresh venv.
# pip uninstall must leave each venv's files as they were before.
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$PWD

scripts/install-deps --test python3-venv python3-pip-whl python3-setuptools-whl \
    python3-wheel-whl python3-build
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SNAPPHOTO_LIBRARY PYTHONPATH TCLLIBPATH

# A venv with setuptools and wheel from Debian's wheels, and a list of its
# files.
makeVenv() {
    local venv=$1
    shift
    "$python" -m venv "$@" "$venv"
    "$venv/bin/pip" install -q --no-index --find-links /usr/share/python-wheels setuptools wheel
    (cd "$venv" && find . | sort) > "$venv.files"
}

uninstallLeavesNothing() {
    local venv=$1
    "$venv/bin/pip" uninstall -q -y snapphoto
    if ! diff <(cd "$venv" && find . -path './lib/python3*/site-packages/__pycache__' -prune -o -print | sort) \
              <(grep -v '/site-packages/__pycache__' "$venv.files"); then
        echo "pip uninstall left the files above in $venv" >&2
        exit 1
    fi
}

cat > "$work/check.py" <<'PYTHON'
"""The installed package on its own: the library it carries, snap and put
against pixels Tk reports itself, and the errors."""
import os
import sys
import tkinter

import snapphoto

root = tkinter.Tk()
package = os.path.dirname(snapphoto.__file__)
assert package.startswith(sys.prefix), package
assert snapphoto.load() == "0.1"
loaded = [str(root.tk.splitlist(entry)[0]) for entry in root.tk.splitlist(root.tk.call("info", "loaded"))
          if str(root.tk.splitlist(entry)[1]) == "Snapphoto"]
assert len(loaded) == 1 and os.path.dirname(loaded[0]) == package, loaded
photo = tkinter.PhotoImage(width=2, height=2)
photo.put("{#102030 #405060} {#708090 #a0b0c0}")
expected = b"".join(bytes(photo.get(x, y))[::-1] for y in (1, 0) for x in (0, 1))
assert snapphoto.snap(photo, "bgr", reverse=True) == expected
snapphoto.put(photo, bytes(range(12)), 2, 2, "rgb")
assert [tuple(photo.get(x, y)) for y in (0, 1) for x in (0, 1)] == [(0, 1, 2), (3, 4, 5), (6, 7, 8), (9, 10, 11)]
try:
    snapphoto.snap("nosuch")
except snapphoto.SnapPhotoError as error:
    assert (str(error), error.code) == ("the image name does not exist.", ("SNAPPHOTO", "IMAGE"))
else:
    raise AssertionError("no error for a missing photo")
print("installed package checked:", loaded[0])
PYTHON

echo "=== pip install into a venv without the system's packages"
makeVenv "$work/plain"
(cd "$work" && "$work/plain/bin/pip" install --no-build-isolation --no-index "$checkout")
(cd "$work" && xvfb-run -a "$work/plain/bin/python" check.py)
uninstallLeavesNothing "$work/plain"

echo "=== the Python tests against the package installed into a venv with the system's packages"
makeVenv "$work/system" --system-site-packages
(cd "$work" && "$work/system/bin/pip" install -q --no-build-isolation --no-index "$checkout")
(cd "$work" && xvfb-run -a -s "-screen 0 640x480x24" \
     "$work/system/bin/python" -m pytest -q -p no:cacheprovider "$checkout/python/tests")
uninstallLeavesNothing "$work/system"

echo "=== python3 -m build: an sdist and a wheel; the sdist into a fresh venv"
"$python" -m build --no-isolation --outdir "$work/dist" "$checkout" >/dev/null
ls "$work/dist"
makeVenv "$work/sdist"
(cd "$work" && "$work/sdist/bin/pip" install -q --no-build-isolation --no-index "$work"/dist/snapphoto-*.tar.gz)
(cd "$work" && xvfb-run -a "$work/sdist/bin/python" check.py)
uninstallLeavesNothing "$work/sdist"
