"""Every function of the table with the columns callers hand over (pandas'
text columns with None and NaN, texts among other objects, `<U` texts,
numbers of every width, dates, empty and one-element columns) in every
argument place, and one column in two places at once: through solve,
evaluate_expression and the direct call, each case in a child process, so
that a crash is one failed case with its reproducer. The roads must agree:
evaluate_expression gives what the direct call gives, and solve what its own
steps make of it (the result checked and turned into plain values; so solve
refuses a result that is no value it returns, where the other roads give
it). evaluate_expression may give an array of the type the core reads the
column as (int64 for int8, dates for datetime64) where the direct call keeps
the caller's. Functions whose two calls differ (the clock, random ids) are
held to the kind of their value alone. Over a `<U` column holding a code
point past U+10FFFF, which no str holds, each road also gives Python's
ValueError, an error the column without it gives too, or valid strs.

Then every function over a caller's `<U`, object, bool, int64 and float64
columns of 2**15 items while another thread copies into them, in turn,
states of texts of every kind and length (numbers with NaN), for a bounded
time, a typed column's first by np.copyto, then by a memmove that needs no
lock and so meets routines that hold it:
under the sanitizer build a memory fault is a report, under Release it may be
a crash; and every answer is checked, its strs valid (their kind and ASCII
flag those of their code points) and each one some mix of the column's
states could give (element-wise answers position by position, the items of
others each held by some state), or a clear error.
SWEEP_WRITER_SECONDS sets the time per argument place."""

import itertools
import os

import pytest
import table_sweeps as sweeps
from conftest import SHARE

NAMES = list(sweeps.functions())



def cases_of(name):
    """Each column at each place, and the columns of TWICE at each two places,
    in each of the function's two calls."""
    one = [{"places": [label], "column": column} for label in sweeps.places(name) for column in sweeps.COLUMNS]
    two = [{"places": list(pair), "column": column}
           for pair in itertools.combinations(sweeps.places(name), 2) for column in sweeps.TWICE]
    return [dict(case, function=name, variant=variant) for variant in range(len(sweeps.VARIANTS))
            for case in one + two]


def reproducer(case, formula):
    return f"x = {sweeps.COLUMNS[case['column']]}; solve({formula!r}, {{'x': x}})"


def crashed(case, outcome):
    """A crash's report: the roads that crash alone, each in a child of its own."""
    driver = sweeps.driver("pandas")
    roads = [dict(case, road=road) for road in ("direct", "evaluated", "solved", "direct solved")]
    alone = driver.run("columns_case", roads, timeout=60)
    formula = next((o["value"]["formula"] for o in alone if "value" in o and "formula" in o["value"]), None)
    which = [road["road"] for road, o in zip(roads, alone) if "crash" in o or o.get("report")]
    return (f"{reproducer(case, formula)} ends the process ({outcome['crash']}) on the roads {which}:\n"
            f"{sweeps.excerpt(outcome['stderr'])}")


def disagreement(case, seen):
    """What is wrong with the three roads' descriptions, or None. A formula
    reads a column as the core does (narrow numbers as 64 bits, datetime64 as
    dates), so evaluate_expression may give the direct call's value over the
    column so read (an int8 column given back as int64), and solve's plain
    values what its steps make of the direct call's over either column."""
    def kind(text):
        return text if seen["deterministic"] else " ".join(text.split(" ", 2)[:2 if text.startswith("raises") else 1])

    seen = {road: text for road, text in seen.items() if road != "refusals"}
    differ = []
    if kind(seen["evaluated"]) not in {kind(seen["direct"]), kind(seen.get("direct widened", seen["direct"]))}:
        differ.append("evaluate_expression and the direct call")
    if kind(seen["solved"]) not in {kind(seen["direct solved"]),
                                    kind(seen.get("direct widened solved", seen["direct solved"]))}:
        differ.append("solve and the direct call")
    if not differ:
        return None
    shown = "\n".join(f"  {road}: {seen[road][:400]}" for road in seen if road not in ("formula", "deterministic"))
    return f"{reproducer(case, seen['formula'])}: {' and '.join(differ)} differ:\n{shown}"


