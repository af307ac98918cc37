/*
 * Finds a UPnP gateway by multicast search, reads its device description over HTTP and sends it
 * SOAP requests about the external address and UDP port mappings. One shared state works as a
 * state machine: Issue starts a request and records it in `command`, and repeated calls to
 * ProtoUpnpUpdate carry it to its end. Commands run one at a time, since they share the HTTP
 * client and the response buffer. Each step feeds the next: the search gives the location, the
 * description there gives the services, and SOAP requests need a service. Macros chain such steps,
 * moving on whenever the state is idle.
 */
#include "online/services/proto_upnp.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "online/core/four_cc.h"
#include "online/sockets/netconn.h"
#include "online/core/sdk_core.h"
#include "online/core/sdk_memgroup.h"
#include "online/core/sdk_string.h"
#include "online/sockets/socket_address.h"
#include "online/sockets/socket_lookup.h"
#include "online/services/xml_reader.h"
#include "online/core/online_hooks.h"
#include "platform/tick_time.h"

namespace {

constexpr uint32_t kProtoUpnpTag = FourCC("pupp");
// Also the most Search reads into the response buffer, which must be at least one byte larger for
// the zero added after the answer.
constexpr int kSsdpPacketSize = 1024;

// ProtoUpnpUpdate sends the range from kExternalAddress to kAddMapping to FinishSoap, so those
// values must stay adjacent. kQueryVariable is posted as SOAP too but lies outside that range, as
// its answer is just left in the response buffer.
enum Command : int32_t {
  kIdle = 0,
  kDiscover = 1,
  kDescription = 2,
  kServiceDescription = 3,
  kQueryVariable = 4,
  kExternalAddress = 5,
  kMappingEntry = 6,
  kDeleteMapping = 7,
  kAddMapping = 8,
};

// The one instance: ProtoUpnpCreate hands it out again and counts its users, and the last
// ProtoUpnpDestroy clears it.
ProtoUpnpState* gUpnp = nullptr;

// A zero selector ends a macro. `gprt` comes before `aprt` because it finds out whether the port
// is already mapped, which decides if the add must begin with a delete.
const UpnpMacroEntry kMacroAddPort[] = {
    {FourCC("disc"), 0, 0, 0}, {FourCC("desc"), 0, 0, 0}, {FourCC("gadr"), 0, 0, 0},
    {FourCC("gprt"), 0, 0, 0}, {FourCC("aprt"), 0, 0, 0}, {0, 0, 0, 0},
};
// Mixes settings with commands. A setting such as `extp` leaves the state idle, so the next update
// goes straight on to the following entry. The -1 for `host` becomes 0xFFFFFFFF, which HostText
// sends as an empty host, just like 0.
const UpnpMacroEntry kMacroTest[] = {
    {FourCC("disc"), 0, 0, 0},  {FourCC("desc"), 0, 0, 0}, {FourCC("sdsc"), 0, 0, 0},
    {FourCC("gadr"), 0, 0, 0},  {FourCC("gprt"), 0, 0, 0}, {FourCC("aprt"), 0, 0, 0},
    {FourCC("dprt"), 0, 0, 0},  {FourCC("host"), 0, 0, 0}, {FourCC("aprt"), 0, 0, 0},
    {FourCC("gprt"), 0, 0, 0},  {FourCC("dprt"), 0, 0, 0}, {FourCC("host"), -1, 0, 0},
    {FourCC("extp"), 0, 0, 0},  {FourCC("aprt"), 0, 0, 0}, {FourCC("gprt"), 0, 0, 0},
    {FourCC("dprt"), 0, 0, 0},  {FourCC("extp"), 3000, 0, 0}, {FourCC("aprt"), 0, 0, 0},
    {FourCC("gprt"), 0, 0, 0},  {FourCC("dprt"), 0, 0, 0}, {0, 0, 0, 0},
};

// The search: four header lines, a blank line and a zero byte, 132 bytes in all.
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\n"
    "Host:239.255.255.250:1900\r\n"
    "ST:urn:schemas-upnp-org:device:WANConnectionDevice:1\r\n"
    "Man:\"ssdp:discover\"\r\n"
    "MX:3\r\n"
    "\r\n";
static_assert(sizeof(kSearch) == 132, "the search datagram is 132 bytes with its zero");

// A value that goes into a header line or a URL: no control byte and no '"'.
bool CleanText(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    // Unsigned, so bytes from 0x80 up count as large values and pass instead of looking like
    // control bytes. A line break would end a header early, and a quote would end the quoted
    // SOAPAction value.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < ' ' || c == 0x7F || c == '"') return false;
  }
  return true;
}

bool StartsWithI(const char* text, const char* prefix) {
  return SdkStrNICmp(text, prefix, static_cast<int32_t>(std::strlen(prefix))) == 0;
}

