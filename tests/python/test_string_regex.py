"""Regular expressions of `match` and `regex` against the running interpreter's re.

CPython's own test tables (tests/python/cpython_re_cases.py), every code point
against the classes and anchors, every case partner under (?i), and generated
patterns: the engine must agree with re in whether a text matches, the groups
of the first match, the substitution, and the kind and text of every error.
"""

import atexit
import contextlib
import functools
import os
import re
import sys
import unicodedata
import warnings

import expression
import expression_testing as testing
import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, currently_in_test_context, example, given, reject, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.functions import string as m

from conftest import run_fresh
from cpython_re_cases import RE_TESTS, TEST_RE_CALLS
from re_oracle import Oracle, answers, outcome

TEMPLATE = r"<\g<0>>"

# Where the engine and the comparing interpreter's re disagree on purpose. The
# engine follows Python 3.14 where versions differ. Keys: (pattern, subject,
# template).
KNOWN_DIFFERENCES = {
    (r"\B", "", TEMPLATE): "3.14: \\B matches the empty text; before 3.14 it matched nothing there",
    ("(?P<a>x)", "xx", r"\g<+1>"): "3.12+: a group reference in a template is ASCII digits only (3.11 read +1)",
    ("(?P<a>x)", "xx", r"\g< 1 >"): "3.12+: a group reference in a template is ASCII digits only (3.11 read 1)",
    (r"()(?(+1)a|b)", "", TEMPLATE): "3.12+: a conditional's group number is ASCII digits only (3.11 read +1)",
    (r"(?a:\W(?u:\w)\W)", "\xe0\xe0\xe0", TEMPLATE): (
        "re.search misses the match that re.match finds (scoped type flags in re's search prefix); "
        "the engine finds it with both"
    ),
}


def group_count(pattern):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return re.compile(pattern).groups
    except (re.error, OverflowError, ValueError, RecursionError):
        return 0


ORACLE = Oracle()
atexit.register(ORACLE.close)

# re before 3.11.5 could backtrack into a possessive repeat whose body
# backtracks (CPython gh-106052), and Debian 12's 3.11.2 never returns from
# some possessive repeats of a zero-width body: there it is no oracle for
# possessive repeats.
POSSESSIVE = re.compile(r"[*+?}]\+")
NEVER_RETURNS = (r"(?a)(?<=a)*+", "aS\u017f\u1e9eI", "x")


@functools.cache
def possessive_repeats_return():
    return ORACLE.ask(*NEVER_RETURNS) is not None


def oracle_trusted(pattern):
    return not POSSESSIVE.search(pattern) or (sys.version_info >= (3, 11, 5) and possessive_repeats_return())


def python_side(pattern, subject, template):
    answer = ORACLE.ask(pattern, subject, template)
    if answer is None:
        # the interpreter's fault: no oracle for this case
        if currently_in_test_context():
            reject()
        pytest.skip(f"re gave no answer within the oracle's bounds for {pattern!r} over {subject!r}")
    return answer


def engine_side(pattern, subject, template):
    def search():
        whole = m.func_regex(subject, pattern)
        if whole is None:
            return None
        return (whole,) + tuple(m.func_regex(subject, pattern, "extract", g) for g in range(1, group_count(pattern) + 1))

    return (
        outcome(lambda: bool(m.func_match(subject, pattern))),
        outcome(search),
        outcome(lambda: m.func_regex(subject, pattern, "sub", template)),
    )


def table_cases():
    for pattern, subject in RE_TESTS:
        yield pattern, subject, TEMPLATE
    for call in TEST_RE_CALLS:
        if call[0] == "sub":
            yield call[1], call[3], call[2]
        elif call[0] == "compile":
            yield call[1], "", TEMPLATE
        else:
            yield call[1], call[2], TEMPLATE


CASES = list(table_cases())


def agrees(pattern, subject, template):
    return engine_side(pattern, subject, template) == python_side(pattern, subject, template)


@pytest.mark.parametrize("index", range(len(CASES)))
def test_cpython_tables_agree_with_re(index):
    pattern, subject, template = CASES[index]
    if (pattern, subject, template) in KNOWN_DIFFERENCES:
        return
    assert engine_side(pattern, subject, template) == python_side(pattern, subject, template)


def test_known_differences_are_the_newer_behaviour():
    # the engine's side of each listed difference, whatever the interpreter
    assert m.func_match("", r"\B") is True
    assert m.func_regex("", r"\B", "sub", "-") == "-"
    for template in (r"\g<+1>", r"\g< 1 >"):
        with pytest.raises(re.error, match="bad character in group name"):
            m.func_regex("xx", "(?P<a>x)", "sub", template)
    with pytest.raises(re.error, match=r"bad character in group name '\+1' at position 5"):
        m.func_match("", "()(?(+1)a|b)")
    assert m.func_regex("\xe0\xe0\xe0", r"(?a:\W(?u:\w)\W)") == "\xe0\xe0\xe0"


# --- every code point ---------------------------------------------------------------


def known_code_points():
    """Code points on whose properties the interpreter's Unicode database and
    the engine's agree (their versions may differ); surrogates are text too."""
    chars = [chr(c) for c in range(sys.maxunicode + 1) if unicodedata.category(chr(c)) != "Cn" or 0xD800 <= c < 0xE000]
    column = np.array(chars)
    same = (
        (m.func_is_alnum(column) == np.array([c.isalnum() for c in chars]))
        & (m.func_is_space(column) == np.array([c.isspace() for c in chars]))
        & (m.func_is_decimal(column) == np.array([c.isdecimal() for c in chars]))
    )
    return "".join(c for c, keep in zip(chars, same) if keep)


KNOWN_CODE_POINTS = known_code_points()


@pytest.mark.parametrize("flags", ["", "(?a)", "(?i)", "(?ai)"])
@pytest.mark.parametrize(
    "unit", [r"\s", r"\S", r"\d", r"\D", r"\w", r"\W", ".", "(?s).", r"[\s\d]", r"[^\w]", r"[^\W\d]", r"[\w\s]"]
)
def test_classes_over_every_code_point(flags, unit):
    pattern = flags + unit
    if flags and unit.startswith("(?s)"):
        pattern = flags[:-1] + "s)."
    assert m.func_regex(KNOWN_CODE_POINTS, pattern, "sub", "") == re.sub(pattern, "", KNOWN_CODE_POINTS)


@pytest.mark.parametrize("flags", ["", "(?a)", "(?i)", "(?ai)"])
@pytest.mark.parametrize("boundary", [r"\b", r"\B"])
def test_word_boundaries_over_every_code_point(flags, boundary):
    # between every code point and a blank, and between neighbouring code points
    for text in (" ".join(KNOWN_CODE_POINTS), KNOWN_CODE_POINTS):
        pattern = flags + boundary
        assert m.func_regex(text, pattern, "sub", "|") == re.sub(pattern, "|", text)


def case_partners():
    """Every pair of characters that lower(), upper() or casefold() relate."""
    pairs = set()
    for c in KNOWN_CODE_POINTS:
        for other in (c.lower(), c.upper(), c.casefold(), c.title()):
            if len(other) == 1 and other != c and unicodedata.category(other) != "Cn":
                pairs.add((c, other))
                pairs.add((other, c))
    for extra in ("i\u0131", "I\u0130", "s\u017f", "k\u212a", "\u00b5\u03bc", "\u03b9\u0345\u1fbe", "\ufb05\ufb06"):
        pairs.update((a, b) for a in extra for b in extra if a != b)
    return sorted(pairs)


CASE_PARTNERS = case_partners()


