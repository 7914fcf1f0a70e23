import threading

import pytest
from conftest import compact
from lark import Token, Tree
from lark.exceptions import UnexpectedCharacters, UnexpectedToken
from quorvel.sdk.engines.expression import interpreter
from quorvel.sdk.engines.expression.interpreter import parse_expression, parser, tokenize_expression

WORKED = "X + Y + 1 + (-X) + cast_float(X, 0) + [1,2]"

TREES = [
    (WORKED, "add(add(add(add(add(cpp_var(X), cpp_var(Y)), number(1)), atom_neg(cpp_var(X))), "
             "function(cast_float, arguments_list(cpp_var(X), number(0)))), "
             "array(arguments_list(number(1), number(2))))"),
    ("1 == 1 == 1 == 1",
     "comparison_equal(number(1), comparison_equal(number(1), comparison_equal(number(1), number(1))))"),
    ("True and True and False", "logical_and(true(), logical_and(true(), false()))"),
    ("a and b or c and d", "logical_or(logical_and(cpp_var(a), cpp_var(b)), logical_and(cpp_var(c), cpp_var(d)))"),
    ("a or b and c or d", "logical_or(cpp_var(a), logical_or(logical_and(cpp_var(b), cpp_var(c)), cpp_var(d)))"),
    ("1 if 2 < 3 else 2 if 3 < 4 else 4",
     "conditional(number(1), comparison_less_than(number(2), number(3)), "
     "conditional(number(2), comparison_less_than(number(3), number(4)), number(4)))"),
    ("a if b if c else d else e", "conditional(cpp_var(a), conditional(cpp_var(b), cpp_var(c), cpp_var(d)), cpp_var(e))"),
    ("a if b else c or d", "conditional(cpp_var(a), cpp_var(b), logical_or(cpp_var(c), cpp_var(d)))"),
    ("a not in b in c", "within_not_in(cpp_var(a), within_in(cpp_var(b), cpp_var(c)))"),
    ("not a in b", "atom_not(within_in(cpp_var(a), cpp_var(b)))"),
    ("x in [1, 2] == True",
     "within_in(cpp_var(x), comparison_equal(array(arguments_list(number(1), number(2))), true()))"),
    ("a != b <= c >= d > e", "comparison_not_equal(cpp_var(a), comparison_less_equal(cpp_var(b), "
                             "comparison_greater_equal(cpp_var(c), comparison_greater_than(cpp_var(d), cpp_var(e)))))"),
    ("8 / 4 / 2 // 1 % 3 * 2", "mul(mod(floor_div(div(div(number(8), number(4)), number(2)), number(1)), number(3)), number(2))"),
    ("-x * y", "mul(atom_neg(cpp_var(x)), cpp_var(y))"),
    ("1--1", "sub(number(1), atom_neg(number(1)))"),
    ("+-1", "atom_pos(atom_neg(number(1)))"),
    ("((x))", "cpp_var(x)"),
    ("[ ]", "array(arguments())"),
    ("f()", "function(f, arguments())"),
    ("f (1)", "function(f, arguments_list(number(1)))"),
    ("[-(not 3)]", "array(arguments_list(atom_neg(atom_not(number(3)))))"),
    ("'True'", "str_var('True')"),
    ("`a b`", "str_var(`a b`)"),
    ('"hello"', 'string("hello")'),
    ("None", "null()"),
    ("or", "cpp_var(or)"),
    ("a orb", "logical_or(cpp_var(a), cpp_var(b))"),
    ("a notin b", "within_not_in(cpp_var(a), cpp_var(b))"),
    ("x iffy else z", "conditional(cpp_var(x), cpp_var(fy), cpp_var(z))"),
    ("notional", "cpp_var(notional)"),
    ("1 + not", "add(number(1), cpp_var(not))"),
    ("007", "number(007)"),
    (r"'a\'b'", r"str_var('a\'b')"),
    ("'x\\\\' + y", "add(str_var('x\\\\'), cpp_var(y))"),
    ("\"d\u00e9j\u00e0 \r vu\"", "string(\"d\u00e9j\u00e0 \r vu\")"),
]