// The gateway part of an absolute URL: "http://A.B.C.D[:port]" naming exactly `gateway`.
// Its length, or -1.
int32_t GatewayPrefix(const char* url, uint32_t gateway) {
  if (!StartsWithI(url, "http://")) return -1;
  const char* host = url + 7;
  const char* end = host;
  while (*end != '\0' && *end != ':' && *end != '/') ++end;
  // Holds the longest dotted IPv4 address, 15 characters, and its zero.
  char literal[16];
  const size_t length = static_cast<size_t>(end - host);
  if (length == 0 || length >= sizeof literal) return -1;
  std::memcpy(literal, host, length);
  literal[length] = '\0';
  in_addr address{};
  // inet_pton takes numeric addresses only, so a host name or a user part before the host is
  // refused. The gateway is kept in host byte order, hence the ntohl.
  if (inet_pton(AF_INET, literal, &address) != 1 || ntohl(address.s_addr) != gateway) return -1;
  if (*end == ':') {
    ++end;
    const char* digits = end;
    while (SdkIsDigit(static_cast<unsigned char>(*end))) ++end;
    if (end == digits || end - digits > 5) return -1;
  }
  // After the host and port only a path or the end may follow; a letter right after the port
  // digits is refused.
  if (*end != '\0' && *end != '/') return -1;
  // An 8-character host with port ":5000" gives 7 + 8 + 5 = 20, the part without the path.
  return static_cast<int32_t>(end - url);
}

// An absolute URL on the gateway from `url` (made absolute on the base URL); false when it
// does not fit, is not clean, or names another host.
bool GatewayUrl(const ProtoUpnpState* upnp, const char* url, char* out, int32_t size) {
  if (!CleanText(url)) return false;
  int32_t written;
  // Anything that begins with "http" counts as absolute, so an "https" URL fails in GatewayPrefix
  // instead of being joined to the base.
  if (StartsWithI(url, "http")) {
    if (GatewayPrefix(url, upnp->gateway) < 0) return false;
    written = SdkSnprintf(out, size, "%s", url);
  } else {
    // The base URL is cut before its path and has no slash at the end, so one is added unless the
    // relative URL brings its own.
    written = SdkSnprintf(out, size, "%s%s%s", upnp->baseUrl, url[0] == '/' ? "" : "/", url);
  }
  return written >= 0;
}

// The string content at `path` below `element`; false when missing or too long to keep.
bool UpnpReadText(const char* element, const char* path, char* out, int32_t size) {
  const char* found = XmlFind(element, path);
  if (found == nullptr) return false;
  // The text goes through a local buffer, so `out` is untouched when this returns false.
  // ProtoUpnpParseDescription relies on that for its empty defaults.
  char text[512];
  const int32_t length = XmlContentGetString(found, text, sizeof text, "");
  if (length < 0 || length >= size) return false;
  std::memcpy(out, text, static_cast<size_t>(length) + 1);
  return true;
}

// Depth first over the device tree: the device itself, its own devices, then its siblings.
const char* FindWanDevice(const char* device, int depth) {
  // The depth limit bounds the recursion however deeply a gateway nests its devices; siblings are
  // handled by the loop and do not count towards it.
  for (; device != nullptr && depth < 16; device = XmlNext(device)) {
    char type[128];
    if (UpnpReadText(device, ".deviceType", type, sizeof type) &&
        SdkStrIStr(type, "WANConnectionDevice") != nullptr) {
      return device;
    }
    if (const char* inner = FindWanDevice(XmlFind(device, ".deviceList.device"), depth + 1)) {
      return inner;
    }
  }
  return nullptr;
}

// Forgets what an earlier gateway reported. Ports, remote host and lease are left alone, so
// settings made before a discovery still apply after it.
void ClearDiscovery(ProtoUpnpState* upnp) {
  upnp->location[0] = upnp->baseUrl[0] = upnp->udn[0] = upnp->deviceName[0] = '\0';
  upnp->discovered = 0;
  upnp->gateway = 0;
  upnp->externalAddress = 0;
  upnp->mappedClient = 0;
  upnp->mappedPort = 0;
  upnp->mappedDescription[0] = '\0';
  upnp->mappedEnabled = 0;
  upnp->serviceCount = 0;
  upnp->service = 0;
  std::memset(upnp->services, 0, sizeof upnp->services);
}

// Makes the state ready for another command but keeps the response and the last error for whoever
// reads them next.
void End(ProtoUpnpState* upnp) {
  upnp->inFlight = 0;
  upnp->command = kIdle;
}

const char* HostText(uint32_t host, char* buffer, int32_t size) {
  // Both values stand for any remote host, which a port mapping request expresses as an empty
  // string.
  if (host == 0 || host == 0xFFFFFFFFu) {
    buffer[0] = '\0';
  } else {
    SdkStrNCopy(buffer, SocketInAddrToText(host), size);
  }
  return buffer;
}

// Both texts go into the XML as they are, without escaping, so the caller has to keep markup
// characters out of them.
struct Argument {
  const char* name;
  const char* value;
};