@pytest.mark.parametrize("form", ["(?i){}", "(?i)[{}]", "(?i)[^{}]", "(?i)[{}0-9]", "(?ai){}", "(?i:{})"])
def test_every_case_partner_pair(form):
    different = []
    for a, b in CASE_PARTNERS:
        if form == "(?i)[{}0-9]" and ord(a) > 0xFFFF:
            continue  # re's fault: see test_a_set_matches_its_own_members_ignoring_case
        pattern = form.format(re.escape(a))
        if m.func_match(b, pattern) != (re.match(pattern, b) is not None):
            different.append((a, b, form))
    assert different == []


@pytest.mark.parametrize("form", [r"(?i)({})\1", r"(?ai)({})\1", r"(?i)(?P<n>{})(?P=n)"])
def test_back_references_ignoring_case_over_every_case_partner_pair(form):
    different = []
    for a, b in CASE_PARTNERS:
        pattern = form.format(re.escape(a))
        if m.func_match(a + b, pattern) != (re.match(pattern, a + b) is not None):
            different.append((a, b, form))
    assert different == []


@pytest.mark.parametrize(
    ("pattern", "subject"),
    [
        (r"(?i)(\w+) \1", "Iİi iiI"),
        (r"(?i)(\w+) \1", "x\u0130\u0130 xii x\u0130\u0130 xIi"),
        (r"(?i)(a\u0130*)\1b", "a\u0130\u0130AiIb"),
        (r"(?i)(i)(?<=\1)", "I"),
        (r"(?i)(\u0130)\1{2,3}", "\u0130iIi"),
        (r"(?i)(\u0130)\1?+i", "\u0130i"),
        (r"(?i)(?:(i)|\u0130)+\1", "\u0130ii\u0130"),
    ],
)
def test_back_references_ignoring_case_with_dotted_capital_i(pattern, subject):
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


def same_lowercase():
    """Every pair of BMP letters with the same lowercase, and the case
    partners above."""
    by_lower = {}
    for c in KNOWN_CODE_POINTS:
        if ord(c) < 0x10000 and c.isalpha():
            by_lower.setdefault(c.lower(), []).append(c)
    pairs = {(a, b) for group in by_lower.values() for a in group for b in group if a != b}
    return sorted(pairs | set(CASE_PARTNERS))


@pytest.mark.parametrize(
    "pattern",
    [r"(?im)^(.)\1$", r"(?aim)^(.)\1$", r"(?im)^(?P<n>.)(?P=n)$", r"(?im)^(.).(?<=\1)$", r"(?im)^(.)\1{2}$"],
)
def test_back_references_ignoring_case_over_every_pair_in_one_text(pattern):
    # one search over a line per pair, the way a column's texts are searched
    # (machine code), not the anchored match of the test above
    text = "".join(a + b + (b if "{2}" in pattern else "") + "\n" for a, b in same_lowercase())
    assert m.func_regex(text, pattern, "replace", "<\\1>") == re.sub(pattern, "<\\1>", text)


@pytest.mark.parametrize(
    ("pattern", "subject"),
    [
        (r"(?i)\b(\w+)\s+\1\b", "não NÃO"),
        (r"(?i)\b(\w+)\s+\1\b", "x São são SÃO sao"),
        (r"(?i)(é)\1", "éÉ"),
        (r"(?i)(?P<w>\w+) (?P=w)", "São SÃO"),
        (r"(?i)(ж)\1", "жЖ"),
        (r"(?i)(σ)\1", "σΣ"),
        (r"(?i)(σ)\1", "σς"),             # lowercase forms differ: no match
        (r"(?i)(ǆ)\1", "ǆǅ"),
        (r"(?i)(ǅ)\1\1", "ǅǄǆ"),
        (r"(?i)(k)\1", "k\u212a"),
        (r"(?i)(s)\1", "s\u017f"),        # re's literals relate s and ſ; its references do not
        (r"(?i)(ß)\1", "ß\u1e9e"),
        (r"(?i)(ss)\1", "ssß"),
        (r"(?i)(\w+)\1+$", "aBcAbCABC"),
        (r"(?i)(?:(\w)\1)+", "aAbBcCdd"),
        (r"(?i)(\w)(?=\1)", "xéÉ"),
        (r"(?ai)(é)\1", "éÉ"),            # ASCII case only
        (r"(?ai)(k)\1", "k\u212a"),
        (r"(?ai)(Ab)\1", "AbaB"),
    ],
)
def test_back_references_ignoring_case_beyond_ascii(pattern, subject):
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


def test_a_set_matches_its_own_members_ignoring_case():
    # re (3.11 to 3.13) lets an uppercase character beyond the BMP, in a set
    # with other members, match nothing, not even itself; the engine keeps
    # the rule that holds everywhere else: lowercase forms are compared.
    assert m.func_match("\U00010400", "(?i)[\U00010400 0-9]") is True
    assert m.func_match("\U00010428", "(?i)[\U00010400 0-9]") is True
    assert m.func_match("\U00010428", "(?i)[\U00010400]") is (re.match("(?i)[\U00010400]", "\U00010428") is not None)


def test_case_insensitive_ranges_over_every_code_point():
    for pattern in (r"(?i)[a-z]", r"(?i)[\u0100-\u024f]", r"(?i)[^K-k]", r"(?i)[\u0370-\u03ff\u1f00-\u1fff]"):
        assert m.func_regex(KNOWN_CODE_POINTS, pattern, "sub", "") == re.sub(pattern, "", KNOWN_CODE_POINTS)


# --- generated patterns ---------------------------------------------------------------

ATOMS = [
    "a", "b", "ab", ".", r"\d", r"\w", r"\s", r"\W", "[ab]", "[^a]", "[a-c]", r"\b", r"\B", "^", "$", r"\A", r"\Z",
    "(a)", "(?:ab|b)", "(?P<n>b)", r"\1", "(?P=n)", "(?=a)", "(?!b)", "(?<=a)", "(?<!b)", "(?>a|ab)", "(a)?(?(1)b|c)",
    "\u0130", "\u0131", "\u017f", "K", "\u212a", "\xdf", "\u1e9e", "\N{EM DASH}", "{", "}", "{,2}", "{1,}", "(?i:a)",
    "(?-i:B)", "(?s:.)", "(?x: a )", "(?a:\\w)", "[[:alpha:]]", "\\", "(", ")", "[", "]", "*", "+", "?", "|",
    "(?P<n>", "(?<n>a)", "(?|a)", "(*CR)", "a{2,1}", "(?#c)",
]
QUANTIFIERS = ["", "", "", "*", "+", "?", "*?", "+?", "??", "{2}", "{1,2}", "{,2}", "*+", "{2,}?"]
FLAGS = ["", "", "(?i)", "(?m)", "(?s)", "(?x)", "(?a)", "(?ims)", "(?ai)", "(?u)"]
SUBJECT_CHARS = "ab \n\u0130\u0131iIsS\u017fkK\u212a\xdf\u1e9e\u2014_1\u0660\x1c\u180e"

patterns = st.builds(
    lambda flags, parts: flags + "".join(a + q for a, q in parts),
    st.sampled_from(FLAGS),
    st.lists(st.tuples(st.sampled_from(ATOMS), st.sampled_from(QUANTIFIERS)), max_size=5),
)
templates = st.sampled_from([TEMPLATE, r"[\1]", r"\g<n>", "-", r"\n", r"\g<0>\g<0>", r"\q", r"\2", ""])


