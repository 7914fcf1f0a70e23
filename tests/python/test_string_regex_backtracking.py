"""Regular expressions over long texts, and the repeats whose iterations re and
PCRE2 run differently, against the running interpreter's re.

Linear patterns keep a backtracking point per iteration: the bounds of a match
grow with the subject, while a catastrophic pattern still meets them. Counts
past what PCRE2 takes as it is, possessive counts of groups, conditionals and
counts nested in counts must give re's groups, or a refusal where PCRE2 cannot
run the iterations re runs.
"""

import re

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, example, given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import string as m

from test_string_regex import TEMPLATE, engine_side, oracle_trusted, python_side

REFUSED = "pattern not supported: an unbounded repeat of what may match empty, reading a group it sets itself"


def found(pattern, subject, group=0):
    f = re.search(pattern, subject)
    return f and f.group(group)


# Patterns whose work is linear, at the lengths where each ran out of
# backtracking before (a point or two kept per iteration of a group).
LONG = [
    ("(?:.|\n)*", "line\n" * 60_000),
    ("(a|b)*c", "ab" * 150_000 + "c"),
    (r'"(?:[^"\\]|\\.)*"', '"' + 'ab\\"c' * 200_000 + '"'),
    (r"(\w+\s?)+$", "word " * 200_000),
    (r"(\d+,)*\d+", "12," * 333_333 + "1"),
    (r"(?:\s*\w+\s*,)*", "ab , " * 600_000),
    (r"^(?:[^,]*,)*[^,]*$", "abc," * 750_000),
    (r"(?:\w+\s)+", "abc " * 750_000),
    (r".*?c", "a" * 10_000_000 + "c"),
    (r"(?:(a)|(b)|(c))*d", "abc" * 100_000 + "d"),
    # a count past PCRE2's 65535, written for the subject's length
    ("(?:a|b){0,70000}c", ("ab" * 35_002)[:70_002] + "c"),
    ("(?:a|b){0,70000}c", ("ab" * 35_006)[:70_011] + "c"),
    ("(a|b){0,70000}c", ("ab" * 35_002)[:70_002] + "c"),
]


def long_id(case):
    return f"{case[0]!r} over {len(case[1])}"


@pytest.mark.parametrize(("pattern", "subject"), LONG, ids=[long_id(c) for c in LONG])
def test_linear_patterns_over_long_texts(pattern, subject):
    groups = re.compile(pattern).groups
    assert m.func_regex(subject, pattern) == found(pattern, subject)
    assert m.func_regex(subject, pattern, "extract", groups) == found(pattern, subject, groups)
    assert bool(m.func_match(subject, pattern)) == (re.match(pattern, subject) is not None)


@pytest.mark.parametrize("form", ["<U", "pandas"])
def test_long_texts_in_a_column(form):
    texts = ["ab" * 150_000 + "c", "", "ba" * 20_000 + "c", "abc", "x(a|b)"]
    column = np.array(texts) if form == "<U" else pd.Series(texts, dtype=object).to_numpy()
    assert m.func_regex(column, "(a|b)*c").tolist() == [found("(a|b)*c", t) for t in texts]
    assert m.func_match(column, "(a|b)*c$").tolist() == [re.match("(a|b)*c$", t) is not None for t in texts]


# Texts on both sides of 16,384 characters, past which the machine code's
# stack (1 MiB kept per thread, 64 bytes a character) grows: in one column it
# grows, grows again and serves shorter texts after.
STACK_LENGTHS = [16_000, 16_384, 16_385, 18_000, 300, 40_000, 16_383, 600_000, 17]


