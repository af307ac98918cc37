// Fuzz target for the port mapping's parsers: the SSDP search answer and the device
// description, as any host on the network might send them. Whatever they keep names the
// gateway that answered, fits its field and holds no byte that could split a header line.
//
// Input: one byte choosing the parser (even: search answer, odd: description), then the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "online/services/proto_upnp.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "upnp parser check failed: %s\n", what);
    abort();
  }
}

template <size_t N>
void CheckField(const char (&field)[N], const char* what) {
  Check(std::memchr(field, '\0', N) != nullptr, what);
  for (const char* p = field; *p != '\0'; ++p) {
    Check(static_cast<unsigned char>(*p) >= ' ' && *p != '"' && *p != 0x7F, what);
  }
}

constexpr uint32_t kGateway = 0x7F000001u;
constexpr char kBase[] = "http://127.0.0.1:5000";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto upnp = std::make_unique<ProtoUpnpState>();
  std::memset(upnp.get(), 0, sizeof(ProtoUpnpState));
  const size_t length = size - 1 < sizeof upnp->response - 1 ? size - 1 : sizeof upnp->response - 1;
  if (data[0] % 2 == 0) {
    char answer[1025];
    const size_t taken = length < sizeof answer - 1 ? length : sizeof answer - 1;
    std::memcpy(answer, data + 1, taken);
    answer[taken] = '\0';
    if (ProtoUpnpParseSearchAnswer(upnp.get(), answer, kGateway) == 0) {
      CheckField(upnp->location, "location");
      CheckField(upnp->baseUrl, "base URL");
      Check(std::strncmp(upnp->location, "http://127.0.0.1", 16) == 0 ||
                std::strncmp(upnp->location, "HTTP://127.0.0.1", 16) == 0,
            "the location names the gateway");
    }
    return 0;
  }
  upnp->gateway = kGateway;
  std::memcpy(upnp->baseUrl, kBase, sizeof kBase);
  std::memcpy(upnp->response, data + 1, length);
  upnp->response[length] = '\0';
  const int32_t result = ProtoUpnpParseDescription(upnp.get());
  Check(upnp->serviceCount >= 0 && upnp->serviceCount <= kUpnpMaxServices, "service count");
  Check((result == 0) == (upnp->serviceCount > 0), "result and services agree");
  CheckField(upnp->udn, "UDN");
  Check(std::memchr(upnp->deviceName, '\0', sizeof upnp->deviceName) != nullptr, "device name");
  for (int i = 0; i < upnp->serviceCount; ++i) {
    CheckField(upnp->services[i].type, "service type");
    CheckField(upnp->services[i].controlUrl, "control URL");
    CheckField(upnp->services[i].scpdUrl, "SCPD URL");
    Check(strncasecmp(upnp->services[i].controlUrl, "http://127.0.0.1", 16) == 0,
          "the control URL names the gateway");
  }
  return 0;
}
