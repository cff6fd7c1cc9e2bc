#!/usr/bin/env bash
# The README's commands on Debian 11, the oldest release snapPhoto supports
# (CMake 3.18, g++ 10, Python 3.9): in a Debian 11 root folder that the
# project makes itself with debootstrap (scripts/debian-readme), scripts/install
# with the tool's first run, then scripts/test, each installing its own
# packages with apt-get as it would for a user.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps debootstrap
scripts/debian-readme 11
