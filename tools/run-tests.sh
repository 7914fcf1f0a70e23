#!/usr/bin/env bash
# Builds and runs every test: the core's C++ tests (plain, then under
# AddressSanitizer and UndefinedBehaviorSanitizer) and the Python tests
# against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The tests need the test module, which a shipped build leaves out.
python3 -m pip install -q ".[test]" --config-settings=cmake.define.EXPR_TEST_MODULE=ON

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DEXPR_BUILD_TESTS=ON -DEXPR_BUILD_PYTHON=OFF
cmake --build build/tests --parallel "$jobs"
ctest --test-dir build/tests --output-on-failure --parallel "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEXPR_BUILD_TESTS=ON \
  -DEXPR_BUILD_PYTHON=OFF -DEXPR_SANITIZE=ON
cmake --build build/sanitize --parallel "$jobs"
ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

cd tests/python
HYPOTHESIS_PROFILE=ci python3 -m pytest -q -p no:cacheprovider