@pytest.mark.parametrize("formula, tree", TREES)
def test_trees(formula, tree):
    assert compact(parser.parse(formula)) == tree


ERRORS = [
    ("2 ** 3", UnexpectedToken, "STAR"),
    ("[1, 2,]", UnexpectedToken, "RSQB"),
    ("f(1,)", UnexpectedToken, "RPAR"),
    ("[1,,2]", UnexpectedToken, "COMMA"),
    ("[1,2[]]", UnexpectedToken, "LSQB"),
    ("'f'(1)", UnexpectedToken, "LPAR"),
    ("True(1)", UnexpectedToken, "LPAR"),
    ("f(x)(y)", UnexpectedToken, "LPAR"),
    ("1 2", UnexpectedToken, "NUMBER"),
    ('"a" "b"', UnexpectedToken, "ESCAPED_STRING_DOUBLE"),
    ("x if y", UnexpectedToken, "$END"),
    ("(1", UnexpectedToken, "$END"),
    ("x + y +", UnexpectedToken, "$END"),
    ("", UnexpectedToken, "$END"),
    (" \t ", UnexpectedToken, "$END"),
    ("[-not 3]", UnexpectedToken, "NUMBER"),
    ("a not b", UnexpectedToken, "NAME"),
    ("1e", UnexpectedToken, "NAME"),
    ("1_000", UnexpectedToken, "NAME"),
    ("0x1F", UnexpectedToken, "NAME"),
    ("x.y", UnexpectedCharacters, None),
    ("a ; b", UnexpectedCharacters, None),
    ("a = b", UnexpectedCharacters, None),
    ("a ! b", UnexpectedCharacters, None),
    ("a\nb", UnexpectedCharacters, None),
    ("'a\nb'", UnexpectedCharacters, None),
    ("a\r", UnexpectedCharacters, None),
    ("a + \0", UnexpectedCharacters, None),
    ("caf\u00e9", UnexpectedCharacters, None),
    ("'open", UnexpectedCharacters, None),
    ("{1}", UnexpectedCharacters, None),
]


@pytest.mark.parametrize("formula, error, token_type", ERRORS)
def test_syntax_errors(formula, error, token_type):
    with pytest.raises(error) as raised:
        parser.parse(formula)
    if error is UnexpectedToken:
        assert str(raised.value).startswith("Unexpected token Token")
        assert raised.value.token.type == token_type


def test_error_positions_match_the_grammar_tool(lark_parser):
    for formula in ["x + y +", "a not b", "", "(1", "a = b", "1 2 3"]:
        with pytest.raises(Exception) as ours:
            parser.parse(formula)
        with pytest.raises(Exception) as theirs:
            lark_parser.parse(formula)
        assert type(ours.value) is type(theirs.value)
        assert (ours.value.line, ours.value.column, ours.value.pos_in_stream) == (
            theirs.value.line, theirs.value.column, theirs.value.pos_in_stream)
        if isinstance(theirs.value, UnexpectedToken):
            assert repr(ours.value.token) == repr(theirs.value.token)
            assert ours.value.token.end_pos == theirs.value.token.end_pos


def test_trees_are_the_grammar_tools_classes(lark_parser):
    tree = parser.parse("f(x, 'y', \"z\", 1.5, [])")
    assert tree == lark_parser.parse("f(x, 'y', \"z\", 1.5, [])")
    assert type(tree) is Tree
    name = tree.children[0]
    assert type(name) is Token and name.type == "NAME" and name.value == "f"
    assert (name.start_pos, name.line, name.column, name.end_pos, name.end_column) == (0, 1, 1, 1, 2)
    empty = tree.children[1].children[4].children[0]
    assert empty.data == "arguments" and empty.children == []


def test_cache_shares_one_tree_per_text():
    first = parse_expression(WORKED)
    assert parse_expression(WORKED) is first
    assert compact(first) == TREES[0][1]
    assert parse_expression("1+1") == parse_expression("1 + 1")
    assert parse_expression("1+1") is not parse_expression("1 + 1")
    fresh = parser.parse(WORKED)
    assert fresh == first and fresh is not first and fresh is not parser.parse(WORKED)