// Posts the SOAP request of `action` to the chosen service; false when there is none.
bool PostSoap(ProtoUpnpState* upnp, const char* action, const Argument* arguments, int count) {
  if (upnp->service >= upnp->serviceCount) return false;
  const UpnpService& service = upnp->services[upnp->service];
  if (service.controlUrl[0] == '\0') return false;
  SdkStrNCopy(upnp->action, action, sizeof upnp->action);
  int32_t used = SdkSnprintf(
      upnp->body, sizeof upnp->body,
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
      " <s:Body>\r\n"
      "  <u:%s xmlns:u=\"%s\">\r\n",
      action, service.type);
  // `used` turns to -1 at the first piece that does not fit and stays there, so a body cut short
  // is not posted.
  for (int i = 0; i < count && used >= 0; ++i) {
    const int32_t more = SdkSnprintf(upnp->body + used, static_cast<int32_t>(sizeof upnp->body) - used,
                                     "   <%s>%s</%s>\r\n", arguments[i].name, arguments[i].value,
                                     arguments[i].name);
    used = more < 0 ? -1 : used + more;
  }
  if (used >= 0) {
    const int32_t more = SdkSnprintf(upnp->body + used, static_cast<int32_t>(sizeof upnp->body) - used,
                                     "  </u:%s>\r\n </s:Body>\r\n</s:Envelope>\r\n\r\n", action);
    used = more < 0 ? -1 : used + more;
  }
  if (used < 0) return false;
  upnp->bodyLength = used;
  char headers[256];
  // The service type and action form the quoted SOAPAction value. These headers are set just
  // before the post, and the null call follows directly after it, whether or not the post was
  // placed.
  if (SdkSnprintf(headers, sizeof headers,
                  "User-Agent: Custom/1.0\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                  "SOAPAction: \"%s#%s\"\r\nCache-Control: no-cache\r\n",
                  service.type, action) < 0 ||
      ProtoHttpControl(upnp->http, FourCC("apnd"), 0, 0, headers) != 0) {
    return false;
  }
  upnp->inFlight = 1;
  upnp->lastError = 0;
  // Emptied so that the answer to an earlier request cannot be taken for this one's.
  upnp->response[0] = '\0';
  const int32_t placed = ProtoHttpPost(upnp->http, service.controlUrl, upnp->body, used, 0);
  ProtoHttpControl(upnp->http, FourCC("apnd"), 0, 0, nullptr);
  // A post that was only partly placed counts as failed; the rest of the body is not sent later.
  // Clearing the flag keeps the state from looking busy.
  if (placed != used) {
    upnp->inFlight = 0;
    return false;
  }
  return true;
}

// Remote host, external port and protocol identify a mapping and come first in the list, so a
// query or a delete passes just those 3 while an add passes all 8.
bool SendPortCommand(ProtoUpnpState* upnp, const char* action, bool add) {
  char host[16];
  // 12 bytes hold any int32_t: "-2147483648" is 11 characters and a zero.
  char external[12];
  char internal[12];
  char client[16];
  char lease[12];
  SdkSnprintf(external, sizeof external, "%d", upnp->externalPort);
  SdkSnprintf(internal, sizeof internal, "%d", upnp->internalPort);
  SdkStrNCopy(client, SocketInAddrToText(upnp->localAddress), sizeof client);
  SdkSnprintf(lease, sizeof lease, "%d", upnp->lease);
  const Argument arguments[] = {
      {"NewRemoteHost", HostText(upnp->remoteHost, host, sizeof host)},
      {"NewExternalPort", external},
      {"NewProtocol", "UDP"},
      {"NewInternalPort", internal},
      {"NewInternalClient", client},
      {"NewPortMappingDescription", "Tamber Tunnel"},
      {"NewLeaseDuration", lease},
      {"NewEnabled", upnp->enabled ? "1" : "0"},
  };
  return PostSoap(upnp, action, arguments, add ? 8 : 3);
}

int32_t StartGet(ProtoUpnpState* upnp, const char* action, const char* url, int32_t state) {
  // Refuses before touching the state, as when `desc` is issued before a discovery has filled in
  // the location.
  if (url[0] == '\0') return -1;
  SdkStrNCopy(upnp->action, action, sizeof upnp->action);
  upnp->inFlight = 1;
  upnp->lastError = 0;
  upnp->response[0] = '\0';
  if (ProtoHttpGet(upnp->http, url, 0) < 0) {
    upnp->inFlight = 0;
    return -1;
  }
  // Set once the request is under way, so a failed start leaves the state idle.
  upnp->command = state;
  return 0;
}

