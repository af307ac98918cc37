#pragma once

#include <cstdint>

#include "online/crypto/crypt_rc4.h"

// "RC4+MD5-V2": the lobby transport's frame cipher, switched on after a session ticket has
// been presented. Every frame is RC4-encrypted and carries an 8-byte MD5 tag.
struct FrameCrypt {
  uint32_t enabled;
  uint32_t active;  // set by the first decryption
  Rc4State receive;
  Rc4State send;
};

constexpr int kFrameTagSize = 8;
constexpr int kFrameKeyPairSize = 32;
constexpr int kFrameTicketSize = 52;

// Without a key the crypt is disabled (0). With a 32-byte key pair it is enabled and not
// active: send stream from key bytes 0 to 15, receive stream from 16 to 31 (1).
int FrameCryptInit(FrameCrypt* crypt, const uint8_t* keyPair);
void FrameCryptEncrypt(FrameCrypt* crypt, uint8_t* bytes, int32_t count);
void FrameCryptDecrypt(FrameCrypt* crypt, uint8_t* bytes, int32_t count);
int32_t FrameCryptWireLength(const FrameCrypt* crypt, int32_t payloadLength);
int32_t FrameCryptPayloadLength(const FrameCrypt* crypt, int32_t wireLength);
// Writes the tag into the last 8 bytes of the frame: 0, or -1 for a frame under 8 bytes.
int FrameCryptSign(const FrameCrypt* crypt, uint8_t* frame, int32_t length);
// Checks the tag in the last 8 bytes: 0; -1 for a frame under 8 bytes; -2 for a wrong tag.
// A disabled or inactive crypt accepts every frame.
int FrameCryptVerify(const FrameCrypt* crypt, const uint8_t* frame, int32_t length);
bool FrameCryptIsActive(const FrameCrypt* crypt);

// A session ticket and the key pair that goes with it. The client treats the ticket as
// opaque: a 16-byte initialisation vector, then {key pair, 4-byte issue time} sealed.
struct FrameTicketStore {
  uint8_t keyPair[kFrameKeyPairSize];
  uint8_t ticket[kFrameTicketSize];
};

constexpr int kFrameServiceSecretSize = 32;
constexpr uint32_t kFrameTicketLifetimeSeconds = 3600;

// Copies the key pair (when a buffer is given) and the ticket out; 1.
int FrameTicketGet(const FrameTicketStore* store, uint8_t* keyPair, uint8_t* ticket);

// The service's side. Issue derives the key pair and the vector from `name` and seals them
// with the service secret; Open unseals a ticket, accepts it (1) when its issue time is not
// after `now` and at most an hour before it, and keys `crypt` as the client's mirror.
void FrameTicketIssue(FrameTicketStore* store, const uint8_t* serviceSecret, const char* name,
                      uint32_t issueTime);
int FrameTicketOpen(FrameCrypt* crypt, const uint8_t* serviceSecret, const uint8_t* ticket,
                    uint32_t now);