def test_cache_drops_the_least_recently_used_of_32():
    kept = parse_expression("lru_probe + 0")
    for i in range(31):
        parse_expression(f"lru_probe + {i + 1}")
    assert parse_expression("lru_probe + 0") is kept  # 31 newer texts: still cached
    for i in range(32):
        parse_expression(f"lru_other + {i}")
    again = parse_expression("lru_probe + 0")
    assert again == kept and again is not kept


def test_failing_texts_are_raised_every_time():
    for _ in range(2):
        with pytest.raises(UnexpectedToken):
            parse_expression("x + y +")


def test_cache_under_concurrent_use():
    failures = []

    def work(seed):
        for i in range(300):
            text = f"c{(i * 7 + seed) % 40} + 1"
            if compact(parse_expression(text)) != f"add(cpp_var(c{(i * 7 + seed) % 40}), number(1))":
                failures.append(text)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_listing_is_every_node_root_first():
    nodes = tokenize_expression(WORKED)
    assert [node.data for node in nodes] == [
        "add", "add", "add", "add", "add", "cpp_var", "cpp_var", "number", "atom_neg", "cpp_var",
        "function", "arguments_list", "cpp_var", "number", "array", "arguments_list", "number", "number"]
    tree = parse_expression(WORKED)
    assert nodes[0] is tree and nodes[5] is tree.children[0].children[0].children[0].children[0].children[0]
    assert tokenize_expression(WORKED) is not nodes
    assert [n.data for n in tokenize_expression("[]")] == ["array", "arguments"]
    assert [n.data for n in tokenize_expression("True")] == ["true"]


def test_listing_matches_the_visitor():
    visitor = interpreter.ExpressionVisitor()
    assert visitor.nodes == [] and interpreter.ExpressionVisitor.nodes is None
    tree = parse_expression("f(a, b * -c) if not d else [e, 'g']")
    visitor.visit_topdown(tree)
    listed = tokenize_expression("f(a, b * -c) if not d else [e, 'g']")
    assert len(listed) == len(visitor.nodes) and all(a is b for a, b in zip(listed, visitor.nodes))


def test_module_constants():
    assert interpreter.DEFAULT_DATA_TYPES == ("cpp_var", "str_var")
    assert interpreter.REMOVE_QUOTE_TYPES == frozenset({"str_var", "string"})


DEEP = 300_000
DEEP_FORMULAS = {
    "brackets": "(" * DEEP + "1" + ")" * DEEP,
    "signs": "-" * DEEP + "1",
    "not": "not " * DEEP + "x",
    "calls": "f(" * DEEP + ")" * DEEP,
    "arrays": "[" * DEEP + "]" * DEEP,
    "sum": "x" + "+x" * DEEP,
    "or": "x" + " or x" * DEEP,
    "conditionals": "x" + " if x else x" * DEEP,
    "comparisons": "x" + " < x" * DEEP,
}


@pytest.mark.parametrize("name", DEEP_FORMULAS)
def test_deep_formulas_give_a_tree_or_a_recursion_error(name, on_stack):
    formula = DEEP_FORMULAS[name]
    for parse in (parser.parse, parse_expression, tokenize_expression):
        try:
            result = on_stack(lambda: parse(formula))
        except RecursionError as error:
            assert "nested too deeply" in str(error)
        else:
            assert result is not None


def test_grammar_text():
    from quorvel.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

    for section in ("START", "EXPRESSIONS", "ARITHMETIC OPERATORS", "PRIMITIVES", "COMMON TOKENS"):
        assert f"// {section}" in EXPRESSION_GRAMMAR
    power_lines = [line for line in EXPRESSION_GRAMMAR.splitlines() if "power" in line]
    assert power_lines and all(line.strip().startswith("//") for line in power_lines)


@pytest.mark.parametrize("text, message", [(["x"], "unhashable type: 'list'"), (5, "expected a str")])
def test_texts_must_be_str(text, message):
    with pytest.raises(TypeError, match=message):
        parse_expression(text)
    with pytest.raises(TypeError, match="expected a str"):
        parser.parse(5)
