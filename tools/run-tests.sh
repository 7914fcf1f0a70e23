#!/usr/bin/env bash
# Builds and runs every test: the core's C++ tests (plain, then under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the Python tests
# against the installed package, on Python 3.11 (`python3`) and on 3.13
# (pyenv's 3.13.0).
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

cd tests/python
HYPOTHESIS_PROFILE=ci python3 -m pytest -q -p no:cacheprovider
HYPOTHESIS_PROFILE=ci "$python313" -m pytest -q -p no:cacheprovider
