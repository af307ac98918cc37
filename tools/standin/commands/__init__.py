"""Command handlers by group. A handler takes (service, session, frame) and returns the
replies as (command, status, payload) tuples; each module adds its commands to HANDLERS,
and every listener serves all of them."""

HANDLERS = {}


def command(name):
    def register(function):
        HANDLERS[name] = function
        return function
    return register


from . import redirector, lobby, account, games, game_admin, chat  # noqa: E402,F401  (they register themselves)
