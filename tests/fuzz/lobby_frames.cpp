// Fuzz target for the lobby transport's frame assembly: a received byte stream as a peer
// might send it, cut into pieces, with the frame crypt off or on.
//
// Input: one options byte, then the stream. Options: bit 0 turns the crypt on; bit 1 (with
// the crypt) treats the stream as clear frames that are signed and encrypted before they
// arrive, so that the checks behind the tag are reached; bits 2-4 choose the piece size;
// bits 5-7 the buffer size.
// Promises: a frame handed out fits the buffer with its terminator, Peek and Recv agree and
// Recv consumes; a refused stream hands out nothing more.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_transport.h"
#include "online/ssl/proto_ssl_frame_crypt.h"
#include "online/core/online_hooks.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "lobby frame check failed: %s\n", what);
    abort();
  }
}

const uint8_t kKeyPair[32] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba,
                              0xcb, 0xdc, 0xed, 0xfe, 0x0f, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56,
                              0x67, 0x78, 0x89, 0x9a, 0xab, 0xbc, 0xcd, 0xde, 0xef, 0xf0};

bool InstallHooks() {
  MemoryManager_Startup();
  static OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  return true;
}

// Signs and encrypts clear frames as the far end would; a frame's length field is trusted
// only as far as the stream goes, and the tag is added behind what it claims.
std::vector<uint8_t> Seal(const uint8_t* data, size_t size) {
  uint8_t swapped[32];
  std::memcpy(swapped, kKeyPair + 16, 16);
  std::memcpy(swapped + 16, kKeyPair, 16);
  FrameCrypt far{};
  FrameCryptInit(&far, swapped);
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at + 12 <= size) {
    uint32_t length = uint32_t{data[at + 8]} << 24 | uint32_t{data[at + 9]} << 16 |
                      uint32_t{data[at + 10]} << 8 | data[at + 11];
    size_t clear = length < 12 ? 12 : length;
    if (clear > size - at) clear = size - at;
    std::vector<uint8_t> frame(data + at, data + at + clear);
    const uint32_t wire = static_cast<uint32_t>(clear + 8);
    // The length field keeps what the input said, plus the tag, so bad lengths stay bad.
    const uint32_t field = length + 8;
    frame[8] = static_cast<uint8_t>(field >> 24);
    frame[9] = static_cast<uint8_t>(field >> 16);
    frame[10] = static_cast<uint8_t>(field >> 8);
    frame[11] = static_cast<uint8_t>(field);
    frame.resize(wire);
    FrameCryptSign(&far, frame.data(), static_cast<int32_t>(wire));
    FrameCryptEncrypt(&far, frame.data(), static_cast<int32_t>(wire));
    out.insert(out.end(), frame.begin(), frame.end());
    at += clear;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = InstallHooks();
  (void)installed;
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const bool crypt = (options & 1) != 0;
  const bool seal = crypt && (options & 2) != 0;
  static const int32_t kPieces[] = {1, 2, 3, 7, 12, 13, 64, 1 << 20};
  // 13 cannot hold the 64-byte "?tic" frame and must be refused; 64 is the least accepted.
  static const int32_t kBuffers[] = {13, 64, 65, 256, 1024, 8192, 32769, 40000};
  const int32_t piece = kPieces[(options >> 2) & 7];
  const int32_t bufferSize = kBuffers[(options >> 5) & 7];

  std::vector<uint8_t> stream = seal ? Seal(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  LobbyTransport* t = LobbyTransportCreate(bufferSize);
  if (bufferSize < kLobbyTicketFrameSize) {
    Check(t == nullptr, "a buffer that cannot hold the ticket frame is refused");
    return 0;
  }
  Check(t != nullptr, "a transport is made");
  if (crypt) FrameCryptInit(&t->crypt, kKeyPair);

  size_t at = 0;
  std::vector<char> buffer(static_cast<size_t>(bufferSize) + 1);
  while (at < stream.size()) {
    const int32_t count = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), stream.size() - at));
    const int32_t taken = LobbyTransportFeed(t, stream.data() + at, count);
    if (taken < 0) {
      uint32_t command = 0;
      Check(LobbyTransportPeek(t, &command, nullptr, nullptr) == -1, "nothing handed out after a refusal");
      break;
    }
    Check(taken <= count, "no more taken than given");
    at += static_cast<size_t>(taken);
    uint32_t command = 0;
    uint32_t status = 0;
    const char* payload = nullptr;
    const int32_t length = LobbyTransportPeek(t, &command, &status, &payload);
    if (length < 0) {
      Check(taken == count, "an incomplete frame takes all it is given");
      continue;
    }
    Check(length + kLobbyFrameHeaderSize + 1 <= bufferSize, "the frame fits its buffer");
    Check(payload[length] == '\0', "the payload is terminated");
    uint32_t command2 = 0;
    uint32_t status2 = 0;
    const int32_t size2 = static_cast<int32_t>(buffer.size());
    Check(LobbyTransportRecv(t, &command2, &status2, buffer.data(), size2) == length, "Recv agrees");
    Check(command2 == command && status2 == status, "same header");
    Check(std::memchr(buffer.data(), 0, static_cast<size_t>(length) + 1) != nullptr, "copy terminated");
    Check(LobbyTransportStatus(t, FourCC("ibuf")) == 0, "consumed");
  }
  LobbyTransportDestroy(t);
  return 0;
}