@settings(max_examples=600)
@given(patterns, st.text(SUBJECT_CHARS, max_size=8), templates)
@example("(?m)^", "ab\ncd\n", "#")
@example("a{,}", "aaa", TEMPLATE)
@example(r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\119", "abcdefghijkk9", TEMPLATE)
@example(".+", "a\udfffb", TEMPLATE)
# counts of what matches no text whose body reads a group it sets
@example("(?:(?(1)(?!)|())){2}", "", TEMPLATE)
@example(r"((?(1)$|(?=\d))){3}", "3x", TEMPLATE)
@example("(?:(?(1)(?!)|())){2}", "abc", TEMPLATE)
def test_generated_patterns_agree_with_re(pattern, subject, template):
    assume((pattern, subject, template) not in KNOWN_DIFFERENCES and not (r"\B" in pattern and subject == ""))
    assume(oracle_trusted(pattern))
    assert engine_side(pattern, subject, template) == python_side(pattern, subject, template)


@settings(max_examples=300)
@given(st.text("()[]{}?*+|\\^$.-:=!<>Pgaix0123456789,#", max_size=10))
def test_pattern_errors_agree_with_re(pattern):
    assert outcome(lambda: m.func_match("a", pattern)) == python_side(pattern, "a", TEMPLATE)[0]


def test_the_oracle_outlives_a_re_that_never_returns():
    # 3.11.2's re grows without end here (3.11.7's answers at once): the
    # oracle gives re's answer or none, and the worker goes on
    answer = ORACLE.ask(*NEVER_RETURNS)
    assert answer in (None, (("ok", True), ("ok", ("",)), ("ok", "xaxSx\u017fx\u1e9exIx")))
    if answer is None:
        assert not oracle_trusted(NEVER_RETURNS[0])
    assert ORACLE.ask("a+", "baa", "-") == (("ok", False), ("ok", ("aa",)), ("ok", "b-"))


@pytest.mark.parametrize(
    ("pattern", "subject", "template", "seconds"),
    [
        pytest.param("", "a" * (1 << 14), "x" * (1 << 16), 60, id="a substitution of 1 GiB: past the memory bound"),
        pytest.param("(a+)+$", "a" * 40 + "!", "-", 1, id="runaway backtracking: past the time bound"),
    ],
)
def test_the_oracle_bounds_what_re_may_take(pattern, subject, template, seconds):
    with contextlib.closing(Oracle(seconds)) as oracle:
        assert oracle.ask(pattern, subject, template) is None
        # and answers the next question as re does here
        oracle.seconds = 60
        assert oracle.ask("(a)|b", "ba", r"[\1]") == answers("(a)|b", "ba", r"[\1]") == (
            ("ok", True), ("ok", ("b", None)), ("ok", "[][a]"))


# --- alternatives of different lengths ----------------------------------------------------

# Alternatives each of one length, not all the same (an empty one at any place
# among them), and then a loop of one character: PCRE2's machine code failed
# the loop where a later, shorter alternative reached it after a longer one
# had ((?:a||b)a*a found nothing in "a", (?:ab|a)x*b nothing in "ab").
UNEVEN_ALTERNATIVES = [
    ("(?:a||b)a*a", "a"), (r"(?:\s||,)\s*\s", " "), (r"(?:\d||x)\d*\d", "5"), (r"(?:-||\+)-*-", "-"),
    ("(?:é||b)é*é", "é"), ("(?:a||bb)a*a", "a"), ("(?:a||b)a*?a", "a"), ("(?:a||b)a+", "xa"),
    ("(?:||a)a*a", "a"), ("(?:a|b||)a*a", "a"), ("(?:a|)a*a", "a"), ("(?:|a)a*a", "aa"),
    ("(a||b)a*a", "xa"), ("(?P<g>a||b)a*a(?P=g)", "aa"), ("(?i:A||B)a*a", "a"), ("(?=a||b)(?:a||b)a*a", "a"),
    ("x|(?:a||b)a*a", "ya"), ("(?:(?:a||b)|c)a*a", "a"), ("(?:c|(?:a||b))a*a", "a"), ("(?:a||b){2}a*a", "a"),
    ("(?:a||b)(?:c||d)a*a", "a"), ("(?:ab|a)x*b", "ab"), ("(?:abc|ab|a)[a-c]*d", "abcd"),
    (r"(?:foobar|foo)\s*bar", "foobar"), (r"(?:aa|a)\w*b", "aab"), ("(?:ab|a)(?:x*b|y)", "ab"),
    ("^(?:a||b)a*a$", "a"), (r"\A(?:a||bb)a*a\Z", "a"), (r"\b(?:a||b)a*a\b", "a a"),
    # hundreds of alternatives, the longest first
    ("(?:" + "|".join("a" * k for k in range(300, 0, -1)) + ")x*a", "aaa"),
    ("(?:" + "|".join("ab" * k for k in range(300, 0, -1)) + "|a)x*b", "abab"),
]


@pytest.mark.parametrize(("pattern", "subject"), UNEVEN_ALTERNATIVES)
@pytest.mark.parametrize("template", [TEMPLATE, "-", ""])
def test_alternatives_of_different_lengths_before_a_loop(pattern, subject, template):
    assert engine_side(pattern, subject, template) == python_side(pattern, subject, template)
    for text in (subject * 3, "x" * 20 + subject):
        assert m.func_regex(text, pattern, "replace", template) == re.sub(pattern, template, text)


@pytest.mark.parametrize("form", ["<U", "object"])
@pytest.mark.parametrize(("operation", "value"), [("replace", "-"), ("sub", r"<\g<0>>"), ("clean", None),
                                                  ("extract", 0)])
def test_alternatives_of_different_lengths_over_a_column(form, operation, value):
    pattern = r"(?:\s||,)\s*\s|(?:a||b)a*a"
    texts = ["a", "x a", "b", "", "ba  a", "a" * 40 + " ,", " "]
    column = np.array(texts) if form == "<U" else pd.Series(texts, dtype=object).to_numpy()
    if operation == "extract":
        expected = [f.group() if (f := re.search(pattern, t)) else None for t in texts]
    else:
        expected = [re.sub(pattern, value or "", t) for t in texts]
    assert m.func_regex(column, pattern, operation, value).tolist() == expected
    assert m.func_match(column, pattern).tolist() == [re.match(pattern, t) is not None for t in texts]
    if operation == "replace":
        assert m.func_regex(np.array(["a", "x a", "b"]), pattern, "replace", "-").tolist() == ["-", "x--", "b"]


# Groups of every kind whose alternatives take different lengths, an empty one
# at each place, nested, followed by a loop of one character and what the
# loop may leave to its last. Each case draws two units (a pattern of one
# character and a text it matches) and builds its pattern from them, and its
# text from them or from what an alternative matches.
UNITS = {"a": "a", "b": "b", "é": "é", r"\s": " ", r"\d": "5", ",": ",", r"\+": "+", "-": "-"}
GROUP_OPENINGS = ["(?:", "(?:", "(", "(?P<g>", "(?i:", "(?=", "(?!", "(?>", "(?<="]


@st.composite
def uneven_alternations(draw, units, depth=0):
    """A group and texts its alternatives match."""
    alternatives, texts = [], [""]
    for _ in range(draw(st.integers(1, 3))):
        if depth < 1 and draw(st.integers(0, 2)) == 0:
            inner, inner_texts = draw(uneven_alternations(units, depth + 1))
        else:
            chosen = draw(st.lists(st.sampled_from(units), min_size=1, max_size=2))
            inner, inner_texts = "".join(chosen), ["".join(UNITS[u] for u in chosen)]
        alternatives.append(inner)
        texts += inner_texts
    alternatives.insert(draw(st.integers(0, len(alternatives))), "")
    opening = draw(st.sampled_from(GROUP_OPENINGS))
    quantifier = "" if opening.startswith("(?<") or opening in ("(?=", "(?!") else draw(
        st.sampled_from(["", "", "", "?", "*", "{2}"]))
    return opening + "|".join(alternatives) + ")" + quantifier, texts


@st.composite
def uneven_cases(draw):
    units = draw(st.lists(st.sampled_from(sorted(UNITS)), min_size=2, max_size=2, unique=True))
    loop = units[0]
    group, texts = draw(uneven_alternations(units))
    tail = loop + draw(st.sampled_from(["*", "*", "*?", "+", "+?", "{0,3}"]))
    tail += draw(st.sampled_from([loop, loop, loop, units[1], "", "$", r"\b"]))
    before = draw(st.sampled_from(["", "", "", "x|", "^", units[1]]))
    pattern = before + group + tail
    if draw(st.integers(0, 3)) == 0:  # among alternatives at the top, an empty one at any place
        top = draw(st.lists(st.sampled_from(units), max_size=2)) + [pattern]
        top.insert(draw(st.integers(0, len(top))), "")
        pattern = "|".join(top)
    if draw(st.integers(0, 2)) > 0:
        subject = draw(st.sampled_from(["", "x", UNITS[units[1]]])) + draw(st.sampled_from(texts))
        subject += UNITS[loop] * draw(st.integers(0, 2))
    else:
        subject = draw(st.text("".join(UNITS[u] for u in units) + "x", max_size=5))
    return pattern, subject


@settings(max_examples=600)
@given(uneven_cases(), st.sampled_from([TEMPLATE, "-"]))
@example(("(?:a||b)a*a", "a"), TEMPLATE)
@example(("||a", "a"), TEMPLATE)
def test_generated_uneven_alternatives_agree_with_re(case, template):
    pattern, subject = case
    assert engine_side(pattern, subject, template) == python_side(pattern, subject, template)
    texts = [subject, "b" + subject * 2, ""]
    if python_side(pattern, "", template)[2][0] == "ok":
        column = pd.Series(texts, dtype=object).to_numpy()
        assert m.func_regex(column, pattern, "replace", template).tolist() == [
            re.sub(pattern, template, t) for t in texts]


# --- the cases that were wrong ----------------------------------------------------------

@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (("abcdefghijkk9", r"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\119"), "abcdefghijkk9"),
        (("\x1c", r"\s"), "\x1c"),
        (("\u180e", r"\s"), None),
        (("ab\ncd\n", "(?m)^", "sub", "#"), "#ab\n#cd\n#"),
        (("ab:]", "[[:alpha:]]+"), ":]"),
        (("\u0130", "(?i)i"), "\u0130"),
        (("\u0131", "(?i)i"), "\u0131"),
        (("i", "(?i)\u0130"), "i"),
        (("aaa", "a{,}"), "aaa"),
        (("a\udfffb", ".+"), "a\udfffb"),
        (("\xe9a1", r"(?a)\w+"), "a1"),
        (("\xe9", r"(?u:\w)"), "\xe9"),
        (("x\u2014y", r"\N{EM DASH}"), "\u2014"),
        (("x\u2014y", r"[\N{EM DASH}]"), "\u2014"),
        (("a", "a{99999999}"), None),
        (("a" * 70000 + "b", "a{65536,}b"), "a" * 70000 + "b"),
        (("xaK", "(?=a)a*a"), "a"),
    ],
)
def test_python_meaning(args, expected):
    assert m.func_regex(*args) == expected


