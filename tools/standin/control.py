"""The control channel: JSON lines in (requests), JSON lines out (replies and events).

Requests carry an "op" and an optional "id" that the reply repeats:
  listen {role, port}           -> {reply, port}
  unlisten {role}
  rule {role, trigger, action}  fault rules, first match wins; clear_rules
  push {session, frames: [[command, status, payload-hex], ...], action}   one write
  dollar {session, command: "$gps" | "$cre" | "$del", fields}   the service's push
  ticket {age, unknown, secret}  -> {reply, key_pair, ticket} (hex)
  close {session}; release {session}; sessions -> {reply, sessions}; quit
  mangle_listen, mangle_script, mangle_sink   the address demangler (demangler.py)
  account {name, pass, personas, tos, share, dash, down}   an account (commands/account.py)
  news {name, text}             a text of 'news' (client.cfg: the service configuration)
  filter_words {words}          the words that 'filt' masks (commands/chat.py)
  game_member, game_drop, game_host, game_push   hosted games (commands/games.py)
  keepalive {idle}              the IDLE (ms, at least 5000) that later 'pers' replies announce
  clock {advance}               -> {reply, now}: the keep-alive's clock taken over and moved on
                                (keepalive.py); the reply follows the pings and closes due
Events: listening, accept, frame (dir in/out, crypt, ssl), closed, error, child, ready, echo,
ping_timeout."""

import asyncio
import json
import os

from .commands import chat, game_admin, games, rooms
from .demangler import Demangler

class Control:
    def __init__(self, service_factory):
        self.writers = []
        # Every event so far, replayed to a control client that connects late (the launcher
        # starts the command before a test can connect).
        self.history = []
        self.service = service_factory(self.emit)
        self.demangler = Demangler(self.emit)
        self.done = asyncio.Event()

    def emit(self, message):
        line = (json.dumps(message) + "\n").encode()
        if "reply" not in message:
            self.history.append(line)
        for write in list(self.writers):
            try:
                write(line)
            except (BrokenPipeError, ConnectionError, OSError):
                self.writers.remove(write)

    async def handle(self, line):
        try:
            request = json.loads(line)
        except ValueError:
            self.emit({"event": "error", "text": "not JSON"})
            return
        reply = {"reply": request.get("id", 0), "ok": True}
        op = request.get("op")
        service = self.service
        try:
            if op == "listen":
                reply["port"] = await service.listen(request["role"], int(request.get("port", 0)))
            elif op == "unlisten":
                await service.unlisten(request["role"])
            elif op == "rule":
                service.add_rule(request)
            elif op == "clear_rules":
                service.rules.clear()
            elif op == "push":
                frames = [(f[0], f[1] if isinstance(f[1], int) else f[1], bytes.fromhex(f[2]))
                          for f in request["frames"]]
                reply["ok"] = await service.push(int(request["session"]), frames,
                                                 request.get("action"))
            elif op == "dollar":
                frame = game_admin.dollar_frame(request["command"], request.get("fields"))
                reply["ok"] = await service.push(int(request["session"]), [frame])
            elif op == "ticket":
                secret = os.urandom(32) if request.get("unknown") else None
                if request.get("secret"):
                    secret = bytes.fromhex(request["secret"])
                key_pair, ticket = service.issue_ticket(int(request.get("age", 0)), secret)
                reply["key_pair"] = key_pair.hex()
                reply["ticket"] = ticket.hex()
            elif op == "close":
                reply["ok"] = await service.close_session(int(request["session"]))
            elif op == "release":
                reply["ok"] = await service.release(int(request["session"]))
            elif op == "sessions":
                reply["sessions"] = [{"session": s.id, "role": s.role, "crypt": s.crypt is not None}
                                     for s in service.sessions.values()]
            elif op == "account":
                account = {"pass": request["pass"], "personas": request.get("personas", [])}
                for option in ("tos", "share", "dash", "down"):
                    if option in request:
                        account[option] = request[option]
                service.accounts[request["name"]] = account
            elif op == "keepalive":
                service.set_idle(request["idle"])
            elif op == "clock":
                reply["now"] = await service.advance_clock(int(request.get("advance", 0)))
            elif op == "filter_words":
                chat.set_words(service, request.get("words"))
            elif op == "news":
                service.news[request["name"]] = request["text"]
            elif isinstance(op, str) and op.startswith("game_"):
                reply.update(await games.control(service, op, request))
            elif isinstance(op, str) and op.startswith("room_"):
                reply.update(rooms.control(service, op, request))
            elif isinstance(op, str) and op.startswith("mangle_"):
                reply.update(await self.demangler.control(op, request))
            elif op == "quit":
                self.done.set()
            else:
                reply = {"reply": request.get("id", 0), "ok": False, "text": "unknown op"}
        except (KeyError, ValueError, OSError) as error:
            reply = {"reply": request.get("id", 0), "ok": False, "text": str(error)}
        self.emit(reply)


async def serve_stdio(control):
    """Control on standard input and output; ends when the input closes."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), os.fdopen(0, "rb", 0))
    out = os.fdopen(1, "wb", 0)
    control.writers.append(out.write)
    control.emit({"event": "ready", "pid": os.getpid()})
    while not control.done.is_set():
        line = await reader.readline()
        if not line:
            break
        await control.handle(line)


async def serve_unix(control, path):
    async def client(reader, writer):
        for line in control.history:
            writer.write(line)
        control.writers.append(writer.write)
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                await control.handle(line)
        except ConnectionError:
            pass  # a client that went away with events still unread
        finally:
            if writer.write in control.writers:
                control.writers.remove(writer.write)
            writer.close()
    if os.path.exists(path):
        os.unlink(path)
    return await asyncio.start_unix_server(client, path)
