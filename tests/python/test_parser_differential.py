"""Our parser against the grammar tool's LALR parser built from our grammar
text: the same tree for every text in the language, the same error class for
every text outside it."""

from conftest import compact
from hypothesis import given, settings
from hypothesis import strategies as st
from quorvel.sdk.engines.expression.interpreter import parser

NAMES = ["x", "_y", "a1", "True1", "iff", "orb", "notx", "ina", "elsewhere", "andy", "f", "inf"]
KEYWORDS = ["if", "else", "or", "and", "not", "in", "True", "False", "None"]
NUMBERS = ["0", "7", "007", "1.", ".5", "1.5", "1e5", "1E+5", "2.5e-3", "1.e2", "1e", "1_0", "0x1F"]
QUOTED = ["'a'", "`b c`", '"s"', r"'a\'b'", "'x\\\\'", r'"\"q\""', "'say \"hi\"'", "'open", '"', "``"]
PUNCTUATION = ["==", "!=", "<=", "<", ">=", ">", "+", "-", "*", "/", "//", "%", "(", ")", "[", "]",
               ",", "**", "=", "!", ".", ";", "\n", "\r", "\0", "\u00e9"]
SPACING = st.sampled_from(["", "", " ", "  ", "\t"])

token_soup = st.lists(
    st.tuples(st.sampled_from(NAMES + KEYWORDS + NUMBERS + QUOTED + PUNCTUATION), SPACING),
    max_size=12,
).map(lambda parts: "".join(token + space for token, space in parts))


def formulas():
    """Valid formulas of every construct, with random spacing."""
    leaf = st.one_of(
        st.sampled_from(NAMES + NUMBERS[:10] + QUOTED[:7] + ["True", "False", "None"]))

    def extend(inner):
        space = SPACING
        binary = st.tuples(inner, space, st.sampled_from(
            ["==", "!=", "<=", "<", ">=", ">", "in", "not in", "+", "-", "*", "/", "//", "%", "or", "and"]),
            space, inner).map(lambda t: f"{t[0]}{t[1] or ' '}{t[2]}{t[3] or ' '}{t[4]}")
        prefix = st.tuples(st.sampled_from(["-", "+", "not "]), inner).map("".join)
        conditional = st.tuples(inner, inner, inner).map(lambda t: f"{t[0]} if {t[1]} else {t[2]}")
        group = inner.map(lambda s: f"({s})")
        items = st.lists(inner, max_size=3).map(", ".join)
        call = st.tuples(st.sampled_from(NAMES), space, items).map(lambda t: f"{t[0]}{t[1]}({t[2]})")
        array = items.map(lambda s: f"[{s}]")
        return st.one_of(binary, prefix, conditional, group, call, array)

    return st.recursive(leaf, extend, max_leaves=12)


def mutate(text, data):
    if not text:
        return text
    i = data.draw(st.integers(0, len(text) - 1))
    action = data.draw(st.sampled_from(["delete", "insert", "replace"]))
    char = data.draw(st.sampled_from(list("()[],'\"`\\ +-*/<=>!.eE_0a") + ["not", "in", "or"]))
    if action == "delete":
        return text[:i] + text[i + 1:]
    if action == "insert":
        return text[:i] + char + text[i:]
    return text[:i] + char + text[i + 1:]


def outcome(parse, text):
    try:
        return compact(parse(text))
    except Exception as error:  # the error class is what must agree
        return type(error)


def assert_same(lark_parser, text):
    assert outcome(parser.parse, text) == outcome(lark_parser.parse, text), repr(text)


@settings(max_examples=1500, deadline=None)
@given(formulas())
def test_valid_formulas(lark_parser, text):
    assert_same(lark_parser, text)


@settings(max_examples=1500, deadline=None)
@given(formulas(), st.data())
def test_mutated_formulas(lark_parser, text, data):
    assert_same(lark_parser, mutate(text, data))


@settings(max_examples=1500, deadline=None)
@given(token_soup)
def test_token_soup(lark_parser, text):
    assert_same(lark_parser, text)
