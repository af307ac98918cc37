"""The service's keep-alive of its lobby sessions, as the real service keeps its clients.

A client renews its idle deadline only with frames it receives, and takes the IDLE of its
'pers' reply as its time-out, so the service pings: every lobby session gets a '~png' with
REF (the service's time as a date) at a third of the IDLE it was announced (the service's
IDLE until its 'pers'), and must echo each ping, fields and all, within that IDLE. The
echoes are taken in order: each one answers the oldest ping not yet answered when it carries
that ping's REF. A session whose oldest unanswered ping is older than its IDLE has lost its
client, and the service closes it, as it would drop a client that stopped answering.

Events: {"event": "echo", session, ref, time (the echo's TIME, or null), matched} for every
echo, {"event": "ping_timeout", session, idle} before such a close.

The clock is the monotonic clock, until the control's "clock" request takes it over: from
then on only that request moves it, and its reply follows the pings and closes that fell
due, so that a test runs an IDLE of minutes without waiting for it."""

import collections
import time

from . import records, wire

# The client raises an announced IDLE below this to it, so none shorter is announced.
MIN_IDLE = 5000
DEFAULT_IDLE = 90000


def checked_idle(value):
    idle = int(value)
    if idle < MIN_IDLE:
        raise ValueError("an IDLE below %d ms is raised to it by the client" % MIN_IDLE)
    return idle


class Clock:
    """Milliseconds, monotonic; manual once `advance` has been called."""

    def __init__(self):
        self.manual_ms = None
        # The service's time of day at this clock's zero, for REF.
        self._epoch = time.time() - time.monotonic()

    @property
    def manual(self):
        return self.manual_ms is not None

    def now_ms(self):
        if self.manual_ms is not None:
            return self.manual_ms
        return int(time.monotonic() * 1000)

    def advance(self, ms):
        if ms < 0:
            raise ValueError("the clock does not go back")
        self.manual_ms = self.now_ms() + int(ms)

    def seconds_of_day(self):
        return int(self._epoch + self.now_ms() / 1000)


class KeepAlive:
    """One session's pings: when the next is due and those not yet echoed."""

    def __init__(self, now, idle):
        self.idle = idle
        self.next_ping = now + idle // 3
        self.unanswered = collections.deque()  # (REF text, time sent)

    def due(self):
        """The time of the next thing to do: a ping, or the oldest ping's deadline passing."""
        if self.unanswered:
            return min(self.next_ping, self.unanswered[0][1] + self.idle + 1)
        return self.next_ping

    def overdue(self, now):
        return bool(self.unanswered) and now - self.unanswered[0][1] > self.idle

    def ping(self, now, ref):
        self.unanswered.append((ref, now))
        self.next_ping = now + self.idle // 3
        return ("~png", 0, wire.format_fields({"REF": ref}))

    def echo(self, fields):
        """Whether the echo answers the oldest unanswered ping (which it then clears)."""
        if self.unanswered and fields.get("REF") == self.unanswered[0][0]:
            self.unanswered.popleft()
            return True
        return False


def announce(service, session):
    """The IDLE a 'pers' reply announces: the service's; from then on the session's pings
    follow it."""
    idle = getattr(service, "idle", DEFAULT_IDLE)
    keep = getattr(session, "keep", None)
    if keep is not None:
        keep.idle = idle
    return idle


def take_echo(service, session, frame):
    fields = wire.parse_fields(frame.payload)
    keep = getattr(session, "keep", None)
    matched = keep is not None and keep.echo(fields)
    time_field = fields.get("TIME")
    service.emit({"event": "echo", "session": session.id, "ref": fields.get("REF"),
                  "time": int(time_field) if time_field and time_field.isdigit() else None,
                  "matched": matched})


async def step(service):
    """Pings the sessions whose ping is due and closes those whose client went silent."""
    now = service.clock.now_ms()
    for session in list(service.sessions.values()):
        keep = getattr(session, "keep", None)
        if keep is None or session.writer.is_closing():
            continue
        if keep.overdue(now):
            service.emit({"event": "ping_timeout", "session": session.id, "idle": keep.idle})
            session.close()
        elif now >= keep.next_ping:
            ref = records.date_value(service.clock.seconds_of_day())
            try:
                await session.write_frames([keep.ping(now, ref)])
            except ConnectionError:
                pass  # the session's reader sees the close


def next_due(service):
    dues = [s.keep.due() for s in service.sessions.values()
            if getattr(s, "keep", None) is not None and not s.writer.is_closing()]
    return min(dues) if dues else None