@pytest.mark.parametrize("pattern", ["a", "(a|b)*c", r"(?:\w+\s?)+$", "(?:ab|a)x*b"])
@pytest.mark.parametrize("form", ["<U", "pandas"])
def test_texts_on_both_sides_of_the_kept_stack(pattern, form):
    texts = [("ab" * n)[:n] + "c" if k % 2 else ("ab a " * n)[:n] for k, n in enumerate(STACK_LENGTHS)]
    column = np.array(texts) if form == "<U" else pd.Series(texts, dtype=object).to_numpy()
    assert m.func_regex(column, pattern).tolist() == [found(pattern, t) for t in texts]
    assert m.func_regex(column, pattern, "replace", "-").tolist() == [re.sub(pattern, "-", t) for t in texts]
    assert m.func_match(column, pattern).tolist() == [re.match(pattern, t) is not None for t in texts]
    for text in texts[-3:]:  # one at a time, after the column
        assert m.func_regex(text, pattern, "replace", "-") == re.sub(pattern, "-", text)


# Work that doubles with each character: the bound is met within a few dozen
# characters, however long the text.
BLOWING_UP = [
    ("(a+)+$", "a" * 40 + "!"),
    ("(a|aa)+$", "a" * 50 + "!"),
    ("(a|aa)+$", "a" * 100_000 + "!"),
    ("(x+x+)+[yz]", "x" * 5_000),
    ("(?:aa|a)*$", "a" * 100_000 + "!"),
]


@pytest.mark.parametrize(("pattern", "subject"), BLOWING_UP, ids=[long_id(c) for c in BLOWING_UP])
def test_catastrophic_backtracking_is_bounded_at_any_length(pattern, subject):
    with pytest.raises(re.error, match="backtracking limit exceeded"):
        m.func_match(subject, pattern)
    with pytest.raises(re.error, match="backtracking limit exceeded"):
        m.func_regex(subject, pattern)


@pytest.mark.parametrize(
    ("subject", "pattern", "operation", "value"),
    [
        # the iteration that set the group failed, so re forgets it
        ("ac", "(?:(a)*+b)*c", "extract", 1),
        ("-", "(a?^)*+$", "extract", 1),
        ("aac", "(?:(a)++b)*c", "extract", 1),
        ("ab", "(?:(a){1,3}+c)?b", "extract", 1),
        ("aab", "(?:b|(a))*+", "extract", 1),
        # counts nested in a count: past its minimum, the outer loop stops
        # after an iteration that took no text
        ("-1", r"(?:\w{,2}|-){,2}", "replace", r"<\g<0>>"),
        ("a", "(|a{,2}){,2}", "replace", r"[\1]"),
        ("ab-", r"(\w{1,2}|-|){0,3}", "replace", r"[\1]"),
        # a conditional in a bounded count: re runs one more iteration after
        # the minimum's last, even an empty one
        ("\xc9", "((?(1)[^n])){1,5}", "extract", 0),
        ("a", "((?(1)a)){1,3}", "extract", 1),
        ("aab", "((?(1)a|b?)){0,4}b", "extract", 0),
        # ... also past a minimum of 2 or more, whose iterations all set it
        ("", "((?(1)a)){2,5}", "extract", 1),
        ("a", "((?(1)a)){2,5}a", "extract", 0),
        ("aab", "((?(1)a|b?)){2,4}b", "extract", 1),
        ("aaab", "((?(1)a|b?)){2,4}b", "replace", r"<\g<0>\1>"),
        # counts of what may match empty inside counts: each loop stops after an
        # iteration past its minimum that took no text, whatever the loops
        # inside it did
        ("a", "(?:(?:(?:()|(|b))*){3,5}){1,3}$", "extract", 0),
        ("ab" * 1000, r"(?:(?:(?:()|(|b))*){3,5}\b){1,3}$", "extract", 0),
        ("bc", "((|b){0,2}){0,2}c", "extract", 1),
        ("ababccc", "((?:(|b)){0,2}|d){0,2}c", "extract", 1),
        ("ababccc", "((?:(|b)){0,2}|d){0,2}c", "replace", r"<\g<0>\1\2>"),
        ("bab", "((?:(a)|(|b)){0,2}){1,3}", "replace", r"<\g<0>\1\2\3>"),
        ("x" * 30 + "b", "(?:(?:(a|)|()|.?+){2,4}){1,3}(?=b)", "replace", r"<\g<0>\1\2>"),
        ("x" * 40, "(?:(?:(a|)|()|.?+){2,4}){1,3}(?=b)", "extract", 0),
        # a minimum of 2 or more over alternatives with groups: past it, an
        # iteration that took no text ends the loop, and every iteration sets
        # the groups
        ("bab", "(?:(a)|(|b)){2,4}", "replace", r"<\g<0>>"),
        ("bab", "(?:(a)|(|b)){2,4}", "replace", r"<\1\2>"),
        ("abab", "(?:(|b)|(a)){3,5}?$", "replace", r"<\g<0>\1\2>"),
    ],
)
def test_iterations_as_re_runs_them(subject, pattern, operation, value):
    expected = re.sub(pattern, value, subject) if operation == "replace" else found(pattern, subject, value)
    assert m.func_regex(subject, pattern, operation, value) == expected


