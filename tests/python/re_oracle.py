"""The regular-expression tests' oracle: the running interpreter's re, asked in
a child process of bounded memory and time.

An interpreter's re may never return on a pattern (3.11.2's grows without end
on a possessive repeat of a zero-width body), and a generated pattern can be
any of them: in the pytest worker that would take the worker down. Here it
costs the case its oracle, and the next question starts a new child.
"""

import contextlib
import os
import pickle
import re
import resource
import select
import subprocess
import sys
import warnings

# The child's address space: what the oracle's largest questions take, many
# times over.
MEMORY = 512 << 20


def outcome(call):
    """The value of a call, or the kind and text of its error."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return "ok", call()
    except re.error as error:
        return "re.error", str(error)
    except (IndexError, OverflowError, ValueError, RecursionError) as error:
        return type(error).__name__, str(error)


def answers(pattern, subject, template):
    """re's match, groups of the first match and substitution, in this process."""
    def search():
        compiled = re.compile(pattern)
        found = compiled.search(subject)
        return None if found is None else tuple(found.group(g) for g in range(compiled.groups + 1))

    return (
        outcome(lambda: re.match(pattern, subject) is not None),
        outcome(search),
        outcome(lambda: re.sub(pattern, template, subject)),
    )


class Oracle:
    """answers() in a child process, which `seconds` bounds per question and
    MEMORY in all."""

    def __init__(self, seconds=60):
        self.seconds = seconds
        self.child = None

    def ask(self, pattern, subject, template):
        """answers(pattern, subject, template), or None where re gave none
        within the bounds."""
        if self.child is None:
            # Without the sanitizer runtimes a test run may preload: they
            # reserve far more address space than the bound.
            env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
            self.child = subprocess.Popen([sys.executable, "-I", __file__], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, env=env)
        try:
            pickle.dump((pattern, subject, template), self.child.stdin)
            self.child.stdin.flush()
            ready, _, _ = select.select([self.child.stdout], [], [], self.seconds)
            reply = pickle.load(self.child.stdout) if ready else None
        except (BrokenPipeError, EOFError):
            reply = None
        if reply is None:
            self.child.kill()
            self.close()
        return reply

    def close(self):
        if self.child is not None:
            # what a question left unsent is lost with the child
            with contextlib.suppress(BrokenPipeError):
                self.child.stdin.close()
            self.child.wait()
            self.child.stdout.close()
            self.child = None


def serve():
    """Answers each question read from stdin on stdout; None once re ran out
    of memory."""
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
    while True:
        try:
            question = pickle.load(sys.stdin.buffer)
        except EOFError:
            return
        try:
            reply = answers(*question)
        except MemoryError:
            reply = None
        pickle.dump(reply, sys.stdout.buffer)
        sys.stdout.buffer.flush()


if __name__ == "__main__":
    serve()
