#!/usr/bin/env bash
# Builds and runs every test. The core is compiled once per configuration, and
# that build serves everything tested in it (the extension builds link it
# through EXPR_CORE_DIR):
#   build/release   Release: the C++ tests, the extension for the default
#                   python3 and for Python 3.13 (pyenv's or python3.13 on the
#                   PATH; left out, with a line saying so, where there is none);
#   build/sanitize  AddressSanitizer + UndefinedBehaviorSanitizer: the C++
#                   tests, the extension for python3 (the binding's boundary
#                   with Python is where it can crash, and the C++ tests never
#                   reach it).
# Every build here fails on a compiler warning. Each extension is installed
# with the test module into a virtualenv of its own under build/, so the
# interpreters' own packages stay as they were. The Python suite runs on every
# extension in parallel (pytest-xdist), then the bounded fuzz, which spreads
# its cases over every core itself; on python3's Release build the property
# tests run once more with fresh random examples. The two configurations run
# side by side; each step is announced here. Run tools/install-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
# The suite runs whole once, on python3's Release build; its other runs
# (Python 3.13, the sanitizer build, the fresh examples) spend the share of
# their budgets (examples, seconds of the time-bounded checks) that the
# machine's cores are of the eight they were set on (tests/python/conftest.py).
share=$(awk -v n="$jobs" 'BEGIN { print (n >= 8 ? 1 : n / 8) }')
logs=build/logs
mkdir -p "$logs"
exec 3>&1

# note TEXT: a step of the configuration being run, on the terminal.
note() {
  echo "$(date +%T) $configuration: $*" >&3
}

# The CPU seconds of the ended children of the shell PID (kept by the kernel
# for each process: `times` in a command substitution would read its own).
children_cpu() {
  awk -v tick="$(getconf CLK_TCK)" '{ print ($16 + $17) / tick }' "/proc/$1/stat"
}

# step TEXT COMMAND...: COMMAND as a step announced by note, and its wall
# and CPU time (its processes' and their children's) when it ends: what a
# machine with fewer cores needs of it.
step() {
  local text=$1 start=$SECONDS shell=$BASHPID cpu
  shift
  note "$text"
  cpu=$(children_cpu "$shell")
  # In the background, so that errexit still holds inside COMMAND (it would
  # not in a tested context) and a failed step is timed too.
  "$@" &
  local status=0
  wait $! || status=$?
  note "$text: $((SECONDS - start)) s, $(awk -v a="$cpu" -v b="$(children_cpu "$shell")" 'BEGIN { printf "%.0f", b - a }') s of CPU$( ((status == 0)) || echo ", FAILED")"
  return "$status"
}

