"""The stand-in service: listeners by role ('redirector', 'secure' behind the SSL proxy,
'lobby'), one session per connection, the traffic log and fault rules, all on one asyncio
loop. Every listener serves every command of commands/.

A fault rule is {role (none: any), trigger, action}; the first rule whose trigger matches
acts. Trigger: {on: "accept" | "command" | "any", command, nth (from 1), times (0: always)}.
Actions:
  status, fields      reply with this status and/or these fields (for '@dir', DOWN makes
                      ADDR 0 with DOWN, DIRECT adds DIRECT)
  reply: false        no reply
  close               at accept: true; around the reply: "before" or "after"
  close_after_bytes   write only the first n bytes of the reply, then close
  length              the header's length field (11, 32769 ...)
  wrong_tag           a spoilt tag under the crypt
  write: "bytewise"   one byte per write; batch: keep the reply for the next write
  hold                keep every later frame of the session until the control's release
  ticket              for '@tic': "expired" (an hour and a second old) or "unknown" (another
                      service's secret)
  silent              at accept: read and never answer

Every lobby session that is served is kept alive as the real service keeps its clients
(keepalive.py): pinged at a third of its IDLE, closed when a ping goes unanswered for an IDLE."""

import asyncio
import itertools
import os
import time

from . import keepalive, wire
from .commands import HANDLERS

ROLES = ("redirector", "secure", "lobby")


class Frame:
    def __init__(self, command, status, payload):
        self.command = command
        self.status = status
        self.payload = payload
        self.rule_fields = {}

    def text(self):
        return self.payload.split(b"\0", 1)[0].decode("latin-1")


class Rule:
    """{role, trigger: {on: accept|command|any, command, nth, times}, action: {...}}."""

    def __init__(self, spec):
        self.role = spec.get("role")
        trigger = spec.get("trigger", {})
        self.on = trigger.get("on", "command")
        self.command = trigger.get("command")
        self.nth = int(trigger.get("nth", 1))
        self.times = int(trigger.get("times", 1))
        self.action = spec.get("action", {})
        self.seen = 0
        self.fired = 0

    def matches(self, role, on, command=None):
        if self.role not in (None, role):
            return False
        if self.on == "accept":
            if on != "accept":
                return False
        elif on != "command" or (self.on == "command" and self.command not in (None, command)):
            return False
        self.seen += 1
        if self.seen < self.nth or (self.times and self.fired >= self.times):
            return False
        self.fired += 1
        return True