@pytest.mark.parametrize(
    ("subject", "pattern", "message"),
    [
        # re runs one more iteration after an empty minimum's last; PCRE2's
        # loop stops there, which changes the match only where the body reads
        # a group it sets
        ("\xc9", "((?(1)[^n]))+", REFUSED),
        ("a", "((?(1)a))+", REFUSED),
        ("a", "((?(1)a)|b)+?", REFUSED),
        ("ab", "(a|(?(1)b)){2,}", REFUSED),
        ("aab", "(?:x|((?(1)a|b?))++)", REFUSED),
        # a body that matches no text is no exception
        ("", "((?(1)(?!)|())){2,}", REFUSED),
        ("3x", r"((?(1)$|(?=\d)))+", REFUSED),
    ],
)
def test_repeats_reading_their_own_group_are_refused(subject, pattern, message):
    with pytest.raises(re.error, match=re.escape(message)):
        m.func_regex(subject, pattern)
    with pytest.raises(re.error, match=re.escape(message)):
        m.func_match(np.array([subject, "b"]), pattern)


# PCRE2's machine code (10.42; its issue 336) skipped the last start positions
# of a text for a pattern beginning with an empty last alternative.
@pytest.mark.parametrize(
    ("pattern", "subject"),
    [("(?:a|)b*a", "a"), ("(?:a|)b*a", "ax"), ("(a|)a*a", "a"), ("(?:a|)a{,4}a", "a"), ("(a|b|)b*b", "aaab"),
     ("(?:ab|)a*b", "acab"), ("(?:(?=a)|)b*a", "a"), ("(?:a|){0,3}b*a", "xa"), ("(?:a|){1}(?:b*a){1}", "aaaaa")],
)
def test_an_empty_last_alternative_first(pattern, subject):
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


# PCRE2's machine code (10.42) left an atomic group by a later alternative once
# what followed had failed.
@pytest.mark.parametrize(
    ("pattern", "subject"),
    [("(?>b*ab*ab*a|b*a)a", "baaa"), ("(?:b*ab*ab*a|b*a){1}+a", "baaa"), ("(?>(?:b*a){3}|(?:b*a){0,2})a", "baaa"),
     ("(?:b*a|a){1,3}+a", "baaa")],
)
def test_atomic_groups_with_alternatives(pattern, subject):
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


# --- a generated corpus ----------------------------------------------------------------

# Alternatives of an outer count: counts of what always takes text, items
# that may match empty, and counts of those, with groups and without.
ITEMS = ["a", "-", r"\w", ".", "[ab]", "a{,2}", r"\w{,2}", r"\w{1,2}", "(?:ab|a){0,2}", "a+", "(a)", "(a{,2})", "",
         "a?", "(|a)", "(a?)", r"\b", "b??", "(?:b|)", "(|b){0,2}", "(?:a?|b){0,2}", "(?:()|(|b))*",
         "(?:()|b){2,3}", "(?:|a){1,3}", "(?:(a)|(|b)){2,4}"]