@pytest.mark.parametrize(
    ("pattern", "error", "message"),
    [
        ("a(?i)b", re.error, "global flags not at the start of the expression at position 1"),
        (r"((.)\1+)", re.error, "cannot refer to an open group at position 4"),
        (r"\1(a)", re.error, "invalid group reference 1 at position 1"),
        (r"((((((((((a))))))))))\41", re.error, "invalid group reference 41 at position 22"),
        ("(?<=a|bc)x", re.error, "look-behind requires fixed-width pattern"),
        ("(?<n>a)", re.error, "unknown extension ?<n at position 1"),
        ("(?'n'a)", re.error, "unknown extension ?' at position 1"),
        ("(?|a)", re.error, "unknown extension ?| at position 1"),
        ("(?n)", re.error, "unknown extension ?n at position 1"),
        ("(?J)", re.error, "unknown extension ?J at position 1"),
        ("(?U)", re.error, "unknown extension ?U at position 1"),
        ("(*UTF)", re.error, "nothing to repeat at position 1"),
        ("(*CR)", re.error, "nothing to repeat at position 1"),
        ("[]", re.error, "unterminated character set at position 0"),
        ("(?t)", re.error, "unknown extension ?t at position 1"),
        ("a\n(", re.error, "missing ), unterminated subpattern at position 2 (line 2, column 1)"),
        ("a{4294967295}", OverflowError, "the repetition number is too large"),
        ("(?a)(?u)", ValueError, "ASCII and UNICODE flags are incompatible"),
        ("()(?(0099999999999999999999)a)", re.error, "invalid group reference 99999999999999999999 at position 5"),
        ("(" * 1000 + ")" * 1000, RecursionError, None),
    ],
)
def test_refused_as_re_refuses(pattern, error, message):
    with pytest.raises(error) as raised:
        m.func_match("abc", pattern)
    if message is not None:
        assert str(raised.value) == message


@pytest.mark.parametrize(
    ("template", "error", "message"),
    [
        (r"\g<-1>", re.error, "bad character in group name '-1' at position 3"),
        (r"\g<2>", re.error, "invalid group reference 2 at position 3"),
        (r"\g<0099999999999999999999>", re.error, "invalid group reference 99999999999999999999 at position 3"),
        (r"\g<b>", IndexError, "unknown group name 'b'"),
        (r"\400", re.error, r"octal escape value \400 outside of range 0-0o377 at position 0"),
    ],
)
def test_templates_refused_as_re_refuses(template, error, message):
    with pytest.raises(error) as raised:
        m.func_regex("xx", "(?P<a>x)", "sub", template)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "name",
    ["EM DASH", "em dash", "NULL", "LINE FEED", "NBSP", "BYTE ORDER MARK", "SINGLE-SHIFT-2", "ZWJ", "del", "VS1",
     "VS17", "VS256", "VS257", "VS0", "VS01", "LATIN CAPITAL LETTER GHA", "CJK UNIFIED IDEOGRAPH-4E00",
     "HANGUL SYLLABLE GAG", "KEYCAP NUMBER SIGN", "SPAM", " SPACE"],
)
def test_character_names_as_re_reads_them(name):
    pattern = r"[\N{%s}]" % name
    text = "x\x00\n\xa0\ufeff\x8e\u200d\x7f\ufe00\U000e0100\U000e01ef\u2014\u01a2\u4e00\uac01 "
    assert engine_side(pattern, text, "-") == python_side(pattern, text, "-")


# --- counts beyond PCRE2's 65535 ---------------------------------------------------------
# Counts above a limit are written for each subject's length; the test hook
# lowers that limit from 65535 to 3 so that small counts take the same path.


@contextlib.contextmanager
def small_repeat_limit():
    testing.set_regex_repeat_limit(3)
    try:
        yield
    finally:
        testing.set_regex_repeat_limit(0)


