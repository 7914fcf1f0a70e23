"""The claim on what one formula may hold (512 MiB beyond the caller's data,
and 32 times that data), swept over the whole function table: for every
argument place of every function, the argument built from tile or rjust at
the size where the formula would spend past the claim were nothing refused;
every function that returns an array applied to each element of a column;
split's rows read back by at, first and apply. Each run is a child process
under an address-space cap, and ends in its result or the claim's
MemoryError (or an error of the data, a date out of range), with its peak
resident memory within 1.5 times the claim: never a bare MemoryError at the
cap, never a crash.

The sizes are the smallest that say something: each formula is first solved
over arguments of 4 MiB, and the size scaled from what that spent (see
table_sweeps.claim_plan). A place that takes no array, or a routine that
spends no more than its input, is skipped with the reason."""

import os

import pytest
import table_sweeps as sweeps

pytestmark = [
    pytest.mark.skipif(sweeps.SANITIZED,
                       reason="the sanitizer's allocator reserves its heap up front: no address-space cap, no peak"),
    pytest.mark.skipif(os.environ.get("SWEEP_CLAIMS") == "off", reason="SWEEP_CLAIMS=off: the sweep runs elsewhere"),
]

CLAIM_ERROR = "MemoryError " + sweeps.CLAIM_MESSAGE


def plan(case):
    """The runs of a case (claim_plan), failing the test on a crash of the planning child."""
    [outcome] = sweeps.driver().run("claim_plan", [case], timeout=120)
    assert "crash" in outcome or not outcome["report"], outcome["report"]
    assert "crash" not in outcome, f"planning {case} ended the process ({outcome['crash']}):\n{outcome['stderr']}"
    return outcome["value"]


def run(case, count=1, limit=sweeps.CAP):
    """claim_run(case) in a child of its own under `limit`; a crash as an outcome."""
    with sweeps.memory_slots(count):
        [outcome] = sweeps.driver().run("claim_run", [case], timeout=120, limit=limit)
    if "crash" in outcome:
        return {"ended": f"crash ({outcome['crash']}) {outcome['stderr'][-2000:]}", "peak": 0, "above": 0}
    return outcome["value"]


def ends_well(ended):
    """A result, the claim's MemoryError, or an error the data gives (a date
    out of range): no other MemoryError, no crash."""
    return ended.startswith(("result", CLAIM_ERROR)) or not ended.startswith(("MemoryError", "crash"))


def held_to_the_claim(runs):
    """The runs that do not end in a result or the claim's error within the peak, as text."""
    failures = []
    for planned in runs:
        outcome = run({"formula": planned["formula"]})
        if not ends_well(outcome["ended"]) or outcome["peak"] > sweeps.PEAK:
            failures.append(f"solve({planned['formula']!r}, {{}}) [{planned['what']}{', ' if planned['note'] else ''}"
                            f"{planned['note']}]: {outcome['ended'][:300]}, peak {outcome['peak'] >> 20} MiB"
                            f" in {outcome.get('seconds')} s")
    return failures


def sweep(case):
    planned = plan(case)
    if not planned["runs"]:
        pytest.skip("; ".join(planned["skipped"]) or "takes no array")
    failures = held_to_the_claim(planned["runs"])
    assert not failures, "\n".join(failures)


PLACES = [f"{name}-{label}" for name in sweeps.functions() for label in sweeps.places(name)]


@pytest.mark.parametrize("place", PLACES)
def test_an_argument_built_past_the_claim(place):
    name, label = place.split("-", 1)
    sweep({"function": name, "place": label})


@pytest.mark.parametrize("name", list(sweeps.functions()))
def test_a_function_that_returns_an_array_applied_to_each_element(name):
    sweep({"apply": name})


