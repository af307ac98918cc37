"""python3 -m client peer: the line protocol of peer.py on standard input and output.
python3 -m client game: members of a lobby game that follow its record (game.py)."""

import sys

if __name__ == "__main__":
    if sys.argv[1:2] == ["peer"]:
        from .peer import main
    elif sys.argv[1:2] == ["game"]:
        from .game import main
    else:
        sys.exit("usage: python3 -m client peer | game")
    main()