# Counts of what may match empty among ITEMS: a lazy count around one is a
# known difference (docs/architecture.md), so they go under greedy and
# possessive counts only.
NESTED = {"(|b){0,2}", "(?:a?|b){0,2}", "(?:()|b){2,3}", "(?:|a){1,3}", "(?:(a)|(|b)){2,4}"}
OUTER = ["{,2}", "{0,3}", "{1,2}", "{1,3}", "{,2}?", "{1,3}?", "{,2}+", "{1,3}+", "*", "+", "?", "*+", "++", "*?",
         "{2,4}", "{3,5}", "{2,4}?", "{3,5}+"]
TAILS = ["", "$", "c", "b", r"(\w)"]


@st.composite
def nested_counts(draw):
    count = draw(st.sampled_from(OUTER))
    # re's fault: a possessive count of alternatives, one setting a group and a
    # later iteration taking another, reports the group empty where that
    # iteration began ((?:(a)|b)*+ on "ab"); the engine keeps 'a'
    items = [i for i in ITEMS if "(" not in i] if count.endswith("+") and count != "+" else ITEMS
    if count.endswith("?") and count != "?":
        items = [i for i in items if i not in NESTED]
    first, second = draw(st.sampled_from(items)), draw(st.sampled_from(items))
    shape = draw(st.sampled_from(["(?:%s|%s)", "(%s|%s)", "(?:%s%s)"]))
    return shape % (first, second) + count + draw(st.sampled_from(TAILS)), None


@st.composite
def possessive_counts(draw):
    body = draw(st.sampled_from(["(a)", "(a?)", "(ab|a)", r"(\w)", "(a)(b)?", "(?:b|(a))"]))
    inner = draw(st.sampled_from(["*+", "++", "?+", "{,2}+", "{1,2}+", "{0,3}+"]))
    follow = draw(st.sampled_from(["b", "", "^", "$", "(?=b)", "c?"]))
    outer = draw(st.sampled_from(["*", "+", "?", "{,2}", "*+", ""]))
    return f"(?:{body}{inner}{follow}){outer}" + draw(st.sampled_from(["c", "$", ""])), None


CONDITIONALS = ["(?(1)a)", "(?(1)a|b?)", "(?(1)[^n])", "(?(1)|a)", "(?(1)b??|a)", "(?(1)a|)"]
# (count, its refusal): an unbounded count with a minimum is refused
CONDITIONAL_COUNTS = [("{0,3}", None), ("{1,3}", None), ("{1,4}", None), ("{0,2}?", None), ("{1,3}?", None),
                      ("{,5}+", None), ("*", None), ("*?", None), ("?", None), ("{2}", None), ("+", REFUSED),
                      ("{2,}", REFUSED), ("+?", REFUSED), ("++", REFUSED), ("{2,5}", None),
                      ("{3,6}?", None), ("{3,4}?", None)]


@st.composite
def conditional_counts(draw):
    count, refusal = draw(st.sampled_from(CONDITIONAL_COUNTS))
    pattern = "(" + draw(st.sampled_from(CONDITIONALS)) + ")" + count + draw(st.sampled_from(["", "b", "$", "a"]))
    return pattern, refusal


@settings(max_examples=500, deadline=None)
@given(st.one_of(nested_counts(), possessive_counts(), conditional_counts()), st.text("ab-1c\xc9", max_size=7))
# a possessive count whose iterations' first matches fall short of its
# minimum: re goes back into none of them
@example(("(?:a|\\w{1,2}){3,5}+", None), "111")
@example(("(?:ab|a){2,4}+c", None), "abac")
def test_generated_repeats_agree_with_re(case, subject):
    pattern, refusal = case
    assume(refusal is not None or oracle_trusted(pattern))
    expected = python_side(pattern, subject, TEMPLATE) if refusal is None else (("re.error", refusal),) * 3
    assert engine_side(pattern, subject, TEMPLATE) == expected
