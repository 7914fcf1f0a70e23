"""The package as a Python program meets it: its modules imported on their
own, engines pickled and handed to worker processes."""
import functools
import multiprocessing
import pickle
import subprocess
import sys
import textwrap

import pytest
from conftest import run_fresh
from expression import Expression
from quorvel.sdk.engines.expression.interpreter import parser

MODULES = ["", ".interpreter", ".validator", ".grammar", ".base", ".functions", ".functions.base",
           ".functions.date", ".functions.list", ".functions.logic", ".functions.math",
           ".functions.miscellaneous", ".functions.string"]


def test_modules_import_on_their_own_before_the_extension():
    # One fresh interpreter per module: each import is the first of the process.
    code = """
        import importlib, sys
        assert "expression" not in sys.modules
        module = importlib.import_module("quorvel.sdk.engines.expression{}")
        import expression
        from quorvel.sdk.engines.expression.functions.math import func_round
        package = sys.modules["quorvel.sdk.engines.expression"]
        assert module is sys.modules[module.__name__] and package.__spec__.name == package.__name__
        print(expression.Expression().solve("round(x, 1)", {{"x": 1.26}}), func_round(2.25, 1))
    """
    processes = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(code.format(name))],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for name in MODULES]
    for name, process in zip(MODULES, processes):
        out, err = process.communicate(timeout=120)
        assert process.returncode == 0 and out.split() == ["1.3", "2.2"], (name, err)


def test_an_engine_pickles():
    engine = pickle.loads(pickle.dumps(Expression()))
    assert engine.solve("x * 2 + 1", {"x": 20}) == 41
    assert pickle.loads(pickle.dumps(parser)) is parser
    assert engine.parser("1 + 2") == parser.parse("1 + 2")


def test_an_engine_unpickles_in_a_fresh_interpreter():
    payload = pickle.dumps(Expression())
    out = run_fresh(f"""
        import pickle
        engine = pickle.loads({payload!r})
        print(engine.solve("sum(x) / len(x)", {{"x": [1, 2, 4, 5]}}))
    """)
    assert out == "3.0"


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_workers_solve_with_a_handed_engine(method):
    engine = Expression()
    work = functools.partial(engine.solve, "round(x * 1.5, 1) if x > 1 else -x")
    with multiprocessing.get_context(method).Pool(2) as pool:
        results = pool.map(work, [{"x": value} for value in range(5)])
    assert results == [work({"x": value}) for value in range(5)]