COUNT_BODIES = ["a", ".", "(?:a|b)", "(?:a|)", "(?:|a)", "(?:a?)", "(?:a??)", "(?:b*a)", r"\w\b", "(?=a)", "(?:a*?)"]
# Bodies whose alternatives take texts of different lengths: a range of them
# beyond the limit is a known difference (the nested blocks try iterations in
# another order), so they get exact and unbounded counts only.
UNEVEN_BODIES = ["(?:ab|a)", "(?:a|ab)(?!b)"]
COUNTS = ["{%d}", "{%d,}", "{,%d}", "{%d,%d}"]


@st.composite
def counted(draw):
    parts = []
    for _ in range(draw(st.integers(1, 2))):
        body = draw(st.sampled_from(COUNT_BODIES + UNEVEN_BODIES))
        form = draw(st.sampled_from(COUNTS[:2] if body in UNEVEN_BODIES else COUNTS))
        numbers = sorted(draw(st.lists(st.integers(0, 9), min_size=2, max_size=2)))
        count = form % tuple(numbers) if form.count("%d") == 2 else form % numbers[1]
        parts.append(body + count + draw(st.sampled_from(["", "?", "+"])))
    return "".join(parts) + draw(st.sampled_from(["", "b", "$", "a"]))


@settings(max_examples=400)
@given(counted(), st.text("ab", max_size=12))
@example("(?:a|){1}(?:b*a){1}", "aaaaa")
@example("(?:b*a){,4}+a", "baaa")
def test_counts_beyond_the_limit_agree_with_re(pattern, subject):
    assume(oracle_trusted(pattern))
    with small_repeat_limit():
        engine = engine_side(pattern, subject, TEMPLATE)
    assert engine == python_side(pattern, subject, TEMPLATE)


@pytest.mark.parametrize(
    ("pattern", "subject"),
    [
        (r"(a){5}", "aaaaaa"),                # an exact count: the last iteration captures
        (r"(a|b){2,7}", "ab"),                # a maximum beyond the text: as if unbounded
        (r"(a|b){2,7}?c", "ababc"),
        (r"(a|b|){4,9}", "abab"),             # iterations that may match empty
        (r"(a|b){5,}?c", "abc"),              # a minimum beyond the text: no match
        (r"(a)(?:(b)|\1){6}", "abababb"),
        (r"(?:(a)|b){2,40}c", "aabbc"),       # the maximum is moot, so every iteration captures
        (r"(a|b){0,9}?(c)", "ababababc" + "x" * 10),  # later groups keep their numbers
        (r"(a|b){4,}(c)", "abababc"),        # an unbounded count: its last iteration captures
        (r"(a|b){4,}?(c)", "abababc"),
    ],
)
def test_groups_of_counts_beyond_the_limit(pattern, subject):
    with small_repeat_limit():
        engine = engine_side(pattern, subject, TEMPLATE)
    assert engine == python_side(pattern, subject, TEMPLATE)


# A bounded count over a body that can match empty: past the minimum, re runs
# another iteration only after one that took text.
NULLABLE_BODIES = ["(a?)", "(a|)", "(a*)", "(ab|a|)", r"(\W?)", "((a)|b|)", "(a??)", "(|a)", "(a*?)", r"(\W??)",
                   "(|a|b)", "((a)??)", "(|(a)|b)", "(?:(|a)b??)", "(?:b??(|a))", "(?:(a??)|b)", "(?:(|a)|(b))",
                   "(?:(a)|(|b))", "((|b){0,2})", "(?:(?:()|(|b))*)", "((?:(|b)){0,2}|a)", "(?:(a|)|()|.?+)"]
NESTED_BODIES = {"((|b){0,2})", "((?:(|b)){0,2}|a)"}


@settings(max_examples=400)
@given(
    st.sampled_from(NULLABLE_BODIES), st.integers(0, 3), st.integers(2, 4), st.sampled_from(["", "?"]),
    st.sampled_from(["", "b", "$", r"(\d)", r"\1", r"(?:\1|b)\d"]), st.text("ab\n1", max_size=7),
)
@example(r"(\W??)", 1, 2, "", r"(\d)", "\n1")
@example("(?:(a)|(|b))", 2, 2, "", "", "bab")
@example("((|b){0,2})", 0, 2, "", "b", "bb")
def test_bounded_counts_of_bodies_that_may_match_empty(body, low, extra, lazy, tail, subject):
    # a lazy count around another count of what may match empty is a known
    # difference (docs/architecture.md)
    assume(not (lazy and body in NESTED_BODIES))
    pattern = f"{body}{{{low},{low + extra}}}{lazy}{tail}"
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


def test_counts_in_the_billions():
    text = "x" * 100000
    for pattern in (r".{4294967294}", r".{,4294967294}", r".{4294967294,}?", r"(x|y){,4294967294}", r"(xx){70000}"):
        assert engine_side(pattern, text, TEMPLATE) == python_side(pattern, text, TEMPLATE)
    assert engine_side(r"(x){70000}", "x" * 70001, "-") == python_side(r"(x){70000}", "x" * 70001, "-")
    # billions of iterations that may each match empty are runaway work, once reached
    assert m.func_regex("b", r"b|(?:a?){4294967294}") == "b"
    with pytest.raises(re.error, match="backtracking limit exceeded"):
        m.func_match("aa", r"(?:a?){4294967294}")


def test_runaway_backtracking_is_bounded():
    with pytest.raises(re.error, match="backtracking limit exceeded"):
        m.func_match("a" * 40 + "!", "(a+)+$")


# --- character classes against re over a sweep of characters -----------------------------

KNOWN = set(KNOWN_CODE_POINTS)
# All of Latin-1, then every 61st known code point beyond it (all planes, lone
# surrogates included: they are text too), then the case partners re relates
# across scripts.
SWEEP = "".join(
    [chr(c) for c in range(0x100)]
    + [c for c in KNOWN_CODE_POINTS[::61] if ord(c) >= 0x100]
    + [c for c in "\u0130\u0131\u017f\u212a\u1e9e\u03c2\u03a3\u00b5\u039c\u0345\u2126\U00010400\U00010428" if c in KNOWN]
)
SWEEP_COLUMN = np.array(list(SWEEP))
SWEEP_OBJECTS = np.array(list(SWEEP), dtype=object)
CLASS_ESCAPES = [r"\s", r"\S", r"\w", r"\W", r"\d", r"\D"]
# Members as written inside a class: BMP only (an uppercase member beyond the
# BMP, under (?i), is a known fault of re's: see test_a_set_matches_its_own_members_ignoring_case).
MEMBER_CHARS = [chr(c) for c in range(0x20, 0x100)] + list("\u0130\u0131\u017f\u212a\u1e9e\u03c2\u03a3\u0660\u2028")
CLASS_FLAGS = ["", "(?a)", "(?i)", "(?ai)"]


def class_member(c):
    return "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)


def compare_class(pattern):
    """The engine against re over every sweep character one by one and over
    the sweep as one text (so that the spans of + are compared too)."""
    for column in (SWEEP_COLUMN, SWEEP_OBJECTS):  # numpy reads "\x00" in <U1 as ""
        expected = outcome(lambda: [re.match(pattern, c) is not None for c in column.tolist()])
        assert outcome(lambda: m.func_match(column, pattern).tolist()) == expected, pattern
    assert outcome(lambda: m.func_regex(SWEEP, pattern, "sub", "<\\g<0>>")) == outcome(
        lambda: re.sub(pattern, "<\\g<0>>", SWEEP)
    ), pattern