// Does not check whether another command runs: ProtoUpnpControl does that for its callers,
// ProtoUpnpUpdate steps a macro only when idle, and FinishSoap ends the old command first.
int32_t Issue(ProtoUpnpState* upnp, uint32_t selector, intptr_t value, const void* pointer) {
  if (selector == FourCC("disc")) {
    ClearDiscovery(upnp);
    upnp->status = 0;
    // Nothing is sent here; the flag makes the next Search send at once, whatever the interval.
    // The command then lasts until an answer is accepted or `abrt` stops it.
    upnp->searchPending = 1;
    upnp->command = kDiscover;
    return 0;
  }
  if (selector == FourCC("desc")) return StartGet(upnp, "Description", upnp->location, kDescription);
  if (selector == FourCC("sdsc")) {
    if (upnp->service >= upnp->serviceCount) return -1;
    return StartGet(upnp, "ServiceDesc", upnp->services[upnp->service].scpdUrl, kServiceDescription);
  }
  bool posted = false;
  int32_t state = kIdle;
  if (selector == FourCC("aprt") && upnp->mappingExists) {
    // The gateway already maps the port: delete first, then the macro adds again.
    if (upnp->macro != nullptr) upnp->repeatMacroEntry = 1;
    // The changed selector falls through to the `dprt` branch below. Once the delete has cleared
    // mappingExists, the repeated macro entry gets past this test and adds. Outside a macro
    // nothing repeats the entry, so just the delete is sent.
    selector = FourCC("dprt");
  }
  if (selector == FourCC("gadr")) {
    posted = PostSoap(upnp, "GetExternalIPAddress", nullptr, 0);
    state = kExternalAddress;
  } else if (selector == FourCC("gprt")) {
    posted = SendPortCommand(upnp, "GetSpecificPortMappingEntry", false);
    state = kMappingEntry;
  } else if (selector == FourCC("ggpt")) {
    char index[12];
    SdkSnprintf(index, sizeof index, "%d", static_cast<int32_t>(value));
    const Argument arguments[] = {{"NewPortMappingIndex", index}};
    posted = PostSoap(upnp, "GetGenericPortMappingEntry", arguments, 1);
    state = kMappingEntry;
  } else if (selector == FourCC("gvar")) {
    const char* name = static_cast<const char*>(pointer);
    // The name comes from the caller and goes into the XML unescaped, so one with markup
    // characters is refused.
    if (name == nullptr || std::strpbrk(name, "<>&\"") != nullptr || !CleanText(name)) return -1;
    const Argument arguments[] = {{"varName", name}};
    posted = PostSoap(upnp, "QueryStateVariable", arguments, 1);
    state = kQueryVariable;
  } else if (selector == FourCC("dprt")) {
    posted = SendPortCommand(upnp, "DeletePortMapping", false);
    state = kDeleteMapping;
  } else if (selector == FourCC("aprt")) {
    posted = SendPortCommand(upnp, "AddPortMapping", true);
    state = kAddMapping;
  } else {
    return -1;
  }
  if (!posted) return -1;  // no service to send to: the command fails at once
  upnp->command = state;
  return 0;
}

// Must list the same selectors that Issue handles: one left out here is refused by
// ProtoUpnpControl and skipped in a macro.
bool IsCommand(uint32_t selector) {
  static const uint32_t kCommands[] = {FourCC("disc"), FourCC("desc"), FourCC("sdsc"),
                                       FourCC("gadr"), FourCC("gprt"), FourCC("ggpt"),
                                       FourCC("gvar"), FourCC("dprt"), FourCC("aprt")};
  for (uint32_t command : kCommands) {
    if (command == selector) return true;
  }
  return false;
}

// Returns true when the selector was a setting. Settings are taken even while a request runs; its
// body is already built, so a new port or lease shows up from the next request on.
bool ApplySetting(ProtoUpnpState* upnp, uint32_t selector, intptr_t value) {
  if (selector == FourCC("abrt")) {
    upnp->command = kIdle;
    upnp->inFlight = 0;
    // The macro goes too, or the next update would step to its following entry and start a new
    // request.
    upnp->macro = nullptr;
    upnp->repeatMacroEntry = 0;
    ProtoHttpAbort(upnp->http);
  } else if (selector == FourCC("extp")) {
    upnp->externalPort = static_cast<int32_t>(value);
  } else if (selector == FourCC("host")) {
    upnp->remoteHost = static_cast<uint32_t>(value);
  } else if (selector == FourCC("intp")) {
    upnp->internalPort = static_cast<int32_t>(value);
  } else if (selector == FourCC("ldur")) {
    upnp->lease = static_cast<int32_t>(value);
  } else if (selector == FourCC("port")) {
    upnp->externalPort = upnp->internalPort = static_cast<int32_t>(value);
  } else if (selector == FourCC("spam")) {
    upnp->debug = static_cast<uint8_t>(value);
    ProtoHttpControl(upnp->http, FourCC("spam"), static_cast<int32_t>(value), 0, nullptr);
  } else {
    return false;
  }
  return true;
}

