"""python3 -m client peer: the line protocol of peer.py on standard input and output."""

import sys

if __name__ == "__main__":
    if sys.argv[1:2] != ["peer"]:
        sys.exit("usage: python3 -m client peer")
    from .peer import main
    main()
