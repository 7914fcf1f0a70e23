"""A bounded, seeded fuzz of the engine with hostile Python values, formulas and
threads (see fuzz_driver.py), run in child processes so that a crash is a
failure of this test and not the end of the run: after a crash its chunk goes
on from the next case. The plan is cut into chunks that as many children as
there are cores take in turn. Under the sanitizer build the children inherit
the preloaded runtimes, so a memory or undefined-behaviour fault is a crash too.

FUZZ_SEED picks another plan of the same size. FUZZ_SECONDS bounds the wall
time: no chunk starts past it, and a plan not run to its end fails the test,
since cases that never ran checked nothing.
"""

import concurrent.futures
import os
import pathlib
import queue
import subprocess
import sys
import threading
import time

import fuzz_driver

DRIVER = pathlib.Path(fuzz_driver.__file__)
SEED = int(os.environ.get("FUZZ_SEED", "20240611"))
# The plan takes under a minute under the sanitizers on eight cores: room for
# a busy machine and a longer plan.
BUDGET = float(os.environ.get("FUZZ_SECONDS", "600"))
STALL = 300  # seconds without a finished case: the case hangs (a loaded machine under the sanitizers is slow)
CHUNK = 100
WORKERS = len(os.sched_getaffinity(0))


def run_chunk(first, count):
    """Runs cases first .. first+count-1 in a child: (next case to run, failures)."""
    child = subprocess.Popen(
        [sys.executable, str(DRIVER), str(SEED), str(first), str(count)],
        cwd=DRIVER.parent, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    lines = queue.Queue()
    stderr = []
    threading.Thread(target=lambda: [lines.put(line) for line in child.stdout] + [lines.put(None)],
                     daemon=True).start()
    errors_read = threading.Thread(target=lambda: stderr.extend(child.stderr), daemon=True)
    errors_read.start()
    current, what, failures = None, "", []
    while True:
        try:
            line = lines.get(timeout=STALL)
        except queue.Empty:
            child.kill()
            child.wait()
            failures.append(f"case {current} hangs: {what}")
            return (first if current is None else current) + 1, failures
        if line is None:
            break
        if line.startswith("case "):
            current, what = int(line.split()[1]), "(while making the case)"
        elif line.startswith("what "):
            what = line[len("what "):].strip()
        elif line.startswith("bad "):
            failures.append(line.strip())
        elif line.strip() == "done":
            child.wait()
            return first + count, failures
    child.wait()
    errors_read.join(timeout=STALL)
    if current is None:
        raise AssertionError(f"the fuzz driver did not start:\n{''.join(stderr)[-3000:]}")
    errors = "".join(stderr)
    report = errors[errors.rfind(f"case {current}\n"):][-3000:]
    failures.append(f"case {current} crashed (exit {child.returncode}): {what}\n"
                    f"{report}")
    return current + 1, failures


def run_range(first, end, deadline):
    """Runs cases first .. end-1, resuming after a crash: (cases not run by the deadline, failures)."""
    failures = []
    while first < end and time.monotonic() < deadline:
        first, found = run_chunk(first, end - first)
        failures.extend(found)
    return end - first, failures


def test_hostile_calls_end_in_values_or_exceptions():
    total = fuzz_driver.plan_size()
    deadline = time.monotonic() + BUDGET
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        outcomes = list(pool.map(lambda first: run_range(first, min(first + CHUNK, total), deadline),
                                 range(0, total, CHUNK)))
    failures = [failure for _, found in outcomes for failure in found]
    not_run = sum(count for count, _ in outcomes)
    if not_run:
        failures.append(f"{not_run} of {total} cases not run within FUZZ_SECONDS={BUDGET:.0f}")
    assert not failures, "\n\n".join(failures)