void RunMacroEntry(ProtoUpnpState* upnp) {
  const UpnpMacroEntry* entry = upnp->macro;
  // The end marker clears the macro, so the pointer is not moved past the table.
  if (entry->selector == 0) {
    upnp->macro = nullptr;
    return;
  }
  // The result of Issue is dropped on purpose of the flow: a command that cannot start leaves the
  // state idle, and the next update goes on to the following entry.
  if (!ApplySetting(upnp, entry->selector, entry->value) && IsCommand(entry->selector)) {
    Issue(upnp, entry->selector, entry->value, reinterpret_cast<const void*>(entry->value2));
  }
}

void Search(ProtoUpnpState* upnp) {
  const uint32_t now = GetSdkTick();
  // One search per interval at most; after a pause the next goes out at once, alone.
  if (upnp->searchPending || TicksSince(now, upnp->lastSearch) >= kUpnpSearchInterval) {
    ProtoUdpSendto(upnp->udp, kSearch, sizeof kSearch, &upnp->searchDestination);
    upnp->lastSearch = now;
    upnp->searchPending = 0;
  }
  ProtoUdpUpdate(upnp->udp);
  sockaddr_in source{};
  const int32_t got = ProtoUdpRecv(upnp->udp, upnp->response, kSsdpPacketSize, &source);
  // Covers both an empty ring and a failed read. One answer at most is handled per update; others
  // wait in the ring.
  if (got <= 0) return;
  upnp->response[got] = '\0';
  // Set for any datagram that arrives, even one the parser refuses, so it says less than
  // `discovered`.
  upnp->status |= kUpnpAnswered;
  // A refused answer leaves the command at kDiscover, so the search goes on and another device can
  // still answer.
  if (ProtoUpnpParseSearchAnswer(upnp, upnp->response, ntohl(source.sin_addr.s_addr)) == 0) {
    upnp->discovered = 1;
    upnp->command = kIdle;
  }
}

// 1 when the response is complete, -1 when it failed, 0 while it runs.
int32_t Receive(ProtoUpnpState* upnp) {
  ProtoHttpUpdate(upnp->http);
  const int32_t got = ProtoHttpRecvAll(upnp->http, upnp->response, sizeof upnp->response);
  const int32_t done = ProtoHttpStatus(upnp->http, FourCC("done"), nullptr, 0);
  // A count of 0 is ambiguous: together with `done` it is a complete response with an empty body,
  // without it the response is still on its way.
  if (got > 0 || (got == 0 && done == 1)) return 1;
  if (got < 0 || done < 0) {
    // Drops whatever part had arrived, so it is not parsed or shown as an answer.
    upnp->response[0] = '\0';
    return -1;
  }
  return 0;
}

void ReadFault(ProtoUpnpState* upnp) {
  const char* fault = XmlFind(upnp->response, "%*:Envelope.%*:Body.%*:Fault.detail.UPnPError");
  // Stays -1 when the fault carries no error code, which leads FinishSoap to its general error
  // branches.
  upnp->lastError = XmlContentGetInteger(XmlFind(fault, ".errorCode"), -1);
}