# The interpreters by their paths: the default python3, and 3.13 from pyenv or
# the PATH where there is one. The build tools (cmake, ninja) are build/venv's,
# which tools/install-deps.sh made.
python=$(python3 -c 'import sys; print(sys.executable)')
python313=
for candidate in "$(pyenv root 2>/dev/null)"/versions/3.13*/bin/python3.13 python3.13; do
  if found=$("$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 13); print(sys.executable)' 2>/dev/null); then
    python313=$found
    break
  fi
done
if [[ -z $python313 ]]; then
  echo "Python 3.13 not found (neither pyenv's nor python3.13 on the PATH): its suite is left out"
fi
PATH=$root/build/venv/bin:$PATH

# core NAME BUILD-TYPE [CMAKE-OPTION...]: build/NAME, the core and its C++ tests, which it runs.
core() {
  local tree=build/$1 type=$2
  shift 2
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DEXPR_BUILD_TESTS=ON -DEXPR_BUILD_PYTHON=OFF "$@"
  cmake --build "$tree" --parallel "$jobs"
  ctest --test-dir "$tree" --output-on-failure --parallel "$jobs"
}

# extension VENV PYTHON CORE-TREE [CONFIG-SETTING...]: build/VENV, a virtualenv
# of PYTHON with the extension (linking build/CORE-TREE's core, built in
# build/VENV-build), the test extra and tests/peer.
extension() {
  local venv=build/$1 python=$2 tree=$3
  shift 3
  "$python" -m venv --system-site-packages "$venv"
  # The build runs in the virtualenv itself, with pyproject.toml's build
  # requirements (already there when the interpreter has them).
  mapfile -t requires < <("$venv/bin/python" -c \
    'import tomllib; print(*tomllib.load(open("pyproject.toml", "rb"))["build-system"]["requires"], sep="\n")')
  "$venv/bin/python" -m pip install -q "${requires[@]}"
  "$venv/bin/python" -m pip install -q --no-build-isolation ".[test]" \
    --config-settings=build-dir="$venv-build" \
    --config-settings=cmake.define.EXPR_CORE_DIR="$root/build/$tree" \
    --config-settings=cmake.define.EXPR_TEST_MODULE=ON \
    --config-settings=cmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  # tests/peer, an ordinary nanobind extension the suite imports beside the
  # engine, built as its authors would build it (none of the engine's settings).
  "$venv/bin/python" -m pip install -q --no-build-isolation ./tests/peer --config-settings=build-dir="$root/$venv-peer-build"
}

# suite VENV [VARIABLE=VALUE...]: the Python suite against build/VENV's
# extension, with those variables set for Python, then the fuzz on its own (it
# keeps every core busy by itself). Workers steal tests from one another, so
# that a few long tests at the end leave no core idle.
suite() {
  local name=$1 venv=build/$1
  shift
  step "the Python suite against $venv" run_in tests/python env "$@" HYPOTHESIS_PROFILE=ci \
    "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider -n "$jobs" --dist worksteal --ignore=test_fuzz.py \
    --junitxml="$root/$logs/$name.xml"
  step "the fuzz against $venv" run_in tests/python env "$@" "$root/$venv/bin/python" -m pytest -q -p no:cacheprovider test_fuzz.py
}

# run_in DIRECTORY COMMAND...: COMMAND run in DIRECTORY.
run_in() {
  (cd "$1" && shift && "$@")
}

release() {
  local configuration=release
  step "the core and its C++ tests" core release Release
  step "the extension in build/venv-3.11" extension venv-3.11 "$python" release
  if [[ -n $python313 ]]; then step "the extension in build/venv-3.13" extension venv-3.13 "$python313" release; fi
  suite venv-3.11
  # The claim sweep holds the engine's allocations, which are the same under
  # either interpreter: it runs once, on python3's.
  if [[ -n $python313 ]]; then suite venv-3.13 SWEEP_CLAIMS=off TEST_BUDGET_SHARE="$share"; fi
  # Fresh random examples beyond the fixed sample; a falsifying one is kept
  # as an @example of its test.
  step "the property tests with fresh examples" run_in tests/python env HYPOTHESIS_PROFILE=explore TEST_BUDGET_SHARE="$share" \
    "$root/build/venv-3.11/bin/python" -m pytest -q -p no:cacheprovider -n "$jobs" --dist worksteal -m hypothesis \
    --junitxml="$root/$logs/explore.xml"
}

sanitize() {
  local configuration=sanitize
  step "the core and its C++ tests" core sanitize RelWithDebInfo -DEXPR_SANITIZE=ON
  step "the extension in build/venv-sanitize" extension venv-sanitize "$python" sanitize \
    --config-settings=cmake.build-type=RelWithDebInfo --config-settings=cmake.define.EXPR_SANITIZE=ON
  # Half the workers: its processes are several times larger, and beside the
  # Release suites all of them ran a 24 GiB machine out of memory. Two at
  # least: it is the longest suite, and on two cores it runs on alone after
  # the Release suites end.
  local jobs=$(( jobs < 4 ? 2 : (jobs + 1) / 2 ))
  # The runtimes preloaded into Python alone; freed Python memory goes
  # through malloc, so that ASan sees it; CPython's own allocations are no
  # leaks of ours.
  suite venv-sanitize LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 TEST_BUDGET_SHARE="$share"
}

# Each configuration in the background, logging to build/logs/NAME.log
# (errexit holds there, as it would not in a tested context), then the
# outcome of both; the log's end where one failed.
release >"$logs/release.log" 2>&1 &
release_run=$!
sanitize >"$logs/sanitize.log" 2>&1 &
sanitize_run=$!
status=0
for name in release sanitize; do
  run=${name}_run
  if wait "${!run}"; then
    echo "$name: passed"
  else
    status=1
    echo "$name: FAILED; the end of $logs/$name.log:"
    tail -n 80 "$logs/$name.log"
  fi
done
if [[ -z $python313 ]]; then
  echo "Python 3.13 was not found: everything ran but its suite"
fi
exit "$status"
