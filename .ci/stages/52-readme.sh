#!/usr/bin/env bash
# The README's front door, as a newcomer goes through it: its Tcl quick
# starts run after scripts/install (into a temporary prefix, which a fresh
# tclsh finds through TCLLIBPATH), its Python quick start after a pip install
# into a fresh venv (offline, with Debian's numpy beside it), each under a
# virtual X server, with the sample image as picture.png. Then every
# relative link of README.md and doc/*.md must name a file that exists.
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$PWD

scripts/install-deps --test python3-venv python3-pip-whl python3-setuptools-whl python3-wheel-whl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset SNAPPHOTO_LIBRARY PYTHONPATH TCLLIBPATH

# The code block of `language` under the README heading `heading`.
readmeBlock() {
    /usr/bin/python3 - "$1" "$2" <<'PYTHON'
import re, sys
heading, language = sys.argv[1:]
text = open("README.md", encoding="utf-8").read()
section = re.search(r"^## %s\n(.*?)(?=^## |\Z)" % re.escape(heading), text, re.S | re.M)
block = section and re.search(r"^```%s\n(.*?)^```$" % language, section.group(1), re.S | re.M)
if not block:
    sys.exit("README.md has no %s block under '## %s'" % (language, heading))
sys.stdout.write(block.group(1))
PYTHON
}

cp tools/sample.png "$work/picture.png"

echo "=== the Tcl quick starts, after scripts/install"
scripts/install "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for heading in "Quick start: Tcl" "Quick start: the way back"; do
    readmeBlock "$heading" tcl >"$work/quickstart.tcl"
    echo "--- $heading"
    (cd "$work" && TCLLIBPATH="$work/prefix/lib/tcltk" xvfb-run -a tclsh quickstart.tcl)
done

echo "=== the Python quick start, after pip install into a venv"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index --find-links /usr/share/python-wheels setuptools wheel
(cd "$work" && "$work/venv/bin/pip" install -q --no-build-isolation --no-index "$checkout")
readmeBlock "Quick start: Python with numpy" python >"$work/quickstart.py"
(cd "$work" && xvfb-run -a "$work/venv/bin/python" quickstart.py)

echo "=== relative links in README.md and doc/*.md"
/usr/bin/python3 - README.md doc/*.md <<'PYTHON'
import os, re, sys
broken = []
for page in sys.argv[1:]:
    text = open(page, encoding="utf-8").read()
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        path = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
        if not os.path.exists(path):
            broken.append("%s: %s" % (page, target))
if broken:
    sys.exit("links to no file:\n" + "\n".join(broken))
print("every relative link resolves")
PYTHON