class Session:
    ids = itertools.count(1)

    def __init__(self, service, role, reader, writer):
        self.id = next(Session.ids)
        self.service = service
        self.role = role
        self.reader = reader
        self.writer = writer
        peer = writer.get_extra_info("peername") or ("0.0.0.0", 0)
        self.peer_host, self.peer_port = peer[0], peer[1]
        self.crypt = None
        self.close_after_reply = False
        self.held = None  # frames kept back until released
        self.batched = b""  # frames kept back for the next write
        self.session_key = None
        self.keep = None  # the keep-alive of a lobby session

    async def write_frames(self, frames, action=None):
        """Writes the frames (command, status, payload); `action` shapes the bytes."""
        action = action or {}
        data = b""
        for command, status, payload in frames:
            status = wire.code(status) if isinstance(status, str) else status
            payload = payload.encode("latin-1") if isinstance(payload, str) else bytes(payload)
            crypt_on = self.crypt is not None
            wire_length = wire.HEADER_SIZE + len(payload) + (wire.TAG_SIZE if crypt_on else 0)
            length = action.get("length", wire_length)
            clear = wire.pack_header(command, status, length) + payload
            if crypt_on:
                tag = wire.frame_tag(clear)
                if action.get("wrong_tag"):
                    tag = bytes(b ^ 0x55 for b in tag)
                raw = self.crypt.send.apply(clear + tag)
            else:
                raw = clear
            self.service.log("out", self, command, status, payload, crypt_on)
            data += raw
        if self.held is not None and not action.get("release"):
            self.held.append(data)
            return
        if action.get("batch"):
            # Kept back and written together with the next frames, in one write.
            self.batched += data
            return
        data, self.batched = self.batched + data, b""
        await self._write(data, action)

    async def _write(self, data, action):
        close_at = action.get("close_after_bytes")
        if close_at is not None:
            data = data[:int(close_at)]
        if action.get("write") == "bytewise":
            for n in range(len(data)):
                self.writer.write(data[n:n + 1])
                await self.writer.drain()
                await asyncio.sleep(0.001)
        else:
            self.writer.write(data)
            await self.writer.drain()
        if close_at is not None:
            self.close()

    async def release(self):
        held, self.held = self.held or [], None
        for data in held:
            await self._write(data, {})

    def close(self):
        if not self.writer.is_closing():
            self.writer.close()

    async def read_frame(self):
        header = await self.reader.readexactly(wire.HEADER_SIZE)
        crypt_on = self.crypt is not None
        if crypt_on:
            header = self.crypt.open_header(header)
        command, status, length = wire.unpack_header(header)
        shortest = wire.HEADER_SIZE + (wire.TAG_SIZE if crypt_on else 0)
        if length < shortest or length > wire.MAX_FRAME:
            raise ValueError("frame length %d" % length)
        rest = await self.reader.readexactly(length - wire.HEADER_SIZE)
        if crypt_on:
            clear = self.crypt.open_rest(header, rest)
            if clear is None:
                raise ValueError("wrong tag")
            payload = clear[wire.HEADER_SIZE:]
        else:
            payload = rest
        frame = Frame(wire.code_text(command), status, payload)
        self.service.log("in", self, frame.command, status, payload, crypt_on)
        return frame