@pytest.mark.parametrize("name", NAMES)
def test_every_column_in_every_place_on_three_roads(name):
    cases = cases_of(name)
    outcomes = sweeps.driver("pandas").run("columns_case", cases, timeout=60)
    failures = []
    for case, outcome in zip(cases, outcomes):
        if "crash" in outcome:
            failures.append(crashed(case, outcome))
            continue
        if outcome["report"]:
            failures.append(f"{case}: a sanitizer report:\n{sweeps.excerpt(outcome['report'])}")
        if "skip" not in outcome["value"]:
            failures.append(disagreement(case, outcome["value"]))
            for road, fault in outcome["value"].get("refusals", {}).items():
                failures.append(f"{reproducer(case, outcome['value']['formula'])} on the road {road}: {fault}")
    failures = [f for f in failures if f]
    assert not failures, f"{len(failures)} of {len(cases)} cases:\n" + "\n\n".join(failures)


@pytest.mark.parametrize("name", [name for name in NAMES if sweeps.deterministic(name)])
def test_the_callers_own_objects_moved_as_plain_ones_are(name):
    """A caller's object column of odd items (enum members, numpy scalars, a
    NaT) in every place: wherever the answer over the same column of exact
    ints, floats and strs holds one of that column's items, the answer over
    the odd column holds the caller's own object in its place, on every
    road, and an odd item only where the twin's holds its item or its value."""
    cases = [{"function": name, "place": label} for label in sweeps.places(name)]
    outcomes = sweeps.driver("pandas").run("objects_case", cases, timeout=60)
    failures = []
    for case, outcome in zip(cases, outcomes):
        if "crash" in outcome:
            failures.append(f"{case} ends the process ({outcome['crash']}):\n{sweeps.excerpt(outcome['stderr'])}")
        else:
            failures += outcome["value"]["faults"]
    assert not failures, "\n".join(failures)


WRITER_SECONDS = float(os.environ.get("SWEEP_WRITER_SECONDS", (1.0 if sweeps.SANITIZED else 0.1) * SHARE))


@pytest.mark.parametrize("name, kind", [(name, kind) for name in NAMES for kind in sweeps.REWRITTEN])
def test_a_column_rewritten_by_another_thread_meanwhile(name, kind):
    cases = [{"function": name, "place": label, "kind": kind, "seconds": WRITER_SECONDS}
             for label in sweeps.places(name)]
    outcomes = sweeps.driver().run("written_case", cases, timeout=120)
    failures = []
    for case, outcome in zip(cases, outcomes):
        faults = outcome.get("value", {}).get("faults")
        if faults:
            failures.append(
                f"x = {sweeps.REWRITTEN[kind]}[:{outcome['value']['length']}]; a thread rewriting x "
                f"({sweeps.REWRITES[kind]}); solve({outcome['value']['formula']!r}, {{'x': x}}) and func_{name} called with x at "
                f"{case['place']}, in turn, {outcome['value']['calls']} calls: answers no state of x gives:\n"
                + "\n".join(f"  {count} times {fault}" for fault, count in faults.items()))
        if "crash" in outcome or outcome["report"]:
            [formula] = sweeps.driver().run("formula_of", [case], timeout=60)
            ended = f"ends the process ({outcome['crash']})" if "crash" in outcome else "a sanitizer report"
            failures.append(
                f"x = {sweeps.REWRITTEN[kind]}; a thread rewriting x ({sweeps.REWRITES[kind]}); "
                f"solve({formula['value']!r}, {{'x': x}}) and func_{name} called with x at {case['place']}, in turn: "
                f"{ended}:\n{sweeps.excerpt(outcome.get('stderr') or outcome['report'])}")
    assert not failures, "\n\n".join(failures)


@pytest.mark.parametrize("function", ["filter", "map"])
def test_a_mask_rewritten_by_another_thread_meanwhile(function):
    """The mask is counted, the result sized by the count, then the mask read
    again: what is read the second time is bounded by the count, so the
    answers are ones numpy's x[m] could give (zeros, all of them) or a clear
    error, never a fault."""
    [outcome] = sweeps.driver().run("masked_case", [{"function": function, "seconds": 3 * WRITER_SECONDS + 1}],
                                    timeout=120)
    assert "crash" not in outcome and not outcome["report"], sweeps.excerpt(outcome.get("stderr") or outcome["report"])
    value = outcome["value"]
    if function == "filter":
        assert -1 not in value["lengths"] and all(0 <= n <= 200_000 for n in value["lengths"]), value
    assert set(value["errors"]) <= {"the boolean index changed while it was r",
                                    "NumPy boolean array indexing assignment "}, value
