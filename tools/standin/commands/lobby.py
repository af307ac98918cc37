"""Lobby commands before log-in: 'addr', 'skey', 'news', and the echoes of our '~png'."""

import os

from .. import keepalive, wire
from . import command


@command("addr")
def address(service, session, frame):
    return [("addr", 0, wire.format_fields({"ADDR": session.peer_host}))]


@command("skey")
def session_key(service, session, frame):
    session.session_key = os.urandom(16)
    fields = {"SKEY": session.session_key, "DP": "PC/AGFX-%s" % os.urandom(2).hex()}
    return [("skey", 0, wire.format_fields(fields))]


@command("news")
def news(service, session, frame):
    name = wire.parse_fields(frame.payload).get("NAME", "")
    text = service.news.get(name, "")
    return [("news", 0, text)]


@command("~png")
def ping_answer(service, session, frame):
    # The client's echo of our ping: it answers the keep-alive; nothing goes back.
    keepalive.take_echo(service, session, frame)
    return []