class StandIn:
    def __init__(self, emit, accounts=None):
        self.emit = emit
        self.accounts = accounts or {}
        self.secret = os.urandom(32)  # drawn per run
        self.rules = []
        self.sessions = {}
        self.listeners = {}  # role -> asyncio server
        self.ports = {}
        self.news = {"client.cfg": "BUDDY_SERVER=127.0.0.1\nBUDDY_PORT=0\n"}
        self.filter_words = []  # what 'filt' masks
        self.traffic = []
        self.idle = keepalive.DEFAULT_IDLE  # what 'pers' announces
        self.clock = keepalive.Clock()
        self._keeper = None
        self._wake = None

    # --- keep-alive -----------------------------------------------------------------------

    def set_idle(self, value):
        self.idle = keepalive.checked_idle(value)

    def _keep(self, session):
        session.keep = keepalive.KeepAlive(self.clock.now_ms(), self.idle)
        if self._keeper is None:
            self._wake = asyncio.Event()
            self._keeper = asyncio.get_running_loop().create_task(self._keep_alive())
        self._wake.set()

    async def _keep_alive(self):
        while True:
            self._wake.clear()
            due = keepalive.next_due(self)
            if self.clock.manual or due is None:
                await self._wake.wait()
                continue
            delay = max(0, due - self.clock.now_ms()) / 1000.0
            try:
                await asyncio.wait_for(self._wake.wait(), delay)
            except asyncio.TimeoutError:
                pass
            if not self.clock.manual:
                await keepalive.step(self)

    async def advance_clock(self, ms):
        """Takes the keep-alive's clock over and moves it on; returns once every ping and
        close that fell due has been done."""
        self.clock.advance(ms)
        for _ in range(3 * len(self.sessions) + 1):
            due = keepalive.next_due(self)
            if due is None or due > self.clock.now_ms():
                break
            await keepalive.step(self)
        if self._wake is not None:
            self._wake.set()
        return self.clock.now_ms()

    # --- tickets ------------------------------------------------------------------------

    def issue_ticket(self, age=0, secret=None):
        name = os.urandom(8).hex()  # a random name per ticket
        return wire.issue_ticket(secret or self.secret, name, int(time.time()) - age)

    def open_ticket(self, ticket, now):
        return wire.open_ticket(self.secret, ticket, now)

    # --- listeners ----------------------------------------------------------------------

    async def listen(self, role, port=0, host="127.0.0.1"):
        if role not in ROLES:
            raise ValueError("unknown role %r" % role)
        await self.unlisten(role)
        server = await asyncio.start_server(
            lambda r, w: self._serve(role, r, w), host, port)
        self.listeners[role] = server
        self.ports[role] = server.sockets[0].getsockname()[1]
        self.emit({"event": "listening", "role": role, "port": self.ports[role]})
        return self.ports[role]

    async def unlisten(self, role):
        server = self.listeners.pop(role, None)
        if server is not None:
            server.close()
            await server.wait_closed()
            self.ports.pop(role, None)
            self.emit({"event": "unlistened", "role": role})

    def lobby_port(self):
        return self.ports.get("lobby", 0)

    def log(self, direction, session, command, status, payload, crypt_on):
        length = wire.HEADER_SIZE + len(payload) + (wire.TAG_SIZE if crypt_on else 0)
        entry = {"event": "frame", "dir": direction, "session": session.id, "role": session.role,
                 "command": command, "status": status & 0xFFFFFFFF, "payload": payload.hex(),
                 "length": length,
                 "crypt": crypt_on, "ssl": session.role == "secure"}
        self.traffic.append(entry)
        self.emit(entry)

    def add_rule(self, spec):
        self.rules.append(Rule(spec))

    def _rule(self, role, on, command=None):
        for rule in self.rules:
            if rule.matches(role, on, command):
                return rule.action
        return None

    async def _serve(self, role, reader, writer):
        session = Session(self, role, reader, writer)
        self.sessions[session.id] = session
        self.emit({"event": "accept", "session": session.id, "role": role,
                   "peer_port": session.peer_port})
        action = self._rule(role, "accept") or {}
        try:
            if action.get("close"):
                return
            if action.get("silent"):
                await reader.read()  # accepts and says nothing until the peer goes
                return
            if role == "lobby":
                self._keep(session)
            while True:
                frame = await session.read_frame()
                await self._answer(session, frame)
                if session.close_after_reply:
                    return
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.CancelledError):
            pass
        except ValueError as error:
            self.emit({"event": "error", "session": session.id, "text": str(error)})
        finally:
            session.close()
            self.sessions.pop(session.id, None)
            self.emit({"event": "closed", "session": session.id, "role": role})

    async def _answer(self, session, frame):
        action = self._rule(session.role, "command", frame.command) or {}
        frame.rule_fields = dict(action.get("fields", {}))
        if action.get("hold"):
            session.held = []
        if action.get("close") == "before":
            session.close_after_reply = True
            return
        handler = HANDLERS.get(frame.command)
        if action.get("ticket") and frame.command == "@tic":
            age = wire.TICKET_LIFETIME + 1 if action["ticket"] == "expired" else 0
            secret = os.urandom(32) if action["ticket"] == "unknown" else None
            replies = [("@tic", 0, b"".join(self.issue_ticket(age, secret)))]
        else:
            replies = handler(self, session, frame) if handler else [(frame.command, 0, b"")]
        if action.get("reply") is False:
            replies = []
        if "status" in action or (frame.rule_fields and frame.command != "@dir"):
            replies = [(c, action.get("status", s),
                        wire.format_fields(frame.rule_fields) if frame.rule_fields else p)
                       for c, s, p in replies]
        if replies:
            await session.write_frames(replies, action)
        if action.get("close") == "after":
            session.close_after_reply = True

    async def push(self, session_id, frames, action=None):
        session = self.sessions.get(session_id)
        if session is None:
            return False
        await session.write_frames(frames, action)
        return True

    async def close_session(self, session_id):
        session = self.sessions.get(session_id)
        if session is not None:
            session.close()
        return session is not None

    async def release(self, session_id):
        session = self.sessions.get(session_id)
        if session is not None:
            await session.release()
        return session is not None

    async def shutdown(self):
        if self._keeper is not None:
            self._keeper.cancel()
            self._keeper = None
        for role in list(self.listeners):
            await self.unlisten(role)
        for session in list(self.sessions.values()):
            session.close()
