#!/usr/bin/env bash
# The README's commands on Debian 14 (testing), the newest release
# (g++ 16, CMake 4, Python 3.14): in a Debian 14 root folder that the
# project makes itself with debootstrap (scripts/debian-readme), scripts/install
# with the tool's first run, then scripts/test, each installing its own
# packages with apt-get as it would for a user.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps debootstrap
scripts/debian-readme 14
