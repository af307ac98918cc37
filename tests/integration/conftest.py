"""Runs the real agfx binary inside a private network namespace, in a scratch folder."""

import os
import pathlib
import signal
import socket
import subprocess
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
ISOLATED = ROOT / "tools" / "netns" / "isolated"
# How long a wait for the server or a peer may take before the test fails: generous, since a
# busy two-core machine slows the server's frames, its peers and these scripts alike, and a
# wait returns as soon as what it waits for has come.
DEFAULT_TIMEOUT = 180


def agfx_binary():
    path = os.environ.get("AGFX_BINARY", str(ROOT / "build" / "test" / "src" / "agfx"))
    if not os.path.exists(path):
        pytest.fail(f"agfx binary not found at {path}; build it or set AGFX_BINARY")
    return path


def connect_unix(path, limit=DEFAULT_TIMEOUT):
    """A stream socket connected to the Unix socket at `path`, waiting up to `limit` seconds
    for its listener to come up."""
    deadline = time.monotonic() + limit
    while True:
        sock = socket.socket(socket.AF_UNIX)
        try:
            sock.connect(str(path))
            return sock
        except (FileNotFoundError, ConnectionRefusedError):
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Finished:
    def __init__(self, returncode, stdout, stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr

    def __repr__(self):
        return f"Finished(rc={self.returncode}, stdout={self.stdout!r}, stderr={self.stderr!r})"


# Every server started, in order: a test that fails half-way leaves its own servers (and the
# stand-ins around them) to `stop_servers_the_test_left`, not running beside the next test.
_STARTED = []


class RunningServer:
    """A server started in the background; its output is collected while it runs."""

    def __init__(self, process):
        self.process = process
        _STARTED.append(self)
        self._out = []
        self._err = []
        self._lock = threading.Lock()
        self._readers = [
            threading.Thread(target=self._pump, args=(process.stdout, self._out), daemon=True),
            threading.Thread(target=self._pump, args=(process.stderr, self._err), daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, sink):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                sink.append(chunk)

    def stdout(self):
        with self._lock:
            return b"".join(self._out).decode(errors="replace")

    def stderr(self):
        with self._lock:
            return b"".join(self._err).decode(errors="replace")

    def wait_for_output(self, text, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stdout() or text in self.stderr():
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"{text!r} did not appear; stdout={self.stdout()!r} stderr={self.stderr()!r}")

    def cmdline(self):
        """The process's arguments as the process list shows them."""
        with open(f"/proc/{self.process.pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")

    def wait_until_started(self, secret, timeout=DEFAULT_TIMEOUT):
        """Waits until the server has read its command line, which blanks the secret in it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                break
            try:
                arguments = self.cmdline()
                # While the namespace wrapper still runs, or the kernel is between two
                # programs, the list is another program's or empty: only the server's own
                # list, with the secret gone, means it has read its command line.
                if (arguments and arguments[0].endswith(b"/agfx")
                        and not any(secret.encode() in argument for argument in arguments)):
                    return
            except FileNotFoundError:
                break
            time.sleep(0.05)
        raise AssertionError(f"the server did not start; stderr={self.stderr()!r}")

    def stop(self, signum=signal.SIGTERM, timeout=DEFAULT_TIMEOUT):
        if self.process.poll() is None:
            self.process.send_signal(signum)
        return self.wait(timeout)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        for reader in self._readers:
            reader.join(5)
        return Finished(self.process.returncode, self.stdout(), self.stderr())


class Agfx:
    """The server binary, run in `workdir` inside its own network namespace."""

    def __init__(self, workdir):
        self.workdir = pathlib.Path(workdir)
        self.binary = agfx_binary()

    def command(self, args):
        return [str(ISOLATED), self.binary, *args]

    def run(self, *args, timeout=DEFAULT_TIMEOUT):
        done = subprocess.run(self.command(args), cwd=self.workdir, capture_output=True,
                              timeout=timeout)
        return Finished(done.returncode, done.stdout.decode(errors="replace"),
                        done.stderr.decode(errors="replace"))

    def start(self, *args):
        process = subprocess.Popen(self.command(args), cwd=self.workdir, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        return RunningServer(process)


@pytest.fixture(autouse=True)
def stop_servers_the_test_left():
    # Fixtures of a wider scope are set up before this one: what starts after the mark is the
    # test's own, and a module's shared server lives on.
    mark = len(_STARTED)
    yield
    for server in _STARTED[mark:]:
        if server.process.poll() is None:
            try:
                server.stop(timeout=10)
            except subprocess.TimeoutExpired:
                pass  # wait() killed it
    del _STARTED[mark:]


@pytest.fixture
def agfx(tmp_path):
    return Agfx(tmp_path)
