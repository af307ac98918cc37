"""The hosting server on a LAN of two hosts: its advert heard on the other host, and a member
there whose direct link fails, joined through the address demangler.

The server and the stand-in of the online service share one private network namespace, one
end of a veth pair (tools/netns/pair: this host 10.0.0.1, the other 10.0.0.7, the limited
broadcast routed on the veth). The stand-in is configured over its control socket before the
server starts, so that the service configuration names the game ("CONTEXT") from the first
log-in on. The other host runs the LAN listener of tests/online/peers and the scripted member
of lan_member.py."""

import json
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import threading
import time

import pytest

from conftest import ROOT, RunningServer, agfx_binary, connect_unix

sys.path.insert(0, str(ROOT / "tools"))

from datagen import sample_data_set  # noqa: E402

PASSWORD = "op-secret-7"
ARGS = ["-name:operator", f"-pwd:{PASSWORD}", "-mapList:182,245", "-logging", "-skipporttest"]
GAME = "agfx-lan"  # the game name of the service configuration
PERSONA = "@operator"  # the persona the server hosts under
GAME_PORT = 3658
SERVER_HOST, PEER_HOST = "10.0.0.1", "10.0.0.7"
ENDPOINTS = "TCP:~1:1024\tUDP:~1:1024"
ADVERT_SIZE = 384
PEERS = ROOT / "tests" / "online" / "peers"
HERE = pathlib.Path(__file__).resolve().parent
LIMIT = 60  # the overall limit of every wait


class Control:
    """The stand-in's control socket: requests answered by id, every event kept in order."""

    def __init__(self, path):
        self.sock = connect_unix(path, LIMIT)
        self.events = []
        self.replies = {}
        self.next_id = 1
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            buffer += data
            *lines, buffer = buffer.split(b"\n")
            with self.changed:
                for line in lines:
                    if line.strip():
                        message = json.loads(line)
                        if "reply" in message:
                            self.replies[message["reply"]] = message
                        else:
                            self.events.append(message)
                self.changed.notify_all()

    def _until(self, found):
        deadline = time.monotonic() + LIMIT
        with self.changed:
            while True:
                value = found()
                if value is not None:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def request(self, **request):
        request["id"] = self.next_id
        self.next_id += 1
        self.sock.sendall(json.dumps(request).encode() + b"\n")
        reply = self._until(lambda: self.replies.get(request["id"]))
        assert reply is not None and reply.get("ok"), (request, reply)
        return reply

    def wait_event(self, match):
        """The index and the first event that matches; fails after the limit."""
        found = self._until(lambda: next(((n, e) for n, e in enumerate(self.events) if match(e)),
                                         None))
        assert found is not None, f"no such event; saw {self.events[-20:]}"
        return found

    def close(self):
        self.sock.close()