@pytest.mark.parametrize("flags", CLASS_FLAGS)
@pytest.mark.parametrize("plus", ["", "+"])
@pytest.mark.parametrize(
    "members",
    [r"\s\S", r"\w\W", r"\d\D", r"\S\D", r"\D\w", r"\W\w\d", r"\s\S" + "a-z", "\\x00-\\U0010ffff", r"\W\d"],
)
@pytest.mark.parametrize("negate", ["", "^"])
def test_classes_of_every_character(flags, plus, members, negate):
    # every character, or none when negated: the "anything, newlines
    # included" idiom
    compare_class(f"{flags}[{negate}{members}]{plus}")


@st.composite
def character_classes(draw):
    members = []
    for _ in range(draw(st.integers(1, 4))):
        kind = draw(st.sampled_from(["escape", "escape", "literal", "range"]))
        if kind == "escape":
            members.append(draw(st.sampled_from(CLASS_ESCAPES)))
        elif kind == "literal":
            members.append(class_member(draw(st.sampled_from(MEMBER_CHARS))))
        else:  # in either order: a reversed range is re's error
            low, high = draw(st.sampled_from(MEMBER_CHARS)), draw(st.sampled_from(MEMBER_CHARS))
            members.append(class_member(low) + "-" + class_member(high))
    negate = draw(st.sampled_from(["", "^"]))
    return draw(st.sampled_from(CLASS_FLAGS)) + "[" + negate + "".join(members) + "]" + draw(st.sampled_from(["", "+"]))


@settings(max_examples=300, deadline=None)
@given(character_classes())
@example(r"(?i)[\s\S]+")
@example(r"(?ai)[^\W\d]")
@example(r"(?i)[\x4b-\x4b\S]")
def test_character_classes_agree_with_re_over_the_sweep(pattern):
    compare_class(pattern)


# --- counts of what may match empty -------------------------------------------------------


@pytest.mark.parametrize(
    ("pattern", "subject"),
    [
        ("()?+(?(1)a|b)", "aab"),              # a possessive count keeps the groups it set
        ("()?+(?(1)a|b)", "b"),
        ("(?:())?+(?(1)a|b)", "b"),
        ("(?P<n>)?+(?(1)a|b)", "aab"),
        ("()*+(?(1)a|b)", "b"),
        ("(){0,3}+(?(1)a|b)", "b"),
        ("()??(?(1)a|b)", "b"),                # lazy and greedy ones may still drop it
        ("()?(?(1)a|b)", "b"),
        ("(?<=()?+)(?(1)a|b)", "b"),
    ],
)
def test_counts_of_what_matches_no_text(pattern, subject):
    assert engine_side(pattern, subject, "X") == python_side(pattern, subject, "X")


# Bodies that match no text and read a group they set: each iteration sees
# what the one before set, and past the minimum re runs one more and stops.
# An unbounded count with a minimum of them is refused (README).
ZERO_WIDTH_READERS = ["(?:(?(1)(?!)|()))", r"((?(1)$|(?=\d)))", "(?:(?(1)(?=a)|()))", r"((?(1)(?<=a)|\b))",
                      "(?:(?(1)(?!)|(?=a))())", r"(?:(\b)\1|(?(1)(?!)))", "(?:()|(?(1)(?!)))", "((?(1)(?=b)()|(?<!b)))"]
REFUSED_COUNT = "pattern not supported: an unbounded repeat of what may match empty, reading a group it sets itself"


@settings(max_examples=400, deadline=None)
@given(
    st.sampled_from(ZERO_WIDTH_READERS), st.sampled_from([0, 1, 2, 3, 5]), st.sampled_from([0, 1, 3, None]),
    st.sampled_from(["", "?", "+"]), st.booleans(), st.sampled_from(["", "a", "$", "(?(1)b|c)", r"\d"]),
    st.text("ab3\n", max_size=6),
)
@example("(?:(?(1)(?!)|()))", 2, 0, "", False, "", "")
@example(r"((?(1)$|(?=\d)))", 3, 0, "", False, "", "3x")
@example("(?:(?(1)(?!)|()))", 2, None, "", False, "", "")
@example("(?:(?(1)(?!)|()))", 1, 1, "?", False, "", "")
def test_counts_of_zero_width_bodies_reading_their_own_groups(body, low, extra, mode, behind, tail, subject):
    count = f"{{{low},}}" if extra is None else f"{{{low},{low + extra}}}"
    pattern = f"(?<={body}{count}{mode}){tail}" if behind else f"{body}{count}{mode}{tail}"
    assume(oracle_trusted(pattern))
    if extra is None and low > 0 and group_count(pattern) > 0:  # one that re compiles
        with pytest.raises(re.error, match=re.escape(REFUSED_COUNT)):
            m.func_regex(subject, pattern)
        return
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


ZERO_WIDTH_CASES = [("(?:(?(1)(?!)|())){2}", ("", "abc", "x")), (r"((?(1)$|(?=\d))){3}", ("3x", "33", "")),
                    ("(?:(?(1)(?!)|())){1,3}", ("ab", "")), (r"((?(1)$|(?=\d))){1,2}", ("3", "x3"))]


@pytest.mark.parametrize("pattern, texts", ZERO_WIDTH_CASES)
@pytest.mark.parametrize("form", ["<U", "object", "solve"])
def test_zero_width_bodies_reading_their_own_groups_on_every_road(pattern, texts, form):
    texts = list(texts)
    found = [f and f.group() for f in (re.search(pattern, t) for t in texts)]
    expected = {
        "match": [re.match(pattern, t) is not None for t in texts],
        "extract": np.array(found).tolist(),
        "replace": [re.sub(pattern, TEMPLATE, t) for t in texts],
    }
    column = np.array(texts) if form == "<U" else pd.Series(texts, dtype=object).to_numpy()
    calls = {"match": ("match(s, p)", lambda: m.func_match(column, pattern)),
             "extract": ("regex(s, p)", lambda: m.func_regex(column, pattern)),
             "replace": ("regex(s, p, 'replace', t)", lambda: m.func_regex(column, pattern, "replace", TEMPLATE))}
    for kind, (formula, direct) in calls.items():
        if form == "solve":
            got = expression.Expression().solve(formula.replace("'replace'", '"replace"'),
                                                {"s": column, "p": pattern, "t": TEMPLATE})
        else:
            got = direct().tolist()
        assert got == expected[kind], kind


# Bodies without groups that may match empty: a count's loop ends after an
# iteration that took none, as re's does, whether the body tries every way of
# taking text first (the first line) or the empty text sooner (the second).
EMPTY_BODIES = ["(?:a?)", "(?:a|)", "(?:a*)", "(?:ab|a|)", r"(?:\W?)", "(?:a?b?)", "(?:(?:a|b)?c?)",
                "(?:a{0,3}b?)", "(?:(?=a)a|)", "(?:b|a*)", "(?>a|)",
                "(?:a??)", "(?:|a)", "(?:a*?)", "(?:a?|b)", r"(?:\b|a)", "(?:(?=a)|a)", "(?:a{0,3}?)", "(?:a??b)?"]


@settings(max_examples=400, deadline=None)
@given(
    st.sampled_from(EMPTY_BODIES), st.integers(0, 3), st.integers(2, 6), st.sampled_from(["", "?", "+"]),
    st.sampled_from(["", "b", "$", "c", "(a)"]), st.text("abc", max_size=9),
)
def test_bounded_counts_of_bodies_that_may_match_empty_without_groups(body, low, extra, mode, tail, subject):
    pattern = f"{body}{{{low},{low + extra}}}{mode}{tail}"
    assert engine_side(pattern, subject, TEMPLATE) == python_side(pattern, subject, TEMPLATE)


