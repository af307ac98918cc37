"""python3 -m standin serve --control stdio [--idle MS]
python3 -m standin run --control unix:PATH [--accounts FILE] [--login NAME] [--log FILE]
                       [--idle MS] [--peer-host DIR] [--secure[=CERT]] [--certs DIR]
                       -- COMMAND...

`serve` answers on its control channel only. `run` starts the redirector and the lobby (and,
with --secure, the SSL 3.0 proxy on the next port in front of the secure back end) and the
address demangler on 127.0.0.1:3658 (its answers scripted over the control channel), then the
command with AGFX_SERVICE_HOST and AGFX_SERVICE_PORT set; it exits with the command's code and
removes its control socket. With --login NAME the command's last arguments are "-name:NAME"
and "-pwd:" with the password of the account "@NAME" of the accounts file, so the password is
on no command line but the server's own, which blanks it at once. With --log FILE the
command's standard output and error are also written to FILE as they come. --idle MS is the
IDLE the log-in's 'pers' reply announces (default 90000, at least 5000, the client's floor);
the stand-in pings each lobby session at a third of it and closes one that stops echoing
(keepalive.py). --peer-host DIR makes a second host beside this namespace before the
command starts (tools/netns/pair DIR: this namespace 10.0.0.1, the peer host the 32 addresses
10.0.0.101 to 10.0.0.132, one for each console that may join) and ends it after the command;
DIR/holder.pid names the host's holder process, DIR/lan.json the addresses ({"server",
"peers"}).

The command runs in a process group of its own and gets each SIGINT and SIGTERM the stand-in
gets, once: an interrupt from the terminal or a signal to the stand-in's group reaches the
server once (its first signal shuts it down in order, a second ends it at once). Meant to run
inside tools/netns/isolated."""

import argparse
import asyncio
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys

from . import keepalive
from .control import Control, serve_stdio, serve_unix
from .demangler import DEFAULT_PORT as DEMANGLER_PORT
from .service import StandIn

TOOLS = pathlib.Path(__file__).resolve().parents[1]
LAN_SERVER = "10.0.0.1"
LAN_PEERS = ["10.0.0.%d" % n for n in range(101, 133)]


def load_accounts(path):
    if not path:
        return {}  # no built-in account
    with open(path, encoding="utf-8") as handle:
        return json.load(handle)


def login_arguments(accounts, name):
    """The server's "-name:" and "-pwd:" arguments for the account "@NAME" (or NAME)."""
    for key in ("@" + name, name):
        account = accounts.get(key)
        if account is not None:
            return [f"-name:{name}", f"-pwd:{account['pass']}"]
    raise KeyError(name)


async def copy_output(stream, out, log):
    """Copies a stream of the command to our own and to the log until it ends; a terminal
    that went away leaves the log still written."""
    while True:
        chunk = await stream.read(65536)
        if not chunk:
            return
        try:
            out.write(chunk)
            out.flush()
        except (BrokenPipeError, OSError):
            pass
        log.write(chunk)
        log.flush()


def neighbouring_ports():
    """Two free neighbouring ports P and P + 1 on the loopback."""
    for _ in range(200):
        first = socket.socket()
        first.bind(("127.0.0.1", 0))
        port = first.getsockname()[1]
        second = socket.socket()
        try:
            second.bind(("127.0.0.1", port + 1))
        except OSError:
            continue
        finally:
            first.close()
            second.close()
        return port
    raise OSError("no two free neighbouring ports")


