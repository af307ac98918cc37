"""A scripted UPnP gateway on 127.0.0.1 for the port mapping's tests.

Prints "ports SSDP HTTP" first, then one line per thing it receives:
  ssdp LENGTH                 a search datagram of LENGTH bytes
  get PATH                    a description request
  soap ACTION BODYHEX         a control request (SOAPAction's action) and its body
Options:
  --location-host H    the host named in the search answer (default 127.0.0.1)
  --no-wan-type        the description holds no WAN connection device
  --notify             a NOTIFY datagram and an answer of another device type come first
  --silent             search datagrams get no answer
  --mapped             the port is mapped already (GetSpecificPortMappingEntry succeeds)
  --fail ACTION=CODE,CODE,...   the first answers to ACTION: a UPnP error code, 200, or
                       "bare" for a 500 without a body
"""

import argparse
import http.server
import socket
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--location-host", default="127.0.0.1")
parser.add_argument("--no-wan-type", action="store_true")
parser.add_argument("--notify", action="store_true")
parser.add_argument("--silent", action="store_true")
parser.add_argument("--mapped", action="store_true")
parser.add_argument("--fail", action="append", default=[])
options = parser.parse_args()

lock = threading.Lock()
scripted = {}
for item in options.fail:
    action, codes = item.split("=")
    scripted[action] = codes.split(",")
mapped = [options.mapped]


def say(*words):
    with lock:
        print(*words, flush=True)


WAN_TYPE = "WANConnectionDevice" if not options.no_wan_type else "LANDevice"
DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
 <specVersion><major>1</major><minor>0</minor></specVersion>
 <device>
  <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
  <manufacturer>Scripted</manufacturer><modelName>Gateway</modelName><modelNumber>7</modelNumber>
  <UDN>uuid:root-device</UDN>
  <serviceList><service><serviceType>urn:schemas-dummy-com:service:Dummy:1</serviceType>
   <controlURL>/ctl/Dummy</controlURL><SCPDURL>/dummy.xml</SCPDURL></service></serviceList>
  <deviceList>
   <device>
    <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
    <deviceList>
     <device>
      <deviceType>urn:schemas-upnp-org:device:%s:1</deviceType>
      <manufacturer>Scripted &amp; Co</manufacturer><modelName>WAN</modelName><modelNumber>2</modelNumber>
      <UDN>uuid:wan-connection</UDN>
      <serviceList>
       <service>
        <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
        <controlURL>/ctl/IPConn</controlURL>
        <SCPDURL>/WANIPCn.xml</SCPDURL>
       </service>
      </serviceList>
     </device>
    </deviceList>
   </device>
  </deviceList>
 </device>
</root>
""" % WAN_TYPE

ENVELOPE = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body></s:Envelope>\r\n')


def success(action):
    inner = ""
    if action == "GetExternalIPAddress":
        inner = "<NewExternalIPAddress>198.51.100.7</NewExternalIPAddress>"
    elif action == "GetSpecificPortMappingEntry":
        inner = ("<NewInternalPort>3658</NewInternalPort><NewInternalClient>192.0.2.9</NewInternalClient>"
                 "<NewEnabled>1</NewEnabled><NewPortMappingDescription>Other</NewPortMappingDescription>"
                 "<NewLeaseDuration>0</NewLeaseDuration>")
    return ENVELOPE % ('<u:%sResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">%s</u:%sResponse>'
                       % (action, inner, action))


def fault(code):
    return ENVELOPE % ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
                       '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%s</errorCode>'
                       '<errorDescription>scripted</errorDescription></UPnPError></detail></s:Fault>' % code)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        say("get", self.path)
        if self.path == "/desc.xml":
            self.answer(200, DESCRIPTION)
        else:
            self.answer(200, "<scpd/>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        say("soap", action, body.hex())
        with lock:
            codes = scripted.get(action, [])
            code = codes.pop(0) if codes else "200"
        if code == "bare":
            self.answer(500, "")
        elif code != "200":
            self.answer(500, fault(code))
        elif action == "GetSpecificPortMappingEntry" and not mapped[0]:
            self.answer(500, fault(714))
        else:
            if action == "DeletePortMapping":
                mapped[0] = False
            elif action == "AddPortMapping":
                mapped[0] = True
            self.answer(200, success(action))


httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ssdp.bind(("127.0.0.1", 0))
http_port = httpd.server_address[1]
print("ports", ssdp.getsockname()[1], http_port, flush=True)
threading.Thread(target=httpd.serve_forever, daemon=True).start()

ANSWER = ("HTTP/1.1 200 OK\r\nCache-Control: max-age=120\r\nST: %s\r\n"
          "USN: uuid:wan-connection::%s\r\nEXT:\r\nServer: scripted UPnP/1.0\r\n"
          "Location: http://%s:%d/desc.xml\r\n\r\n")


def serve_ssdp():
    while True:
        data, source = ssdp.recvfrom(2048)
        say("ssdp", len(data))
        if options.silent:
            continue
        if options.notify:
            ssdp.sendto(b"NOTIFY * HTTP/1.1\r\nNT: urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n"
                        b"Location: http://127.0.0.1:1/x\r\n\r\n", source)
            other = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
            ssdp.sendto((ANSWER % (other, other, "127.0.0.1", 1)).encode(), source)
        st = "urn:schemas-upnp-org:device:WANConnectionDevice:1"
        ssdp.sendto((ANSWER % (st, st, options.location_host, http_port)).encode(), source)


threading.Thread(target=serve_ssdp, daemon=True).start()
sys.stdin.read()
