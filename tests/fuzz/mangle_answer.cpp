// Fuzz target for the demangler client's answer reader: the status, the peer fields and the
// probe groups read from an answer text as the HTTP client leaves it (terminated, at most
// 1023 characters). Every value read stays within its field; every group taken as valid
// holds what a probe needs; the walk over the groups moves forward and ends.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/services/proto_mangle.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "demangler answer check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= kProtoMangleAnswerSize) size = kProtoMangleAnswerSize - 1;
  // A copy of exactly the text's size, so that AddressSanitizer sees a read past it.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const char* begin = text.data();
  const char* end = begin + std::strlen(begin);

  const int32_t kind = ProtoMangleReadStatus(begin);
  Check(kind >= kMangleAnswerUnknown && kind <= kMangleAnswerFailure, "status kind");
  for (const char* key : {"peerIP", "peerPort", "status"}) {
    char value[kProtoMangleValueSize + 8];
    std::memset(value, 'Z', sizeof value);
    if (ProtoMangleFindValue(begin, static_cast<int32_t>(end - begin), key, value, kProtoMangleValueSize)) {
      Check(std::memchr(value, '\0', kProtoMangleValueSize) != nullptr, "value terminated in its field");
      Check(value[kProtoMangleValueSize] == 'Z', "nothing written past the field");
      Check(std::strchr(value, '\n') == nullptr && std::strchr(value, '\r') == nullptr, "value ends at its line");
    }
  }

  const char* group = begin;
  int groups = 0;
  while (group != nullptr) {
    Check(group >= begin && group <= end, "group inside the text");
    ProtoMangleProbeGroup parsed;
    const char* next = nullptr;
    const int32_t valid = ProtoMangleReadGroup(group, &parsed, &next);
    Check(valid == 0 || valid == 1, "group result");
    if (valid == 0) break;
    Check(parsed.targetAddress != 0 && parsed.targetPort > 0, "target");
    Check(parsed.sendCount >= 2 && parsed.sendCount <= 31, "send count");
    Check(parsed.tag[0] != '\0' && std::memchr(parsed.tag, '\0', sizeof parsed.tag) != nullptr, "tag");
    if (next != nullptr) Check(next > group && next < end, "the next group lies further on");
    group = next;
    Check(++groups <= kProtoMangleAnswerSize, "the walk ends");
  }
  return 0;
}