@pytest.mark.parametrize(
    ("pattern", "subject"),
    [
        ("(a{0,70000}){0,70000}b", "b" * 70001 + "x"),  # each search of re's stops after one empty iteration
        ("(?:a?){0,60000}b", "b" * 20000 + "x"),
        ("(a{0,70000}){0,70000}b", "ab" * 40000),
        ("((?:a?){0,5}){0,70000}$", "ab" * 40000),
        ("(?:ab|a|){0,70000}x", "ab" * 200 + "b"),
    ],
)
def test_long_counts_of_bodies_that_may_match_empty(pattern, subject):
    assert m.func_regex(subject, pattern, "replace", "-") == re.sub(pattern, "-", subject)
    assert m.func_regex(subject, pattern) == (lambda found: found and found.group())(re.search(pattern, subject))


# --- columns --------------------------------------------------------------------------


def column_forms():
    """The same texts as callers pass them: padded wider than they are, as
    pandas' object column, strided, reversed, with None among objects."""
    texts = ["alpha 12", "", "Beta", "x\x00y", "gamma delta", "\u0130i", "\udcff", "12"]
    wide = np.array(texts, dtype="<U20")
    long = "ab 12 " * 3000
    return [
        ("<U20", wide, texts),
        # A str keeps its trailing NUL, which a text array's element drops.
        ("object", np.array(texts + ["ab\x00"], dtype=object), texts + ["ab\x00"]),
        ("object reversed", pd.Series(texts + ["ab\x00"], dtype=object).to_numpy()[::-2], (texts + ["ab\x00"])[::-2]),
        ("strided", wide[::2], texts[::2]),
        ("reversed", wide[::-1], texts[::-1]),
        ("objects with None", np.array(texts + [None, 5], dtype=object), texts + [None, "5"]),
        ("np.str_ objects", np.array([np.str_(t) for t in texts], dtype=object), texts),
        # Past 16,384 characters the machine code's stack grows for the rest
        # of the call, which the short texts after it then use; a NaN is read
        # as its text, like any object that is not a str.
        ("objects after a long text, NaN", np.array([long] + texts + [np.nan], dtype=object),
         [long] + texts + ["nan"]),
    ]


@pytest.mark.parametrize(("label", "column", "texts"), column_forms(), ids=[f[0] for f in column_forms()])
@pytest.mark.parametrize(
    "call",
    [("match", r"[a-z]+"), ("match", r"(?i)i$"), ("extract", r"[a-z]+"), ("extract", r"(\d)(\d)?", 2),
     ("extract", r".*"), ("replace", r"[a-z]", "<\\g<0>>"), ("replace", r"", "-"), ("extract", r"q")],
)
def test_columns_agree_with_re_element_by_element(label, column, texts, call):
    kind, pattern, *rest = call
    if kind == "match":
        expected = [t is not None and re.match(pattern, t) is not None for t in texts]
        got = m.func_match(column, pattern)
        assert got.dtype == np.bool_ and got.tolist() == expected
        return
    if kind == "extract":
        group = rest[0] if rest else 0
        expected = [None if t is None or not (f := re.search(pattern, t)) else f.group(group) for t in texts]
        got = m.func_regex(column, pattern, "extract", *rest)
    else:
        expected = [None if t is None else re.sub(pattern, rest[0], t) for t in texts]
        got = m.func_regex(column, pattern, "replace", rest[0])
    # numpy.array of the results: fixed-width text, or objects where a None is among them
    reference = np.array(expected)
    assert got.dtype == reference.dtype and got.tolist() == reference.tolist()


@pytest.mark.parametrize(
    ("column", "args", "error"),
    [
        (np.array(["a", "b"]), ("(",), re.error),
        (np.array(["a", "b"]), ("a", "extract", 3), IndexError),
        (np.array(["a", "b"]), ("a", "replace", r"\2"), re.error),
        (np.array(["x", "y"]), ("a", "extract", 3), None),       # no match: the group is never read
        (np.array([None, None], dtype=object), ("(",), None),    # no text: the pattern is never read
        (np.array([], dtype="<U3"), ("(",), None),
    ],
)
def test_column_errors_where_re_raises(column, args, error):
    if error is None:
        m.func_regex(column, *args)
    else:
        with pytest.raises(error):
            m.func_regex(column, *args)


def test_translation_is_bounded():
    # nested counts write their body more than once per level: re compiles
    # this, the engine refuses it rather than grow the translation without end
    pattern = "(?:" * 30 + "(a)?" + "){0,70000}" * 30
    with pytest.raises(re.error, match="regular expression too large"):
        m.func_match("a", pattern)


# --- patterns of many items ---------------------------------------------------------------

# Words of the lists below among others, and next to letters, digits and
# marks of other scripts that \w takes (or, under (?a), does not).
WORDS_TEXT = " ".join(f"w{i * 37 % 12000}" for i in range(800)) + " éw17 w17é _w5 w5_ \u0663w9 w9\u0301 W17"


@pytest.mark.parametrize("words", [180, 10000])
@pytest.mark.parametrize("form", [r"\bw{}\b", r"(?i)\bw{}\b", r"(?a)\bw{}\b", r"\Bw{}\B", r"(?m)^w{}$"])
def test_keyword_lists(words, form):
    # each item's word boundaries as users write them, thousands of items:
    # the translation grows with the pattern, not with Unicode's word class
    flags = form[: form.index(")") + 1] if form.startswith("(?") else ""
    pattern = flags + "|".join(form[len(flags):].format(i) for i in range(words))
    assert engine_side(pattern, "x w17 y", TEMPLATE) == python_side(pattern, "x w17 y", TEMPLATE)
    assert m.func_regex(WORDS_TEXT, pattern, "replace", "#") == re.sub(pattern, "#", WORDS_TEXT)


@pytest.mark.parametrize(
    ("flags", "unit", "times"),
    [("", r"\w\W", 3000), ("(?i)", r"[\w-]\s", 3000), ("", r"\d\D\s\S", 1500), ("", r"(?:\b\w+\b\W*){3}", 500)],
)
def test_patterns_of_thousands_of_classes(flags, unit, times):
    pattern = flags + unit * times
    text = "ab, " * 2000 + "é\u0663 \u2003x" * 1000
    assert m.func_regex(text, pattern, "replace", "#") == re.sub(pattern, "#", text)


def resident_sizes(script):
    """The numbers `script` prints, run in a process of its own whose peak
    starts low (ru_maxrss would carry the peak of the test process across
    fork and exec); `memory(field)` there reads the resident size in KiB, the
    peak (VmHWM) or the present (VmRSS)."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer keeps released memory in quarantine")
    return map(int, run_fresh("""
def memory(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field))
""" + script).split())


KEPT_PATTERNS = """
from quorvel.sdk.engines.expression.functions import string as m

m.func_match("a", r"\\w")
start = memory("VmHWM")
for k in range(40):  # lists of words, each a pattern of its own
    m.func_regex("x w%d_3 y" % k, "|".join(r"\\bw%d_%d\\b" % (k, i) for i in range(170)))
words = memory("VmHWM")
for k in range(80):  # a few megabytes of compiled code each
    m.func_match("ac" * 10, "(?:[ab]c){%d}" % (65000 - k))
print(words - start, memory("VmHWM") - start, memory("VmRSS") - start)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the resident size from /proc")
def test_patterns_kept_for_reuse_are_bounded_by_their_size():
    words, peak, kept = resident_sizes(KEPT_PATTERNS)
    assert words < 64 * 1024
    assert peak < 160 * 1024 and kept < 160 * 1024  # kept whole, they would take twice as much


