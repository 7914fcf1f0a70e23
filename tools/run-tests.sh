#!/usr/bin/env bash
# Builds and runs every test: the core's C++ tests (plain, then under
# AddressSanitizer and UndefinedBehaviorSanitizer), the Python tests against
# the installed package, on Python 3.11 (`python3`) and on 3.13 (pyenv's
# 3.13.0), and the Python tests again against the extension built with both
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The 3.13 interpreter by its path: the build's own tools (cmake, ninja) stay
# those of the default interpreter.
python313=$(PYENV_VERSION=3.13.0 python3 -c 'import sys; assert sys.version_info[:2] == (3, 13); print(sys.executable)')

# The tests need the test module, which a shipped build leaves out.
python3 -m pip install -q ".[test]" --config-settings=cmake.define.EXPR_TEST_MODULE=ON
"$python313" -m pip install -q ".[test]" --config-settings=cmake.define.EXPR_TEST_MODULE=ON

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DEXPR_BUILD_TESTS=ON -DEXPR_BUILD_PYTHON=OFF
cmake --build build/tests --parallel "$jobs"
ctest --test-dir build/tests --output-on-failure --parallel "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEXPR_BUILD_TESTS=ON \
  -DEXPR_BUILD_PYTHON=OFF -DEXPR_SANITIZE=ON
cmake --build build/sanitize --parallel "$jobs"
ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

(
  cd tests/python
  HYPOTHESIS_PROFILE=ci python3 -m pytest -q -p no:cacheprovider
  HYPOTHESIS_PROFILE=ci "$python313" -m pytest -q -p no:cacheprovider
)

# The extension's boundary with Python (argument conversion, calls into
# Python) is where it can crash, and the C++ tests never reach it: the same
# Python tests, the bounded fuzz included, run against a sanitizer build. It
# lives in a virtualenv of its own, so the plain install stays the one that
# python3 runs.
venv=build/sanitize-venv
python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q --no-deps . \
  --config-settings=cmake.define.EXPR_SANITIZE=ON \
  --config-settings=cmake.define.EXPR_TEST_MODULE=ON \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=build-dir=build/sanitize-python
runtimes="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
(
  cd tests/python
  LD_PRELOAD="$runtimes" PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 HYPOTHESIS_PROFILE=ci \
    "../../$venv/bin/python" -m pytest -q -p no:cacheprovider
)