void FinishSoap(ProtoUpnpState* upnp, int32_t result) {
  const int32_t code = ProtoHttpStatus(upnp->http, FourCC("code"), nullptr, 0);
  const bool ok = result > 0 && code == 200;
  // SOAP reports a refused action as HTTP 500 with a fault in the body, so this status has an
  // error code worth reading; other failures become -1.
  if (result > 0 && code == 500) {
    ReadFault(upnp);
  } else if (!ok) {
    upnp->lastError = -1;
  }
  const int32_t command = upnp->command;
  // Comes before any follow-up: Issue sets `command` for the new request, and ending afterwards
  // would wipe it. The error left by this answer is copied next, because a new post resets it to
  // 0.
  End(upnp);
  const int32_t error = upnp->lastError;
  if (command == kExternalAddress) {
    const char* answer =
        XmlFind(upnp->response, "%*:Envelope.%*:Body.%*:GetExternalIPAddressResponse");
    const uint32_t address =
        ok ? XmlContentGetAddress(XmlFind(answer, ".NewExternalIPAddress"), 0) : 0;
    if (address != 0) {
      upnp->externalAddress = address;
      // The service that answered stays selected, so the port commands that follow go to the same
      // one.
      upnp->status |= kUpnpExternalKnown;
    } else if (upnp->service + 1 < upnp->serviceCount) {
      // Without a usable address the next service is asked. With 3 services the index goes 0, 1, 2
      // and then stays at 2, so the chain ends.
      ++upnp->service;
      Issue(upnp, FourCC("gadr"), 0, nullptr);
    }
  } else if (command == kMappingEntry) {
    if (ok) {
      const char* entry =
          XmlFind(upnp->response, "%*:Envelope.%*:Body.%*:GetSpecificPortMappingEntryResponse");
      if (entry != nullptr) {
        upnp->mappedClient = XmlContentGetAddress(XmlFind(entry, ".NewInternalClient"), 0);
        upnp->mappedPort = XmlContentGetInteger(XmlFind(entry, ".NewInternalPort"), 0);
        upnp->mappedEnabled = XmlContentGetInteger(XmlFind(entry, ".NewEnabled"), 0);
        XmlContentGetString(XmlFind(entry, ".NewPortMappingDescription"),
                            upnp->mappedDescription, sizeof upnp->mappedDescription, "");
      }
      upnp->mappingExists = 1;
    } else if (error == 714 || error == 501) {
      // 714 means that no such mapping exists. Errors other than these two say nothing certain, so
      // the earlier finding stands.
      upnp->mappingExists = 0;
    }
  } else if (command == kDeleteMapping) {
    if (ok) {
      upnp->status |= kUpnpMapped;
      upnp->mappingExists = 0;
    } else if (error == 714 || upnp->macro != nullptr) {
      // Within a macro any failed delete lets the add run once: a gateway that refuses to
      // delete another host's mapping would otherwise be asked for ever.
      upnp->mappingExists = 0;
    }
  } else if (command == kAddMapping) {
    // A refused add is retried with fewer demands. Each retry first zeroes a lease or remote host
    // that was not zero, so there are at most two unless the owner sets them again. Error 716
    // refuses a wildcard external port, which neither change would cure, so it ends there.
    if (ok) {
      upnp->status |= kUpnpMapped;
    } else if (error == 716) {
    } else if (error == 725) {
      // 725 means the gateway takes permanent mappings only, which a lease of 0 asks for. The 0 is
      // kept for later adds as well.
      if (upnp->lease != 0) {
        upnp->lease = 0;
        Issue(upnp, FourCC("aprt"), 0, nullptr);
      }
    } else if (error == 726) {
      // 726 means the gateway accepts no particular remote host; 0 is sent as an empty one.
      if (upnp->remoteHost != 0) {
        upnp->remoteHost = 0;
        Issue(upnp, FourCC("aprt"), 0, nullptr);
      }
    } else if (upnp->lease != 0) {
      // For other errors the lease goes first. With the defaults, an add with 14400 is repeated
      // with 0 and then given up, because the remote host 0xFFFFFFFF is already sent as empty.
      upnp->lease = 0;
      Issue(upnp, FourCC("aprt"), 0, nullptr);
    } else if (upnp->remoteHost != 0 && upnp->remoteHost != 0xFFFFFFFFu) {
      upnp->remoteHost = 0;
      Issue(upnp, FourCC("aprt"), 0, nullptr);
    }
  }
}

}  // namespace

// Returns 0 when the answer is accepted. `answer` must end in a zero and `source` is in host byte
// order. The state is written after all checks have passed, so a refused answer changes nothing in
// it.
int32_t ProtoUpnpParseSearchAnswer(ProtoUpnpState* upnp, const char* answer, uint32_t source) {
  if (std::strncmp(answer, "HTTP", 4) != 0 ||
      SdkStrIStr(answer, "urn:schemas-upnp-org:device:wanconnectiondevice") == nullptr) {
    return -1;
  }
  // The leading line break ties the match to the start of a header line; it and "Location:" make
  // the 10 characters skipped below.
  const char* header = SdkStrIStr(answer, "\nLocation:");
  if (header == nullptr) return -1;
  const char* p = header + 10;
  while (*p == ' ' || *p == '\t') ++p;
  const char* end = p;
  while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
  const size_t length = static_cast<size_t>(end - p);
  if (length == 0 || length >= sizeof upnp->location) return -1;
  char location[sizeof upnp->location];
  std::memcpy(location, p, length);
  location[length] = '\0';
  // Only the gateway that answered is asked: the location must name it by its address.
  const int32_t prefix = GatewayPrefix(location, source);
  // The prefix must leave room for its zero in the base URL, which is stored without the path so
  // that relative service URLs can be joined to it.
  if (prefix < 0 || prefix >= static_cast<int32_t>(sizeof upnp->baseUrl) || !CleanText(location)) {
    return -1;
  }
  std::memcpy(upnp->location, location, length + 1);
  std::memcpy(upnp->baseUrl, location, static_cast<size_t>(prefix));
  upnp->baseUrl[prefix] = '\0';
  upnp->gateway = source;
  return 0;
}