class LineProcess:
    """A helper program that answers JSON lines."""

    def __init__(self, command, cwd=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def read(self, timeout=LIMIT):
        ready, _, _ = select.select([self.process.stdout], [], [], timeout)
        assert ready, "the helper said nothing"
        line = self.process.stdout.readline()
        assert line, f"the helper ended: {self.process.stderr.read().decode(errors='replace')}"
        return json.loads(line)

    def ask(self, request):
        self.process.stdin.write((request if isinstance(request, str) else json.dumps(request))
                                 .encode() + b"\n")
        self.process.stdin.flush()
        return self.read()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Lan:
    """The server's host (the stand-in, later the server) and the other host."""

    def __init__(self, workdir):
        self.workdir = workdir
        sample_data_set.write(workdir)
        accounts = workdir / "accounts.json"
        accounts.write_text(json.dumps({"@operator": {
            "pass": PASSWORD, "personas": ["operator", "@operator"], "tos": True,
            "share": True}}))
        sock = workdir / "standin.sock"
        self.pair = workdir / "pair"
        script = ('ip link set lo up && "$0" "$1" "$2" "$3" && exec /usr/bin/python3 -m standin '
                  'serve --control "unix:$4" --accounts "$5"')
        self.standin = subprocess.Popen(
            ["unshare", "-rn", "sh", "-c", script, str(ROOT / "tools" / "netns" / "pair"),
             str(self.pair), SERVER_HOST, PEER_HOST, str(sock), str(accounts)],
            cwd=workdir, env=dict(os.environ, PYTHONPATH=str(ROOT / "tools")))
        self.holder = None
        self.control = Control(sock)  # exists once the pair is made
        self.holder = int((self.pair / "holder.pid").read_text())
        self.control.request(op="news", name="client.cfg",
                             text=f"BUDDY_SERVER=127.0.0.1\nBUDDY_PORT=0\nCONTEXT={GAME}\n")
        self.service_port = self.control.request(op="listen", role="redirector")["port"]
        self.control.request(op="listen", role="lobby")
        # Unset demangler host: the service host without its '*', on port 3658.
        self.control.request(op="mangle_listen", port=3658)

    @staticmethod
    def _enter(pid):
        return ["nsenter", "-t", str(pid), "-U", "-n", "--preserve-credentials"]

    def start_server(self):
        command = self._enter(self.standin.pid) + [
            "env", "AGFX_SERVICE_HOST=localhost", f"AGFX_SERVICE_PORT={self.service_port}",
            agfx_binary(), *ARGS]
        process = subprocess.Popen(command, cwd=self.workdir, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        return RunningServer(process)

    def on_peer(self, *command):
        return LineProcess(self._enter(self.holder) + ["/usr/bin/python3", *command],
                           cwd=self.workdir)

    def close(self):
        self.control.close()
        if self.standin.poll() is None:
            self.standin.send_signal(signal.SIGTERM)
            self.standin.wait(10)
        if self.holder is not None:
            subprocess.run(["kill", str(self.holder)], check=False)


def game_adverts(listener, deadline):
    """The next 384-byte packet of the game, skipping queries and other kinds."""
    while True:
        left = deadline - time.monotonic()
        assert left > 0, "no advert of the game came"
        packet = listener.ask({"op": "recv", "seconds": left})
        assert not packet.get("none"), "no advert of the game came"
        if packet.get("kind") == GAME:
            return packet


def test_the_hosting_servers_advert_reaches_the_lan_answers_a_query_and_is_withdrawn(tmp_path):
    lan = Lan(tmp_path)
    listener = lan.on_peer(str(PEERS / "advt_peer.py"))
    server = None
    try:
        assert listener.read() == {"bound": True}
        server = lan.start_server()
        deadline = time.monotonic() + LIMIT
        first = game_adverts(listener, deadline)
        assert (first["length"], first["from"], first["port"]) == (ADVERT_SIZE, SERVER_HOST, 9999)
        assert first["name"] == PERSONA, first
        assert first["endpoints"] == ENDPOINTS, first
        assert first["interval"] == 30, first
        # A new announcement goes out again a quarter second later; the next one is due only
        # after its 30 seconds.
        again = game_adverts(listener, deadline)
        assert (again["stamp"], again["endpoints"]) == (first["stamp"], ENDPOINTS)

        asked = time.monotonic()
        assert listener.ask({"op": "query"}) == {"sent": ADVERT_SIZE}
        answer = game_adverts(listener, asked + 25)
        # Due within a second of the query (the library's own tests hold it to that on their
        # clock); here only "long before the 30 seconds", whatever the machine's speed.
        assert time.monotonic() - asked < 20
        assert (answer["stamp"], answer["name"], answer["endpoints"]) == (
            first["stamp"], PERSONA, ENDPOINTS)

        result = server.stop()
        server = None
        assert result.returncode == 0, result
        # The last packet of the announcement: the same service with no endpoints.
        withdrawal = game_adverts(listener, time.monotonic() + LIMIT)
        while withdrawal["endpoints"]:
            withdrawal = game_adverts(listener, time.monotonic() + LIMIT)
        assert (withdrawal["stamp"], withdrawal["name"], withdrawal["from"]) == (
            first["stamp"], PERSONA, SERVER_HOST)
    finally:
        if server is not None:
            server.stop()
        listener.close()
        lan.close()


def is_request(path):
    return lambda e: e.get("event") == "mangle_request" and e.get("path") == path


# Joined in the lobby, while the server still waits for the start of its game (the stand-in
# never answers 'gsta'), and joined once the game runs, when the session's frames update the
# online server (ConnApi among it).
@pytest.mark.parametrize("started", [False, True], ids=["in the lobby", "in the game"])
def test_a_member_whose_first_attempt_fails_is_joined_through_the_demangler(tmp_path, started):
    lan = Lan(tmp_path)
    control = lan.control
    # The member as the demangler sees it from outside: its own address and game port.
    control.request(op="mangle_script", answers=[
        {"kind": "success", "peer_ip": PEER_HOST, "peer_port": GAME_PORT}])
    if not started:
        control.request(op="rule", role="lobby", trigger={"on": "command", "command": "gsta"},
                        action={"reply": False})
    server = lan.start_server()
    member = None
    try:
        control.wait_event(lambda e: e.get("event") == "game" and e.get("op") == "created")
        record = control.request(op="game_member", persona="m1", addr=PEER_HOST)["record"]
        member = lan.on_peer(str(HERE / "lan_member.py"), SERVER_HOST, str(GAME_PORT), "m1",
                             record.encode("latin-1").hex())
        assert "link" in member.read()

        # Past the host's 10000 ms, its link goes to the demangler under the game's session.
        at, lookup = control.wait_event(is_request("getPeerAddress"))
        cookie = lookup["cookie"]
        assert re.fullmatch(r"sessionID=@operator-m1-game-[0-9a-f]{8}", cookie), lookup
        assert lookup["query"]["version"] == "1.0", lookup
        assert "has joined" not in server.stdout()

        # The learned address is tried; this time the member gets through.
        assert member.ask("next") == {"next": True}
        linked = member.ask(f"wait {LIMIT}")
        assert linked["connected"] and linked["dropped"] > 0, linked
        server.wait_for_output("PLAYER:\tPlayer 'm1' has joined the server\n")
        after, report = control.wait_event(is_request("connectionStatus"))
        assert after > at
        assert report["cookie"] == cookie, report
        assert "status=connected" in report["body"], report
        assert f"gameFeatureID={GAME}" in report["body"], report
    finally:
        if member is not None:
            member.close()
        result = server.stop()
        lan.close()
    assert result.returncode == 0, result
    assert "ERROR" not in result.stderr, result
