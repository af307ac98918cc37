/*
 * Encrypts frames with one RC4 stream per direction, adds and checks an MD5 tag, and hands the
 * stream keys over in a sealed ticket. FrameTicketIssue derives a key pair from a name and seals
 * it with the issue time; FrameTicketGet gives out pair and ticket. One end starts from the pair
 * with FrameCryptInit, the other from the ticket with FrameTicketOpen, which needs the same
 * service secret. Both ends must then pass the same bytes in the same order, since each call
 * advances its stream.
 */
#include "online/ssl/proto_ssl_frame_crypt.h"

#include <cstring>
#include <string>

#include "online/crypto/crypt_compare.h"
#include "online/crypto/crypt_md5.h"

namespace {

constexpr int kStreamKeySize = 16;
constexpr int kTicketVectorSize = 16;
constexpr int kSealedSize = kFrameKeyPairSize + 4;
static_assert(kTicketVectorSize + kSealedSize == kFrameTicketSize, "ticket layout");

// Covers just the bytes given; callers leave out the tag's own place at the end of the frame.
void Tag(const uint8_t* bytes, int32_t length, uint8_t tag[kFrameTagSize]) {
  Md5Context md5;
  Md5Init(&md5);
  Md5Update(&md5, bytes, length);
  Md5Final(&md5, tag, kFrameTagSize);
}

void Md5OfText(const std::string& text, uint8_t* digest) {
  Md5Context md5;
  Md5Init(&md5);
  Md5Update(&md5, text.data(), static_cast<int32_t>(text.size()));
  Md5Final(&md5, digest, kMd5DigestSize);
}

// One RC4 pass keyed by {secret, vector, secret} seals and unseals alike.
void Seal(const uint8_t* serviceSecret, const uint8_t* vector, uint8_t* sealed) {
  uint8_t key[2 * kFrameServiceSecretSize + kTicketVectorSize];
  std::memcpy(key, serviceSecret, kFrameServiceSecretSize);
  std::memcpy(key + kFrameServiceSecretSize, vector, kTicketVectorSize);
  std::memcpy(key + kFrameServiceSecretSize + kTicketVectorSize, serviceSecret,
              kFrameServiceSecretSize);
  Rc4State rc4;
  Rc4Init(&rc4, key, sizeof(key), 1);
  Rc4Apply(&rc4, sealed, kSealedSize);
}

}  // namespace

// Without a key pair the frame functions pass bytes and lengths through unchanged. Sending uses
// the first 16 bytes, receiving the next 16; FrameTicketOpen assigns them the other way round.
int FrameCryptInit(FrameCrypt* crypt, const uint8_t* keyPair) {
  crypt->active = 0;
  if (keyPair == nullptr) {
    crypt->enabled = 0;
    return 0;
  }
  crypt->enabled = 1;
  Rc4Init(&crypt->send, keyPair, kStreamKeySize, 1);
  Rc4Init(&crypt->receive, keyPair + kStreamKeySize, kStreamKeySize, 1);
  return 1;
}

void FrameCryptEncrypt(FrameCrypt* crypt, uint8_t* bytes, int32_t count) {
  if (crypt->enabled) {
    Rc4Apply(&crypt->send, bytes, count);
  }
}

void FrameCryptDecrypt(FrameCrypt* crypt, uint8_t* bytes, int32_t count) {
  if (crypt->enabled) {
    Rc4Apply(&crypt->receive, bytes, count);
    // From the first decryption on, incoming frames are taken to carry a tag; before it,
    // FrameCryptVerify returns 0 and FrameCryptPayloadLength subtracts nothing.
    crypt->active = 1;
  }
}

int32_t FrameCryptWireLength(const FrameCrypt* crypt, int32_t payloadLength) {
  return crypt->enabled ? payloadLength + kFrameTagSize : payloadLength;
}

