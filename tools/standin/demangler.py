"""The address demangler of the stand-in: HTTP (3658 by default) answering "getPeerAddress"
lookups and "connectionStatus" reports, plus UDP sinks that record the probes aimed at them.

Control requests (see control.py):
  mangle_listen {port}            -> {port}    the HTTP endpoint on 127.0.0.1
  mangle_script {answers, report_code}
      answers are used one per lookup, the last one again once the list is used up:
        {kind: "success", peer_ip, peer_port, omit: [field, ...]}
        {kind: "probe", groups: [{target_ip, target_port, tag, count, source_port, index}]}
        {kind: "failure"}
        {kind: "raw", text}               the answer text as given
        {kind: "silent"}                  the request is read and never answered
      with an optional "code" (the HTTP status, 200 when absent);
      report_code is the status of every report's answer (200 when absent).
  mangle_sink {}                  -> {port}    a UDP sink on 127.0.0.1
Events: mangle_request {path, query, cookie, headers, body}, probe {sink, from_port, data}.

Written from the wire format, independently of the server's client."""

import asyncio
import urllib.parse

DEFAULT_PORT = 3658


def group_text(index, group):
    lines = ["targetIP-%d=%s" % (index, group.get("target_ip", "127.0.0.1")),
             "targetPort-%d=%d" % (index, int(group["target_port"])),
             "tag-%d=%s" % (index, group.get("tag", "tag%d" % index)),
             "sendCount-%d=%d" % (index, int(group.get("count", 2)))]
    if group.get("source_port"):
        lines.append("sourcePort-%d=%d" % (index, int(group["source_port"])))
    return "\n".join(lines) + "\n"


def answer_text(answer):
    kind = answer.get("kind", "failure")
    if kind == "raw":
        return answer.get("text", "")
    if kind == "success":
        fields = [("status", "success"), ("peerIP", answer.get("peer_ip", "127.0.0.1")),
                  ("peerPort", str(answer.get("peer_port", 0)))]
        omit = set(answer.get("omit", []))
        return "".join("%s=%s\n" % (k, v) for k, v in fields if k not in omit)
    if kind == "probe":
        groups = [group_text(int(g.get("index", n)), g)
                  for n, g in enumerate(answer.get("groups", []))]
        return "status=probe\n" + "\n".join(groups)
    return "status=%s\n" % kind


class _Sink(asyncio.DatagramProtocol):
    def __init__(self, emit):
        self.emit = emit
        self.port = 0

    def datagram_received(self, data, addr):
        self.emit({"event": "probe", "sink": self.port, "from_port": addr[1],
                   "from_ip": addr[0], "data": data.hex()})


class Demangler:
    def __init__(self, emit):
        self.emit = emit
        self.server = None
        self.answers = [{"kind": "failure"}]
        self.used = 0
        self.report_code = 200
        self.sinks = []
        self.held = []

    async def control(self, op, request):
        if op == "mangle_listen":
            return {"port": await self.listen(int(request.get("port", DEFAULT_PORT)))}
        if op == "mangle_script":
            self.answers = list(request.get("answers") or [{"kind": "failure"}])
            self.used = 0
            self.report_code = int(request.get("report_code", 200))
            return {}
        if op == "mangle_sink":
            loop = asyncio.get_running_loop()
            transport, sink = await loop.create_datagram_endpoint(
                lambda: _Sink(self.emit), local_addr=("127.0.0.1", 0))
            sink.port = transport.get_extra_info("sockname")[1]
            self.sinks.append(transport)
            return {"port": sink.port}
        raise ValueError("unknown op %s" % op)

    async def listen(self, port):
        if self.server is not None:
            self.server.close()
        self.server = await asyncio.start_server(self._serve, "127.0.0.1", port)
        return self.server.sockets[0].getsockname()[1]

    def next_answer(self):
        answer = self.answers[min(self.used, len(self.answers) - 1)]
        self.used += 1
        return answer

    async def _serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, value = line.split(":", 1)
                        headers[name.strip().lower()] = value.strip()
                body = b""
                if "content-length" in headers:
                    body = await reader.readexactly(int(headers["content-length"]))
                url = urllib.parse.urlsplit(target)
                path = url.path.lstrip("/")
                cookie = headers.get("cookie", "")
                self.emit({"event": "mangle_request", "method": method, "path": path,
                           "query": dict(urllib.parse.parse_qsl(url.query)),
                           "cookie": cookie, "headers": headers,
                           "body": body.decode("latin-1")})
                if path == "connectionStatus":
                    await self._write(writer, self.report_code, "")
                    continue
                answer = self.next_answer()
                if answer.get("kind") == "silent":
                    self.held.append(writer)
                    await reader.read()  # until the client goes
                    return
                await self._write(writer, int(answer.get("code", 200)), answer_text(answer))
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ValueError):
            pass
        finally:
            writer.close()

    @staticmethod
    async def _write(writer, code, text):
        data = text.encode("latin-1")
        writer.write(b"HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                     % (code, b"OK" if code == 200 else b"Error", len(data)) + data)
        await writer.drain()
