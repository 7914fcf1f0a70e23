#!/usr/bin/env bash
# Installs what building and testing the engine needs on a fresh Debian machine
# (run as root).
set -euo pipefail
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  build-essential googletest libgtest-dev libboost-dev libicu-dev libpcre2-dev libhowardhinnant-date-dev \
  pkg-config tzdata >/dev/null
# nanobind as pinned in pyproject.toml's build requirements.
python3 -m pip install -q cmake ninja scikit-build-core "nanobind==3.1.0"