int32_t FrameCryptPayloadLength(const FrameCrypt* crypt, int32_t wireLength) {
  // A length too short for a tag is returned as it is, never negative; FrameCryptVerify answers -1
  // for such a frame.
  return crypt->enabled && crypt->active && wireLength >= kFrameTagSize ? wireLength - kFrameTagSize
                                                                        : wireLength;
}

// `length` includes the tag, whose place at the end is overwritten, so size the frame with
// FrameCryptWireLength first.
int FrameCryptSign(const FrameCrypt* crypt, uint8_t* frame, int32_t length) {
  if (!crypt->enabled) {
    return 0;
  }
  if (length < kFrameTagSize) {
    return -1;
  }
  Tag(frame, length - kFrameTagSize, frame + length - kFrameTagSize);
  return 0;
}

int FrameCryptVerify(const FrameCrypt* crypt, const uint8_t* frame, int32_t length) {
  if (!FrameCryptIsActive(crypt)) {
    return 0;
  }
  if (length < kFrameTagSize) {
    return -1;
  }
  uint8_t tag[kFrameTagSize];
  Tag(frame, length - kFrameTagSize, tag);
  return CryptEqual(tag, frame + length - kFrameTagSize, kFrameTagSize) ? 0 : -2;
}

bool FrameCryptIsActive(const FrameCrypt* crypt) { return crypt->enabled && crypt->active; }

int FrameTicketGet(const FrameTicketStore* store, uint8_t* keyPair, uint8_t* ticket) {
  if (keyPair != nullptr) {
    std::memcpy(keyPair, store->keyPair, kFrameKeyPairSize);
  }
  std::memcpy(ticket, store->ticket, kFrameTicketSize);
  return 1;
}

// A null name counts as empty text. The ticket is the 16-byte vector, then the sealed key pair and
// time.
void FrameTicketIssue(FrameTicketStore* store, const uint8_t* serviceSecret, const char* name,
                      uint32_t issueTime) {
  const std::string who = name != nullptr ? name : "";
  Md5OfText("send-" + who + "-send", store->keyPair);
  Md5OfText("recv-" + who + "-recv", store->keyPair + kMd5DigestSize);
  uint8_t* vector = store->ticket;
  Md5OfText("iv-" + who + "-iv", vector);
  uint8_t* sealed = store->ticket + kTicketVectorSize;
  std::memcpy(sealed, store->keyPair, kFrameKeyPairSize);
  for (int n = 0; n < 4; ++n) {
    // Lowest byte first, whatever the machine's byte order: 0x12345678 is stored as 78 56 34 12.
    sealed[kFrameKeyPairSize + n] = static_cast<uint8_t>(issueTime >> (8 * n));
  }
  Seal(serviceSecret, vector, sealed);
}

int FrameTicketOpen(FrameCrypt* crypt, const uint8_t* serviceSecret, const uint8_t* ticket,
                    uint32_t now) {
  uint8_t sealed[kSealedSize];
  // Unsealed in a copy, so the caller's ticket stays intact.
  std::memcpy(sealed, ticket + kTicketVectorSize, kSealedSize);
  Seal(serviceSecret, ticket, sealed);
  uint32_t issueTime = 0;
  for (int n = 0; n < 4; ++n) {
    issueTime |= static_cast<uint32_t>(sealed[kFrameKeyPairSize + n]) << (8 * n);
  }
  // Testing for a future time first keeps the unsigned subtraction from wrapping. An age equal to
  // the lifetime still passes; a refusal leaves `crypt` untouched.
  if (issueTime > now || now - issueTime > kFrameTicketLifetimeSeconds) {
    return 0;
  }
  crypt->enabled = 1;
  crypt->active = 0;
  // Halves swapped against FrameCryptInit: what the other end sends with, this end receives with.
  Rc4Init(&crypt->receive, sealed, kStreamKeySize, 1);
  Rc4Init(&crypt->send, sealed + kStreamKeySize, kStreamKeySize, 1);
  return 1;
}
