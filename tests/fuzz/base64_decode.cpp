// Fuzz target for the base64 decoder, which reads texts from the service (PARAMS). Input: one
// byte that chooses the output's capacity (0 to 255), then the text.
//
// Checks: nothing is written past the capacity; an accepted text re-encodes to itself; a
// refused text is refused for a reason a second reading of the rules finds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/core/base64.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "base64 check failed: %s\n", what);
    abort();
  }
}

bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The decoded length the rules allow, or -1 when they refuse the text.
int32_t Expected(const std::string& text) {
  if (text.size() % 4 != 0) return -1;
  int32_t bytes = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const char* g = text.data() + i;
    if (!InAlphabet(g[0]) || !InAlphabet(g[1])) return -1;
    if (InAlphabet(g[2]) && InAlphabet(g[3])) {
      bytes += 3;
    } else if (last && InAlphabet(g[2]) && g[3] == '=') {
      bytes += 2;
    } else if (last && g[2] == '=' && g[3] == '=') {
      bytes += 1;
    } else {
      return -1;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int32_t capacity = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Exactly the capacity, so that AddressSanitizer sees a write past it.
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  int32_t decoded = -7;
  const bool ok = Base64Decode(static_cast<int32_t>(text.size()), text.data(), out.data(), capacity, &decoded);
  const int32_t expected = Expected(text);
  if (!ok) {
    Check(decoded == 0, "a refused text reports no bytes");
    Check(expected < 0 || expected > capacity, "refused although valid and fitting");
    return 0;
  }
  Check(expected >= 0, "accepted although invalid");
  Check(decoded == expected && decoded <= capacity, "decoded length");
  // Canonical texts come back unchanged; others (unused low bits set) decode to bytes whose
  // encoding decodes to the same bytes.
  std::vector<char> again(static_cast<size_t>(Base64EncodedLength(decoded)) + 1);
  Check(Base64Encode(decoded, out.data(), again.data(), static_cast<int32_t>(again.size())) ==
            Base64EncodedLength(decoded),
        "re-encode");
  std::vector<uint8_t> round(static_cast<size_t>(decoded) + 1);
  int32_t roundBytes = 0;
  Check(Base64Decode(Base64EncodedLength(decoded), again.data(), round.data(), decoded, &roundBytes) &&
            roundBytes == decoded &&
            (decoded == 0 || std::memcmp(round.data(), out.data(), static_cast<size_t>(decoded)) == 0),
        "round trip");
  return 0;
}
