"""A refusal of the claim placed at each allocation point, in turn, of one
formula per function of the table (its base call, its arrays passed as
numpy columns): every point ends in the claim's MemoryError or the formula's
own answer (never another error, a wrong value reported as success, a crash
or a ledger left behind), and the formula solved again in that process
answers as it does in a fresh one. Where the first call of a process takes
more than the next (it fills something the process keeps), each point of
the first call runs in a fresh child, so that the refusal lands inside what
is being filled."""

import pytest
import table_sweeps as sweeps

CLAIM_ERROR = "MemoryError " + sweeps.CLAIM_MESSAGE


def kind(outcome):
    """A result's or an error's type: what a call that is not deterministic
    must keep."""
    return outcome.split(" ", 2)[:2] if outcome.startswith("result") else outcome.split(" ", 1)[0]


def faults(points, answer, same):
    """The points that end otherwise than the claim's error or the answer, or
    leave a ledger behind, or after which the formula answers otherwise."""
    expected = (lambda outcome: outcome == answer) if same else (lambda outcome: kind(outcome) == kind(answer))
    out = []
    for point in points:
        if not (point["refused"].startswith(CLAIM_ERROR) or expected(point["refused"])):
            out.append(f"take {point['n']} refused: {point['refused']}")
        if not expected(point["again"]):
            out.append(f"take {point['n']} refused, then solved again: {point['again']}")
        if point["left"]:
            out.append(f"take {point['n']} refused: {point['left']} ledger(s) left behind")
    return out


def run(runner, case):
    """runner(case) in a child of its own: its value, or the test fails with the crash."""
    [outcome] = sweeps.driver().run(runner, [case], timeout=300)
    assert "crash" not in outcome, f"{case['formula']}: {outcome['crash']}\n{outcome['stderr']}"
    assert not outcome["report"], outcome["report"]
    return outcome["value"]


def refused_everywhere(case):
    """The case solved with each of its takes refused in turn: the faults."""
    fresh = run("refusal_first_call", case)
    answer = fresh["first"]
    if fresh["takes"] != fresh["takes_again"]:
        points = [point for n in range(1, fresh["takes"] + 1) for point in run("refusal_at", dict(case, at=n, to=n))]
    else:
        points = run("refusal_at", dict(case, at=1, to=fresh["takes"]))
    # the point past the first call's last take refuses nothing
    points += run("refusal_at", dict(case, at=fresh["takes"] + 1, to=fresh["takes"] + 1))
    assert points[-1]["refused"] == answer or not case["same"], points[-1]
    return answer, faults(points, answer, case["same"])


@pytest.mark.parametrize("name", sorted(sweeps.functions()))
def test_a_refusal_at_every_allocation_point(name):
    case = sweeps.refusal_case(name)
    if case is None:
        pytest.skip("no call of the function gives a value")
    answer, found = refused_everywhere(case)
    assert not found, (case, answer, found[:20])


# Where a refusal was once taken for unreadable input or a missing element,
# and the process's one-time loads (the normalisers, the character names, a
# pattern compiled for the cache). str_normalize drops the marks NFD makes.
@pytest.mark.parametrize("formula, variables, answer", [
    ('sum(exists(from_date_format(tile(["20200525xx"], 5), "%Y%m%dxx")))', {}, "result int 5"),
    ('sum(exists(from_date_format(tile(["20200525" + x], 3), "%Y%m%d" + x)))', {"x": "x" * 64}, "result int 3"),
    ('cast_date(x)', {"x": ["20240131", "20240229"]}, "result list ['20240131', '20240229']"),
    ('cast_float("12") + cast_float(x)', {"x": ["1", "2"]}, "result list [13, 14]"),
    ('at(x, 1)', {"x": [1.0, 2.0]}, "result float 2.0"),
    ('first(split("a,b", ","))', {}, "result str 'a'"),
    ('apply(split(x, ","), "first")', {"x": ["a,b", "c"]}, "result list ['a', 'c']"),
    ('str_len(str_normalize("é", "NFD")) + str_len(str_normalize(x, "NFKC"))', {"x": ["ﬁ"]}, "result list [3]"),
    ('regex(x, "\\N{LATIN SMALL LETTER A}b", "match")', {"x": ["ab", "b"]}, "result list ['ab', None]"),
])
def test_a_refusal_is_never_a_value(formula, variables, answer):
    got, found = refused_everywhere({"formula": formula, "variables": variables, "same": True})
    assert got == answer
    assert not found, found[:20]
