#!/usr/bin/env bash
# Installs what building and testing the engine needs on a fresh Debian machine
# (run as root, from anywhere), and makes build/venv: a virtualenv of the
# default python3 with the build tools, where the README's commands install
# the engine. A virtualenv, because Debian's own Python refuses packages
# installed beside its own (PEP 668).
set -euo pipefail
cd "$(dirname "$0")/.."
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  build-essential python3-dev python3-venv python3-pip \
  googletest libgtest-dev libboost-dev libicu-dev libpcre2-dev libhowardhinnant-date-dev \
  pkg-config tzdata >/dev/null
python3 -m venv build/venv
# cmake and ninja as well: the test command's core builds call them directly.
# nanobind as pinned in pyproject.toml's build requirements.
build/venv/bin/python -m pip install -q --upgrade pip
build/venv/bin/python -m pip install -q cmake ninja scikit-build-core "nanobind==3.1.0"