int32_t ProtoUpnpParseDescription(ProtoUpnpState* upnp) {
  // Cleared before anything is read, so after a failed parse there is no service left to post to.
  upnp->serviceCount = 0;
  upnp->service = 0;
  upnp->udn[0] = upnp->deviceName[0] = '\0';
  const char* text = upnp->response;
  char base[sizeof upnp->baseUrl];
  // The base URL in the description is optional; without it the one from the search answer stays.
  // One that names another host fails the whole description.
  if (UpnpReadText(text, "root.URLBase", base, sizeof base) && base[0] != '\0') {
    const int32_t prefix = GatewayPrefix(base, upnp->gateway);
    if (prefix < 0 || !CleanText(base)) return -1;
    base[prefix] = '\0';  // scheme, host and port
    SdkStrNCopy(upnp->baseUrl, base, sizeof upnp->baseUrl);
  }
  const char* device = FindWanDevice(XmlFind(text, "root.device"), 0);
  if (device == nullptr) return -1;
  // The identifier is optional: a missing or unclean one is left empty and the services are still
  // read.
  if (!UpnpReadText(device, ".UDN", upnp->udn, sizeof upnp->udn) || !CleanText(upnp->udn)) {
    upnp->udn[0] = '\0';
  }
  char maker[80] = "";
  char model[80] = "";
  char number[80] = "";
  UpnpReadText(device, ".manufacturer", maker, sizeof maker);
  UpnpReadText(device, ".modelName", model, sizeof model);
  UpnpReadText(device, ".modelNumber", number, sizeof number);
  SdkSnprintf(upnp->deviceName, sizeof upnp->deviceName, "%s %s %s", maker, model, number);
  for (const char* service = XmlFind(device, ".serviceList.service"); service != nullptr;
       service = XmlNext(service)) {
    if (upnp->serviceCount >= kUpnpMaxServices) break;
    // The slot is filled in place but counted at the end of the loop, so a service that is skipped
    // gives its slot to the next one and has to be wiped.
    UpnpService& slot = upnp->services[upnp->serviceCount];
    char control[128];
    char scpd[128] = "";
    // Keeps connection services, such as WANIPConnection, whose control URL lies on the gateway.
    // The type must also be clean because PostSoap puts it into a header.
    if (!UpnpReadText(service, ".serviceType", slot.type, sizeof slot.type) ||
        SdkStrIStr(slot.type, "connection") == nullptr || !CleanText(slot.type) ||
        !UpnpReadText(service, ".controlURL", control, sizeof control) ||
        !GatewayUrl(upnp, control, slot.controlUrl, sizeof slot.controlUrl)) {
      std::memset(&slot, 0, sizeof slot);
      continue;
    }
    if (!UpnpReadText(service, ".SCPDURL", scpd, sizeof scpd) ||
        !GatewayUrl(upnp, scpd, slot.scpdUrl, sizeof slot.scpdUrl)) {
      // The service remains usable without this URL; StartGet then refuses `sdsc` for it.
      slot.scpdUrl[0] = '\0';
    }
    ++upnp->serviceCount;
  }
  return upnp->serviceCount > 0 ? 0 : -1;
}

ProtoUpnpState* ProtoUpnpCreate() {
  // Later callers share the first one's instance with its settings and any command in progress,
  // and each must call ProtoUpnpDestroy once.
  if (gUpnp != nullptr) {
    ++gUpnp->users;
    return gUpnp;
  }
  const uint32_t group = SdkMemGroupCurrent();
  void* block = P2PNet_MemAlloc(sizeof(ProtoUpnpState), kProtoUpnpTag, group);
  if (block == nullptr) return nullptr;
  // No constructor runs, so the fields start as zero bytes; kIdle is 0, which makes the new state
  // idle.
  std::memset(block, 0, sizeof(ProtoUpnpState));
  ProtoUpnpState* upnp = static_cast<ProtoUpnpState*>(block);
  upnp->memGroup = group;
  // Of the 4 slots 3 can hold search answers, since the ring keeps one free.
  upnp->udp = ProtoUdpCreate(kSsdpPacketSize, 4);
  if (upnp->udp == nullptr) {
    P2PNet_MemFree(block, kProtoUpnpTag, group);
    return nullptr;
  }
  ProtoUdpBind(upnp->udp, 0);
  upnp->http = ProtoHttpCreate(1024);
  if (upnp->http == nullptr) {
    ProtoUdpDestroy(upnp->udp);
    P2PNet_MemFree(block, kProtoUpnpTag, group);
    return nullptr;
  }
  ProtoHttpControl(upnp->http, FourCC("keep"), 1, 0, nullptr);
  ProtoHttpControl(upnp->http, FourCC("spam"), 0, 0, nullptr);
  // Before the network start the status answers -1, which is no address to map to.
  upnp->localAddress = NetConnStatus(FourCC("open"), nullptr, 0) > 0
                           ? static_cast<uint32_t>(NetConnStatus(FourCC("addr"), nullptr, 0))
                           : SocketGetLocalAddr();
  upnp->searchDestination.sin_family = AF_INET;
  upnp->searchDestination.sin_addr.s_addr = htonl(0xEFFFFFFAu);  // 239.255.255.250
  upnp->searchDestination.sin_port = htons(1900);
  upnp->remoteHost = 0xFFFFFFFFu;
  upnp->externalPort = upnp->internalPort = kUpnpDefaultPort;
  // In seconds, 4 hours.
  upnp->lease = 14400;
  upnp->enabled = 1;
  upnp->users = 1;
  // Published last, so a create that failed on the way leaves no instance behind.
  gUpnp = upnp;
  return upnp;
}

