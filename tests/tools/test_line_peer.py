"""The command loop the line-protocol peers share: one answer a command line, none for a blank
one, and a bad line answered without ending the peer."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from client.line_peer import serve  # noqa: E402


def answers(lines):
    said = []
    seen = []

    def echo(args):
        seen.append(args)
        return "echo " + " ".join(args)

    def fail(args):
        raise ValueError("bad " + args[0])

    serve({"echo": echo, "fail": fail, "first": lambda args: args[0]}, lines, said.append)
    return said, seen


@pytest.mark.parametrize("lines, said", [
    (["echo a  b\n"], ["echo a b"]),
    (["\n", "   \n", "echo\n"], ["echo "]),
    (["nothing here\n", "echo x\n"], ["error unknown command", "echo x"]),
    (["fail now\n", "echo after\n"], ["error bad now", "echo after"]),
    (["first\n", "first one\n"], ["error list index out of range", "one"]),
])
def test_each_command_line_gets_one_answer_and_the_loop_goes_on(lines, said):
    assert answers(lines)[0] == said


def test_a_handler_gets_the_words_after_its_name():
    assert answers(["echo 1 2 3\n", "echo\n"])[1] == [["1", "2", "3"], []]
