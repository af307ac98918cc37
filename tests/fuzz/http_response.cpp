// Fuzz target for the HTTP client's response reading: the bytes a server (any server a URL
// names) sends back, handed over in pieces as a socket would give them. Whatever the client
// hands out as the body is the server's own bytes after the header, never more than the
// length the header gave, and a closed connection always settles the request.
//
// Input: byte 0 is the piece size (0: all at once), byte 1 the flags (bit 0 HEAD, bit 1 any
// first line, bits 2-7 the most taken per ProtoHttpRecv), then the response.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "online/services/proto_http.h"
#include "server/online/online_pool_hooks.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "http response check failed: %s\n", what);
    abort();
  }
}

bool InstallHooks() {
  MemoryManager_Startup();
  static OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  return true;
}

struct Stream {
  const uint8_t* data;
  size_t size;
  size_t offset;
  size_t piece;
  bool idle;  // every other read finds nothing yet, as from a slow peer
};

int32_t FromStream(void* context, char* buffer, int32_t size) {
  Stream* stream = static_cast<Stream*>(context);
  Check(size > 0, "a read asks for at least one byte");
  if (stream->offset == stream->size) return -1;
  stream->idle = !stream->idle;
  if (stream->idle) return 0;
  size_t count = stream->size - stream->offset;
  if (stream->piece != 0 && count > stream->piece) count = stream->piece;
  if (count > static_cast<size_t>(size)) count = static_cast<size_t>(size);
  std::memcpy(buffer, stream->data + stream->offset, count);
  stream->offset += count;
  return static_cast<int32_t>(count);
}

// A second, plain reading of a chunked body: the data of every whole, well-formed chunk;
// `ended` tells whether the zero chunk was reached.
std::vector<char> Dechunk(const uint8_t* data, size_t size, bool* ended) {
  *ended = false;
  std::vector<char> out;
  size_t at = 0;
  for (;;) {
    size_t p = at;
    int64_t length = 0;
    int digits = 0;
    for (; p < size && std::isxdigit(data[p]); ++p, ++digits) {
      const int value = std::isdigit(data[p]) ? data[p] - '0' : (std::tolower(data[p]) - 'a' + 10);
      length = length * 16 + value;
      if (length > 0x7FFFFFFF) return out;
    }
    if (digits == 0) return out;
    while (p < size && (data[p] == ' ' || data[p] == '\t')) ++p;
    const void* lineEnd = memmem(data + p, size - p, "\r\n", 2);
    if (lineEnd == nullptr) return out;
    if (data[p] != '\r' && data[p] != ';') return out;
    p = static_cast<size_t>(static_cast<const uint8_t*>(lineEnd) - data) + 2;
    if (length == 0) {
      *ended = true;
      return out;
    }
    const size_t chunk = static_cast<size_t>(length);
    if (chunk > size - p) {
      out.insert(out.end(), data + p, data + size);  // the start of a chunk cut by the close
      return out;
    }
    out.insert(out.end(), data + p, data + p + chunk);
    at = p + chunk;
    if (size - at < 2 || data[at] != '\r' || data[at + 1] != '\n') return out;
    at += 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = InstallHooks();
  (void)installed;
  if (size < 2) return 0;
  ProtoHttpRef* ref = ProtoHttpCreate(kHttpMinBuffer);
  Check(ref != nullptr, "created");
  ProtoHttpControl(ref, FourCC("time"), 0x3FFFFFFF, 0, nullptr);  // the clock plays no part
  if (data[1] & 2) ProtoHttpControl(ref, FourCC("hver"), 0, 0, nullptr);
  const bool head = (data[1] & 1) != 0;
  const int32_t most = (data[1] >> 2) + 1;
  Stream stream{data + 2, size - 2, 0, data[0], false};
  ProtoHttpReadResponse(ref, FromStream, &stream, head);

  std::vector<char> body(stream.size + 1);
  size_t total = 0;
  bool settled = false;
  bool ended = false;  // the client said the body is complete
  // Each round either reads the source or hands out bytes; a few rounds more let it settle.
  const size_t rounds = 4 * stream.size + 64;
  for (size_t round = 0; round < rounds && !settled; ++round) {
    ProtoHttpUpdate(ref);
    const int32_t done = ProtoHttpStatus(ref, FourCC("done"), nullptr, 0);
    if (done < 0 || (done > 0 && head)) {
      settled = true;
      break;
    }
    int32_t room = static_cast<int32_t>(body.size() - total);
    if (room > most) room = most;
    if (room < 1) room = 1;
    char spill[64];
    char* into = total + static_cast<size_t>(room) <= body.size() ? body.data() + total : spill;
    const int32_t got = ProtoHttpRecv(ref, into, 1, room);
    if (got > 0) {
      Check(into != spill, "no more body than the response held");
      total += static_cast<size_t>(got);
    } else if (got == -1 || got == -2) {
      settled = true;
      ended = got == -1;
    }
  }
  Check(settled, "a closed connection settles the request");

  // Read from the client itself: its status calls answer -1 once it failed, and what it did
  // before failing must hold too.
  const int32_t headerLength = ref->headerLength;
  if (headerLength > 0) {
    const size_t at = static_cast<size_t>(headerLength);
    Check(at >= 4 && at <= stream.size, "the header lies in the response");
    Check(std::memcmp(stream.data + at - 4, "\r\n\r\n", 4) == 0, "the header ends at its blank line");
    Check(memmem(stream.data, at - 2, "\r\n\r\n", 4) == nullptr, "the first blank line ends it");
    Check(total <= stream.size - at, "the body comes after the header");
    const int32_t length = ref->contentLength;
    const bool chunked = ref->chunked != 0;
    if (!chunked) {
      Check(std::memcmp(body.data(), stream.data + at, total) == 0, "the body is the server's bytes");
    } else {
      bool last = false;
      const std::vector<char> expected = Dechunk(stream.data + at, stream.size - at, &last);
      Check(total <= expected.size() &&
                (total == 0 || std::memcmp(body.data(), expected.data(), total) == 0),
            "the body is the chunks' data");
      if (ended) Check(last && total == expected.size(), "a complete body has every chunk");
      // A well-formed body that fits the client's buffer whole is read to its end.
      std::string header(reinterpret_cast<const char*>(stream.data), at);
      for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const bool plain = header.rfind("http/1.1 2", 0) == 0 &&
                         header.find("content-length") == std::string::npos;
      if (last && plain && !head && stream.size < kHttpMinBuffer) {
        Check(ended, "a well-formed body is accepted");
      }
    }
    if (length >= 0 && !chunked) {
      Check(total <= static_cast<size_t>(length), "nothing past the length");
      if (ended) Check(total == static_cast<size_t>(length), "a complete body has its length");
    }
    const int32_t code = ref->statusCode;
    Check(code >= -1 && code <= 9999, "status code");  // -1: the first line was refused
  }
  ProtoHttpDestroy(ref);
  return 0;
}
