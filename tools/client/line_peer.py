"""The command loop of the line-protocol peers that tests drive: a command a line, its first
word naming it, and one line that answers it. A bad line is answered with "error ...", never
the end of the peer."""

import sys


def print_line(text):
    print(text, flush=True)


def serve(commands, lines=None, write=None):
    """Runs every line of `lines` (standard input) through `commands`: {word: handler}, each
    handler taking the line's other words and returning its answer, which goes to `write`
    (standard output, flushed). Returns at the end of the input."""
    lines = sys.stdin if lines is None else lines
    write = write or print_line
    for line in lines:
        words = line.split()
        if not words:
            continue
        handler = commands.get(words[0])
        if handler is None:
            write("error unknown command")
            continue
        try:
            answer = handler(words[1:])
        except Exception as error:
            answer = "error %s" % error
        write(answer)