# --- the cache's byte bound, with every form compiled for a kept pattern ---------------------


@pytest.fixture
def regex_cache():
    """The cache's usage, starting empty (resetting the repeat limit empties it)."""
    testing.set_regex_repeat_limit(0)
    yield testing.regex_cache_usage
    testing.set_regex_repeat_limit(0)


def keyword_list(words, seed):
    """\\b(?:w1|w2|...)\\b over random lowercase words, as a list of keywords is written."""
    rng = np.random.default_rng(seed)
    letters = np.array(list("abcdefghijklmnopqrstuvwxyz"))
    return r"\b(?:" + "|".join("".join(rng.choice(letters, rng.integers(4, 11))) for _ in range(words)) + r")\b"


def searched_and_matched(pattern, subject):
    found = re.search(pattern, subject)
    assert m.func_regex(subject, pattern) == (found and found.group())
    assert m.func_match(subject, pattern) == (re.match(pattern, subject) is not None)


@pytest.mark.parametrize("shape", ["keyword list", "large count"])
def test_re_match_form_of_a_kept_pattern_is_counted(regex_cache, shape):
    if shape == "keyword list":
        pattern = keyword_list(4000, 7)
        subject = pattern[5:-3].split("|")[1234] + " y"
    else:
        pattern, subject = "(?:[ab]c){30000}", "ac" * 30000
    found = re.search(pattern, subject)
    assert m.func_regex(subject, pattern) == found.group()
    searched = regex_cache()
    assert m.func_match(subject, pattern)
    matched = regex_cache()
    assert searched["patterns"] == matched["patterns"] == 1
    # the anchored form takes about as much again as the pattern's own
    assert matched["bytes"] > searched["bytes"] * 3 // 2


def test_forms_for_each_length_are_counted_and_a_pattern_past_the_bound_alone_is_not_kept(regex_cache):
    # a count beyond PCRE2's, written for each length of subject: 65535
    # copies of the body for the long one, tens of MiB
    pattern = r"(?:\b\w+\b ?){0,70000}\."
    searched_and_matched(pattern, "ab cd.")
    short = regex_cache()
    assert short["patterns"] == 1
    found = re.search(pattern, "ab " * 40000 + ".")
    assert m.func_regex("ab " * 40000 + ".", pattern) == found.group()
    long = regex_cache()
    assert long["patterns"] == 1 and long["bytes"] > short["bytes"] + short["most_bytes"] // 2
    assert m.func_match("ab " * 40000 + ".", pattern)  # re.match's form of it passes the bound
    assert regex_cache()["patterns"] == 0
    searched_and_matched(pattern, "ab cd.")  # compiled again


def test_the_cache_stays_within_its_bound_while_forms_are_added(regex_cache):
    # large patterns searched until the cache is nearly full, then matched:
    # each match adds a form to a kept pattern, and the least recently used
    # give way whenever the bound is passed
    patterns = ["(?:[ab]c){%d}" % (20000 + k) for k in range(50)]  # about 1.2 MiB compiled each
    subject = "bc" * 20050
    fullest = 0
    for call, expected in ((m.func_regex, lambda p: re.search(p, subject).group()),
                           (m.func_match, lambda p: re.match(p, subject) is not None)):
        for pattern in patterns:
            assert call(subject, pattern) == expected(pattern)
            usage = regex_cache()
            assert usage["bytes"] <= usage["most_bytes"] and usage["patterns"] <= usage["most_patterns"]
            fullest = max(fullest, usage["bytes"])
    assert fullest > usage["most_bytes"] * 3 // 4
    assert usage["patterns"] < len(patterns)


PATTERNS_USED_ONCE = """
import random
import expression_testing
from quorvel.sdk.engines.expression.functions import string as m

rng = random.Random(5)
def keywords(words):
    return r"\\b(?:" + "|".join("".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=rng.randint(4, 10)))
                                for _ in range(words)) + r")\\b"

m.func_match("a", r"\\w")
start = memory("VmRSS")
lists = ["(?:[ab]c){%d}" % (20000 + k) for k in range(55)]  # about 1.2 MiB compiled each
for p in lists:
    m.func_regex("x", p)
for p in lists:  # and re.match's form of each
    m.func_match("x", p)
matched = memory("VmRSS") - start
for k in range(100):  # distinct keyword lists used once each, every other written per length
    m.func_regex("x", keywords(2000) + ("(?:x){0,70000}" if k % 2 else ""))
print(expression_testing.regex_cache_usage()["most_bytes"] // 1024, matched, memory("VmRSS") - start)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the resident size from /proc")
def test_resident_memory_after_many_large_patterns_stays_near_the_cache_bound():
    # memory freed by dropped patterns goes back to the system, not only to
    # the C library's heap or PCRE2's pool of machine code
    bound, matched, used_once = resident_sizes(PATTERNS_USED_ONCE)
    assert matched < bound * 3 // 2  # with re.match's forms uncounted: twice the bound
    assert used_once < bound * 3 // 2  # kept in the heaps: 2.3 times


KEYWORD_LISTS_SEARCHED_THEN_MATCHED = """
import random
import numpy as np
import expression_testing
from quorvel.sdk.engines.expression.functions import string as m

rng = random.Random(61)
lists = [r"\\b(?:" + "|".join("".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=9)) for _ in range(4000)) + r")\\b"
         for _ in range(40)]
texts = np.array(["".join(rng.choices("abcdefghij ", k=20)) for _ in range(50)])
m.func_regex(texts, r"\\w"), m.func_match(texts, r"\\w")
start = memory("VmRSS")
for p in lists:  # about 1.2 MiB each, the cache near its bound after them
    m.func_regex(texts, p)
searched = memory("VmRSS")
for p in lists:  # re.match's form of each, kept with it: the least recently used give way
    m.func_match(texts, p)
usage = expression_testing.regex_cache_usage()
assert usage["bytes"] <= usage["most_bytes"]
print(usage["most_bytes"] // 1024, searched - start, memory("VmRSS") - searched)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="reads the resident size from /proc")
def test_re_match_forms_of_kept_keyword_lists_keep_the_process_near_the_bound():
    # what compiling a large pattern frees (several times its code) is handed
    # back where, kept in the heap, it would take the process past the bound
    bound, searched, matched = resident_sizes(KEYWORD_LISTS_SEARCHED_THEN_MATCHED)
    assert searched < bound
    assert matched < 8 * 1024  # with the scratch kept: 10 MiB, the process past the bound


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text("abAB1 ", max_size=6), min_size=1, max_size=200), st.integers(0, 2**32 - 1),
       st.sampled_from([r"[a-z]+", r"(a)(b)?", r"\d*"]))
def test_repeated_results_of_a_pandas_column_are_res(pool, seed, pattern):
    """A pandas text column drawing from a few hundred texts with repeats:
    results that repeat, that meet the same kept slot with other texts, and
    None among them are what re gives each element."""
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(seed)
    texts = [pool[k] for k in rng.integers(0, len(pool), 500)]
    column = pd.Series(texts, dtype=object).to_numpy()
    expected = [f.group() if (f := re.search(pattern, t)) else None for t in texts]
    got = m.func_regex(column, pattern)
    reference = np.array(expected)
    assert got.dtype == reference.dtype and got.tolist() == reference.tolist()
    assert m.func_regex(column[::-3], pattern).tolist() == reference[::-3].tolist()
    # A view of the column read in place (numpy's own views take the element-by-element road).
    assert expression.Expression().solve("regex(flip(s), p)", {"s": column, "p": pattern}) == expected[::-1]