SPLIT = 'split(tile(["a,b"], {n}), ",")'
SPLIT_ROADS = [
    pytest.param(SPLIT, id="split"),
    pytest.param(f"at({SPLIT}, 0)", id="at"),
    pytest.param(f"first({SPLIT})", id="first"),
    pytest.param(f'apply({SPLIT}, "len")', id="apply len"),
    pytest.param(f'apply({SPLIT}, "first")', id="apply first"),
    pytest.param(f'apply({SPLIT}, "at", 1)', id="apply at"),
]


@pytest.mark.parametrize("template", SPLIT_ROADS)
def test_the_rows_of_a_split_read_back(template):
    sweep({"templates": [("rows of two texts", template, 12)]})


# --- Formulas found past the claim, each with what it must end in --------------------

ROWS = [
    ("an array per element by apply", 'len(apply(tile([1], 5000000), "tile", 1))'),
    ("the rows of a split by apply", 'len(apply(split(tile(["a,b"], 3000000), ","), "len"))'),
    ("map of bools", "len(map(tile([True], 100000000), tile([True], 100000000), False))"),
    ("map of a long mask", "len(map(tile([1.0], 2), tile([0], 40000000), 5.0))"),
    ("filter's positions", "len(filter(tile([True], 200000000), tile([True], 200000000)))"),
    ("count_where in", 'count_where(tile([True], 20000000), "in", "a")'),
    ("count_where =", 'count_where(tile([True], 250000000), "=", True)'),
    ("conditional_display",
     'len(conditional_display(tile([True], 100000000), "=", True, tile([False], 100000000)))'),
    ("multiple_text", "multiple_text(tile([True], 60000000))"),
    ("drop_nan of bools", "len(drop_nan(tile([True], 250000000)))"),
    ("drop_nas of texts", 'len(drop_nas(tile(["a"], 10000000)))'),
    ("str_concat of a long text", 'str_len(str_concat(rjust("", 120000000, "a"), "b"))'),
]


@pytest.mark.parametrize("formula", [pytest.param(formula, id=what) for what, formula in ROWS])
def test_formulas_found_past_the_claim_end_in_it(formula):
    assert not held_to_the_claim([{"formula": formula, "what": "", "note": ""}])


# A caller's columns: the formula's peak above them within 1.5 times what the
# same step takes in numpy or Python, measured the same way.
NORMAL = "x = np.random.default_rng(0).normal(size=40_000_000)"
WITH_NAN = ("x = np.random.default_rng(0).normal(size=30_000_000)\n"
            "x[np.random.default_rng(1).random(x.size) < 0.01] = np.nan")
TEXTS = 'u = np.array([f"{i:08d}_{i % 10000:04d}_ab" for i in range(5_000_000)])'
STEPS = [
    ("masked assignment", WITH_NAN, 'evaluate_expression("map(x, x > 0, 0)", {"x": x})',
     "(lambda y: y.__setitem__(x > 0, 0) or y)(x.copy())"),
    ("the first piece of each split", TEXTS, 'evaluate_expression(\'apply(split(u, "_"), "first")\', {"u": u})',
     'np.array([s.split("_")[0] for s in u])'),
]


@pytest.mark.parametrize("setup, call, step", [pytest.param(*row[1:], id=row[0]) for row in STEPS])
def test_a_step_over_a_callers_column_within_its_numpy_peak(setup, call, step):
    reference = run({"setup": setup, "call": step}, count=2, limit=6 * sweeps.GIB)
    outcome = run({"setup": setup, "call": call}, count=2, limit=6 * sweeps.GIB)
    assert outcome["ended"].startswith("result"), outcome["ended"]
    assert outcome["above"] <= 1.5 * reference["above"], (outcome, reference)


def test_the_text_form_of_a_callers_floats_under_a_cap_numpys_astype_fits():
    # numpy's x.astype(str) gives its result under this cap.
    outcome = run({"setup": NORMAL, "call": 'evaluate_expression("cast_string(x)", {"x": x})'},
                  count=2, limit=6 * sweeps.GIB)
    assert outcome["ended"].startswith("result"), outcome["ended"]