void ProtoUpnpDestroy(ProtoUpnpState* upnp) {
  // Earlier users just lower the count; the last one frees the HTTP client, the UDP endpoint and
  // the block.
  if (upnp == nullptr || --upnp->users > 0) return;
  ProtoHttpDestroy(upnp->http);
  ProtoUdpDestroy(upnp->udp);
  if (gUpnp == upnp) gUpnp = nullptr;
  P2PNet_MemFree(upnp, kProtoUpnpTag, upnp->memGroup);
}

// Does not count a user, so the pointer holds only while someone who called ProtoUpnpCreate has
// not yet destroyed it; null when there is no instance.
ProtoUpnpState* ProtoUpnpGetRef() { return gUpnp; }

int32_t ProtoUpnpControl(ProtoUpnpState* upnp, uint32_t selector, intptr_t value, intptr_t value2,
                         const void* pointer) {
  (void)value2;
  // Settings come before the busy test, which is what lets `abrt` stop a running command.
  if (ApplySetting(upnp, selector, value)) return 0;
  const bool busy = upnp->command != kIdle || upnp->inFlight;
  if (selector == FourCC("macr")) {
    if (busy) return -1;
    if (static_cast<uint32_t>(value) == FourCC("addp")) {
      upnp->macro = kMacroAddPort;
      upnp->repeatMacroEntry = 0;
    } else if (static_cast<uint32_t>(value) == FourCC("test")) {
      upnp->macro = kMacroTest;
      upnp->repeatMacroEntry = 0;
    } else if (pointer != nullptr) {
      // The table is used in place, not copied: it must outlive the run and end with a zero
      // selector.
      upnp->macro = static_cast<const UpnpMacroEntry*>(pointer);
      upnp->repeatMacroEntry = 0;
    } else {
      return -1;
    }
    // The first entry runs right here and the rest follow from ProtoUpnpUpdate. The 0 returned
    // says the macro was taken, not that this entry could start.
    RunMacroEntry(upnp);
    return 0;
  }
  if (!IsCommand(selector)) return -1;
  if (busy) return -1;
  return Issue(upnp, selector, value, pointer);
}

int32_t ProtoUpnpStatus(ProtoUpnpState* upnp, uint32_t selector, void* buffer, int32_t size) {
  auto copy = [&](const char* text) {
    if (buffer == nullptr || size < 1) return -1;
    SdkStrNCopy(static_cast<char*>(buffer), text, size);
    return 0;
  };
  if (selector == FourCC("body")) return copy(upnp->response);
  if (selector == FourCC("disc")) return upnp->discovered;
  if (selector == FourCC("dnam")) return copy(upnp->deviceName);
  if (selector == FourCC("durn")) return copy(upnp->udn);
  // Looks at the current command alone and so can read 1 between two macro entries; a macro has
  // ended when `macr` gives 0.
  if (selector == FourCC("idle")) return upnp->command == kIdle ? 1 : 0;
  if (selector == FourCC("macr")) {
    if (buffer != nullptr && size > 0) copy(upnp->action);
    return upnp->macro != nullptr ? static_cast<int32_t>(upnp->macro->selector) : 0;
  }
  if (selector == FourCC("rbdy")) return copy(upnp->body);
  if (selector == FourCC("stat")) return static_cast<int32_t>(upnp->status);
  // Selectors not handled above are passed on to the HTTP client.
  return ProtoHttpStatus(upnp->http, selector, buffer, size);
}

// Has to be called repeatedly. A call moves a macro by one entry at most and then works on the
// current command, which may be the one that entry just started.
void ProtoUpnpUpdate(ProtoUpnpState* upnp) {
  if (upnp->command == kIdle && !upnp->inFlight && upnp->macro != nullptr) {
    if (upnp->repeatMacroEntry) {
      // Runs the same entry again instead of stepping. An `aprt` on a mapped port first sends the
      // delete; this second run then sends the add.
      upnp->repeatMacroEntry = 0;
    } else {
      ++upnp->macro;
    }
    RunMacroEntry(upnp);
  }
  if (upnp->command == kDiscover) {
    Search(upnp);
  } else if (upnp->command == kDescription) {
    const int32_t result = Receive(upnp);
    if (result != 0) {
      // A description that cannot be used still ends the command, just without the flag; SOAP
      // commands after it fail at once for lack of a service.
      if (result > 0 && ProtoUpnpParseDescription(upnp) == 0) upnp->status |= kUpnpDescribed;
      End(upnp);
    }
  } else if (upnp->command == kServiceDescription || upnp->command == kQueryVariable) {
    // Success and failure end alike; the answer, or an empty text after a failure, stays readable
    // through `body`.
    if (Receive(upnp) != 0) End(upnp);
  } else if (upnp->command >= kExternalAddress && upnp->command <= kAddMapping) {
    const int32_t result = Receive(upnp);
    if (result != 0) FinishSoap(upnp, result);
  }
}