async def start_proxy(port, backend, keystore):
    folder = TOOLS / "ssl3_server"
    process = await asyncio.create_subprocess_exec(
        "java", "-Djava.security.properties=%s" % (folder / "security.properties"),
        str(folder / "Ssl3Server.java"), "proxy=%s@%d>%d" % (keystore, port, backend),
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    while True:
        line = (await process.stdout.readline()).decode()
        if not line:
            raise OSError("the SSL proxy did not start")
        if line.strip() == "ready":
            return process


async def start_peer_host(folder):
    """The consoles' host beside ours (tools/netns/pair); the holder's process id."""
    folder.mkdir(parents=True, exist_ok=True)
    for stale in ("holder.pid", "lan.json"):
        (folder / stale).unlink(missing_ok=True)
    # The holder it leaves running would keep a pipe of ours open: its output goes to a file.
    # In a process group of its own, so that the terminal's interrupt leaves the host to us.
    with open(folder / "pair.log", "wb") as log:
        pair = await asyncio.create_subprocess_exec(
            str(TOOLS / "netns" / "pair"), str(folder), LAN_SERVER, *LAN_PEERS,
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, process_group=0)
        code = await pair.wait()
    holder = None
    if (folder / "holder.pid").exists():
        holder = int((folder / "holder.pid").read_text())
    if code != 0:
        end_peer_host(folder, holder)
        raise OSError("tools/netns/pair failed (exit %d, see %s)" % (code, folder / "pair.log"))
    (folder / "lan.json").write_text(json.dumps({"server": LAN_SERVER, "peers": LAN_PEERS}))
    return holder


def end_peer_host(folder, holder):
    for name in ("lan.json", "holder.pid"):
        (folder / name).unlink(missing_ok=True)
    if holder is not None:
        try:
            os.kill(holder, signal.SIGTERM)
        except ProcessLookupError:
            pass


async def run(args):
    path = args.control.split(":", 1)[1] if args.control.startswith("unix:") else None
    folder = pathlib.Path(args.peer_host) if args.peer_host else None
    holder = None
    try:
        if folder is not None:
            holder = await start_peer_host(folder)
        return await run_command(args, path)
    finally:
        if folder is not None:
            end_peer_host(folder, holder)
        if path is not None and os.path.exists(path):
            os.unlink(path)


async def run_command(args, path):
    accounts = load_accounts(args.accounts)
    command = list(args.command)
    if args.login:
        command += login_arguments(accounts, args.login)
    control = Control(lambda emit: StandIn(emit, accounts))
    control.service.set_idle(args.idle)
    server = await serve_unix(control, path) if path else None
    service = control.service
    proxy = None
    if args.secure is not None:
        port = neighbouring_ports()
        await service.listen("redirector", port)
        backend = await service.listen("secure")
        certs = pathlib.Path(args.certs) if args.certs else None
        keystore = args.secure or (str(certs / "server_sha1.p12") if certs else "server_sha1.p12")
        proxy = await start_proxy(port + 1, backend, keystore)
        host = "*localhost"
    else:
        port = await service.listen("redirector")
        host = "localhost"
    await service.listen("lobby")
    # The server's demangler host is the service host without its '*', on port 3658.
    demangler = await control.demangler.listen(DEMANGLER_PORT)
    control.emit({"event": "demangler", "port": demangler})
    environment = dict(os.environ, AGFX_SERVICE_HOST=host, AGFX_SERVICE_PORT=str(port))
    if args.certs:
        environment.setdefault("AGFX_TEST_SSL_AUTHORITIES",
                               str(pathlib.Path(args.certs) / "authorities.der"))
    # The command's own process group: a signal to ours (the terminal's interrupt, a
    # supervisor's kill of the group) reaches it only through the forward below, so once.
    # From the background group it may still write to the terminal, whatever "stty tostop"
    # says, and it reads nothing from it.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    log = open(args.log, "wb") if args.log else None
    output = subprocess.PIPE if log else None
    child = await asyncio.create_subprocess_exec(*command, env=environment, process_group=0,
                                                 stdin=subprocess.DEVNULL, stdout=output,
                                                 stderr=output)
    control.emit({"event": "child", "pid": child.pid})
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, lambda s=signum: child.send_signal(s))
    if log:
        with log:
            await asyncio.gather(copy_output(child.stdout, sys.stdout.buffer, log),
                                 copy_output(child.stderr, sys.stderr.buffer, log))
    code = await child.wait()
    await service.shutdown()
    if proxy is not None:
        proxy.stdin.close()
        await proxy.wait()
    if server is not None:
        server.close()
    return code if code >= 0 else 128 - code


def idle_option(text):
    try:
        return keepalive.checked_idle(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))


def main(argv=None):
    parser = argparse.ArgumentParser(prog="standin")
    sub = parser.add_subparsers(dest="mode", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("--control", default="stdio")
    serve.add_argument("--accounts")
    serve.add_argument("--idle", type=idle_option, default=keepalive.DEFAULT_IDLE)
    runner = sub.add_parser("run")
    runner.add_argument("--control", required=True)
    runner.add_argument("--accounts")
    runner.add_argument("--login", metavar="NAME",
                        help='log the command in as the account "@NAME" of --accounts')
    runner.add_argument("--log", metavar="FILE", help="also write the command's output to FILE")
    runner.add_argument("--idle", metavar="MS", type=idle_option, default=keepalive.DEFAULT_IDLE,
                        help="the IDLE the log-in announces (ms, at least %d)" % keepalive.MIN_IDLE)
    runner.add_argument("--peer-host", metavar="DIR",
                        help="a second host beside this namespace for scripted consoles")
    runner.add_argument("--secure", nargs="?", const="", default=None)
    runner.add_argument("--certs")
    runner.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if args.mode == "serve":
        async def serve_main():
            control = Control(lambda emit: StandIn(emit, load_accounts(args.accounts)))
            control.service.set_idle(args.idle)
            if args.control == "stdio":
                await serve_stdio(control)
            else:
                await serve_unix(control, args.control.split(":", 1)[1])
                await control.done.wait()
            await control.service.shutdown()
        asyncio.run(serve_main())
        return 0
    if args.command and args.command[0] == "--":
        args.command = args.command[1:]
    if not args.command:
        parser.error("run needs a command after --")
    if args.login:
        try:
            login_arguments(load_accounts(args.accounts), args.login)
        except (KeyError, OSError, ValueError):
            parser.error(f"--login {args.login}: no such account in the accounts file")
    return asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
