/*
 * Runs one client connection over a stream socket, either plain or wrapped in SSL 3.0, without
 * blocking its caller. ProtoSSLConnect picks the address and sets a state; ProtoSSLUpdate then
 * carries that state through lookup, connect and handshake, and must be called repeatedly until
 * data can flow. On a secure connection, SecurePass moves one outgoing and one incoming record at
 * a time through the buffers in SSLSecureState, and the state decides which message is built or
 * accepted next. The same state also decides whether a record is encrypted, so the order of state
 * changes and record calls matters. ProtoSSLSend and ProtoSSLRecv share those buffers with the
 * handshake. Bind, Listen and Accept serve plain connections.
 */
#include "online/ssl/proto_ssl.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "online/crypto/crypt_compare.h"
#include "online/crypto/crypt_random.h"
#include "online/crypto/crypt_rsa.h"
#include "online/core/four_cc.h"
#include "online/core/sdk_memgroup.h"
#include "online/sockets/socket_address.h"
#include "online/core/online_hooks.h"
#include "platform/secret_wipe.h"

// The ClientHello offers these in table order, and the server's choice is kept as a pointer into
// the table. The last field is the MAC length, which also fixes where each key lies in the key
// block.
const SSLCipherSuite kSSLCipherSuites[2] = {
    {0x00, 0x05, 1, 1, kSha1DigestSize},
    {0x00, 0x04, 1, 1, kMd5DigestSize},
};

namespace {

constexpr uint32_t kProtoSslTag = FourCC("pssl");
constexpr int32_t kLookupTimeoutMs = 30000;
// Both suites use a 16-byte cipher key in each direction.
constexpr int kWriteKeySize = 16;

constexpr uint8_t kRecordChangeCipherSpec = 20;
constexpr uint8_t kRecordAlert = 21;
constexpr uint8_t kRecordHandshake = 22;
constexpr uint8_t kRecordApplicationData = 23;

constexpr uint8_t kClientHello = 1;
constexpr uint8_t kServerHello = 2;
constexpr uint8_t kCertificate = 11;
constexpr uint8_t kServerKeyExchange = 12;
constexpr uint8_t kCertificateRequest = 13;
constexpr uint8_t kServerHelloDone = 14;
constexpr uint8_t kClientKeyExchange = 16;
constexpr uint8_t kFinished = 20;

// One type byte followed by a 24-bit body length.
constexpr int kHandshakeHeaderSize = 4;
// 2 version bytes, 32 random bytes, 1 session id length, 2 suite list length, 4 for two suites, 1
// compression count and 1 method make 43. Each suite added to the table needs 2 more, or
// SendClientHello writes past its message array.
constexpr int kClientHelloBodySize = 43;

// Returns zeroed memory or null. The zeroing matters to ProtoSSLReset, which takes a non-null
// socket, lookup or secure pointer as something to release.
void* Allocate(size_t size, uint32_t group) {
  void* block = P2PNet_MemAlloc(size, kProtoSslTag, group);
  if (block != nullptr) {
    std::memset(block, 0, size);
  }
  return block;
}

// Big-endian, as the handshake and certificate lengths are sent: bytes 00 01 02 give 258.
uint32_t Read24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

void Write24(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value);
}

void StartHandshakeHashes(SSLSecureState* s) {
  Md5Init(&s->handshakeMd5);
  Sha1Init(&s->handshakeSha1);
}

// Readies the receive buffer for a new record. Offset 0 marks the record as not yet checked, and
// the size is the bare header until the header has told the real length.
void ClearReceive(SSLSecureState* s) {
  s->receiveCount = 0;
  s->receiveSize = kSSLRecordHeaderSize;
  s->receiveOffset = 0;
}

// Closes the socket, drops a pending lookup and makes the record idle. A secure record gets
// a fresh secure state (false when none can be allocated); a plain one loses it.
bool ProtoSSLReset(ProtoSSLRef* ref, bool secure) {
  if (ref->socket != nullptr) {
    SocketClose(ref->socket);
    ref->socket = nullptr;
  }
  if (ref->lookup != nullptr) {
    ref->lookup->Free(ref->lookup);
    ref->lookup = nullptr;
  }
  ref->state = kSSLIdle;
  ref->closed = 1;
  // The keys of the connection that ends leave no trace in memory.
  if (ref->secure != nullptr) {
    WipeSecret(ref->secure, sizeof(SSLSecureState));
  }
  // A plain connection has no secure state at all; later code tests that pointer to tell the two
  // kinds apart.
  if (!secure) {
    if (ref->secure != nullptr) {
      P2PNet_MemFree(ref->secure, kProtoSslTag, ref->memGroup);
      ref->secure = nullptr;
    }
    return true;
  }
  // A block left from an earlier secure connection is reused, so allocation can fail only when
  // there was none.
  if (ref->secure == nullptr) {
    ref->secure = static_cast<SSLSecureState*>(Allocate(sizeof(SSLSecureState), ref->memGroup));
    if (ref->secure == nullptr) {
      return false;
    }
  }
  // Nothing of an earlier connection (suite, accepted certificate, keys) carries over.
  ClearReceive(ref->secure);
  StartHandshakeHashes(ref->secure);
  return true;
}

// Changes the state and nothing else. The socket and the secure state stay until ProtoSSLReset
// releases them.
void Fail(ProtoSSLRef* ref, int32_t state) { ref->state = state; }

// Client random and pre-master secret come from the operating system's random source.
bool SSLRandomBytes(uint8_t* bytes, size_t count) { return SecureRandomBytes(bytes, count); }

// Builds one record in the send buffer. Handshake payloads feed the running hashes; from
// state 24 on the record carries the MAC and is encrypted.
void SSLSendRecord(ProtoSSLRef* ref, uint8_t type, const uint8_t* payload, int32_t length) {
  // The send buffer holds a single record and is overwritten here, so callers must first see
  // sendLength at 0.
  SSLSecureState* s = ref->secure;
  uint8_t* record = s->sendBuffer;
  record[0] = type;
  record[1] = 3;
  record[2] = 0;
  std::memmove(record + kSSLRecordHeaderSize, payload, length);
  // The hashes take the plain message with its handshake header but without the record header, so
  // this has to come before encryption.
  if (type == kRecordHandshake) {
    Md5Update(&s->handshakeMd5, payload, length);
    Sha1Update(&s->handshakeSha1, payload, length);
  }
  int32_t total = length;
  // The state tested is the one before SendNextHandshakeMessage advances it. ChangeCipherSpec
  // therefore still leaves in the clear, and Finished is the first encrypted record.
  if (ref->state >= kSSLSendFinished && s->suite != nullptr) {
    const int mac = s->suite->macLength;
    // The MAC is computed over the plain payload and then encrypted together with it. A 100-byte
    // payload with a 20-byte SHA-1 MAC gives a body of 120 and a record of 125 bytes.
    SSLRecordMac(mac, s->keyBlock + s->clientMacSecret, s->sendSequence, type,
                 record + kSSLRecordHeaderSize, length, record + kSSLRecordHeaderSize + length);
    total += mac;
    Rc4Apply(&s->sendCipher, record + kSSLRecordHeaderSize, total);
  }
  record[3] = static_cast<uint8_t>(total >> 8);
  record[4] = static_cast<uint8_t>(total);
  // Plain records count too; SendChangeCipherSpec sets the number back to 0 for the encrypted
  // ones.
  s->sendSequence++;
  s->sendOffset = 0;
  s->sendLength = kSSLRecordHeaderSize + total;
}

void SendHandshake(ProtoSSLRef* ref, uint8_t type, uint8_t* message, int32_t bodyLength) {
  message[0] = type;
  Write24(message + 1, static_cast<uint32_t>(bodyLength));
  SSLSendRecord(ref, kRecordHandshake, message, kHandshakeHeaderSize + bodyLength);
}

bool SendClientHello(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  // The random stays in the secure state because the key derivation needs it again after the
  // server has answered.
  if (!SSLRandomBytes(s->clientRandom, sizeof(s->clientRandom))) {
    return false;
  }
  uint8_t message[kHandshakeHeaderSize + kClientHelloBodySize];
  uint8_t* body = message + kHandshakeHeaderSize;
  body[0] = 3;
  body[1] = 0;
  std::memcpy(body + 2, s->clientRandom, kSSLRandomSize);
  uint8_t* p = body + 2 + kSSLRandomSize;
  *p++ = 0;  // no session id
  *p++ = 0;
  *p++ = 2 * std::size(kSSLCipherSuites);
  for (const SSLCipherSuite& suite : kSSLCipherSuites) {
    *p++ = suite.idHigh;
    *p++ = suite.idLow;
  }
  *p++ = 1;  // one compression method: none
  *p++ = 0;
  SendHandshake(ref, kClientHello, message, kClientHelloBodySize);
  return true;
}

// Sends a fresh pre-master secret encrypted with the key from the server's certificate, then
// derives the connection keys from it. It relies on the suite, the server random and the
// certificate that the server's first flight stored.
bool SendClientKeyExchange(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  const SSLCertificate& c = s->certificate;
  if (!SSLRandomBytes(s->preMasterSecret, sizeof(s->preMasterSecret))) {
    return false;
  }
  // The first two bytes are not random: they repeat version 3.0 as offered in the ClientHello.
  s->preMasterSecret[0] = 3;
  s->preMasterSecret[1] = 0;
  RsaContext rsa;
  RsaSetKey(&rsa, c.modulus, c.modulusLength, c.exponent, c.exponentLength);
  if (!RsaSetMessage(&rsa, s->preMasterSecret, sizeof(s->preMasterSecret))) {
    WipeSecret(&rsa, sizeof(rsa));
    WipeSecret(s->preMasterSecret, sizeof(s->preMasterSecret));
    return false;
  }
  RsaCompute(&rsa);
  // The array is sized for the largest modulus the certificate can hold, while the message sent is
  // as long as the actual modulus. SSL 3.0 puts no length field before the encrypted secret,
  // unlike TLS.
  uint8_t message[kHandshakeHeaderSize + sizeof(c.modulus)];
  std::memcpy(message + kHandshakeHeaderSize, rsa.block, c.modulusLength);
  SendHandshake(ref, kClientKeyExchange, message, c.modulusLength);

  // The two randoms swap places between these calls: client first for the master secret, server
  // first for the key block. Both ends must use the same order or their keys differ.
  SSLDeriveMasterSecret(s->preMasterSecret, s->clientRandom, s->serverRandom, s->masterSecret);
  SSLDeriveKeyBlock(s->masterSecret, s->serverRandom, s->clientRandom, s->keyBlock);
  // The master secret stays, as both Finished hashes need it; the pre-master secret and the RSA
  // working state have served their purpose.
  WipeSecret(s->preMasterSecret, sizeof(s->preMasterSecret));
  WipeSecret(&rsa, sizeof(rsa));
  const int mac = s->suite->macLength;
  // The block holds both MAC secrets, then both cipher keys. With SHA-1 (20 bytes) the offsets are
  // 0, 20, 40 and 56, ending at 72; with MD5 (16 bytes) they are 0, 16, 32 and 48, ending at 64.
  s->clientMacSecret = 0;
  s->serverMacSecret = mac;
  s->clientWriteKey = 2 * mac;
  s->serverWriteKey = 2 * mac + kWriteKeySize;
  return true;
}

void SendChangeCipherSpec(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  Rc4Init(&s->sendCipher, s->keyBlock + s->clientWriteKey, kWriteKeySize, 1);
  const uint8_t change = 1;
  SSLSendRecord(ref, kRecordChangeCipherSpec, &change, 1);
  // This must follow SSLSendRecord, which counts the ChangeCipherSpec record itself. The Finished
  // record then has sequence number 0, as the server expects.
  s->sendSequence = 0;
}

// The hash covers the handshake messages up to this point. SendHandshake then adds this Finished
// to the running hashes, which the check of the server's Finished depends on.
void SendFinished(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  uint8_t message[kHandshakeHeaderSize + kSSLFinishedSize];
  SSLFinishedHash(s->handshakeMd5, s->handshakeSha1, "CLNT", s->masterSecret,
                  message + kHandshakeHeaderSize);
  SendHandshake(ref, kFinished, message, kSSLFinishedSize);
}

// Queues the handshake message of the current state when the send buffer is empty.
void SendNextHandshakeMessage(ProtoSSLRef* ref) {
  // Each builder runs while the old state is still in place, and the state moves on only
  // afterwards. One call queues at most one message, and the await states queue nothing.
  switch (ref->state) {
    case kSSLSendClientHello:
      ref->state = SendClientHello(ref) ? kSSLAwaitServerHello : kSSLProtocolError;
      break;
    case kSSLSendClientKeyExchange:
      ref->state = SendClientKeyExchange(ref) ? kSSLSendChangeCipherSpec : kSSLProtocolError;
      break;
    case kSSLSendChangeCipherSpec:
      SendChangeCipherSpec(ref);
      ref->state = kSSLSendFinished;
      break;
    case kSSLSendFinished:
      SendFinished(ref);
      ref->state = kSSLAwaitChangeCipherSpec;
      break;
    default:
      break;
  }
}

// SSL 3.0 record checks; decrypts and strips the MAC once the server's cipher is on.
bool SSLCheckRecord(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  uint8_t* record = s->receiveBuffer;
  const uint8_t type = record[0];
  // Accepts record types 20 to 23 with version 3.0, and only if the header's length agrees with
  // the size that SecurePass worked out.
  if (type < kRecordChangeCipherSpec || type > kRecordApplicationData || record[1] != 3 ||
      record[2] != 0 || (record[3] << 8 | record[4]) != s->receiveSize - kSSLRecordHeaderSize) {
    return false;
  }
  // A non-zero offset is also the mark that RecordChecked looks for.
  s->receiveOffset = kSSLRecordHeaderSize;
  uint8_t* body = record + kSSLRecordHeaderSize;
  if (ref->state >= kSSLAwaitFinished && s->suite != nullptr) {
    const int mac = s->suite->macLength;
    // The cipher is a running stream, so a record must be decrypted exactly once and in order of
    // arrival, or later records turn to garbage. Decryption comes first because the MAC is
    // encrypted too.
    Rc4Apply(&s->receiveCipher, body, s->receiveSize - kSSLRecordHeaderSize);
    if (s->receiveSize - kSSLRecordHeaderSize < mac) {
      return false;
    }
    // From here on the size excludes the MAC, so readers see only payload. A 125-byte record with
    // a 20-byte MAC shrinks to 105: 100 bytes of payload, with the received MAC right behind them.
    s->receiveSize -= mac;
    uint8_t expected[kSha1DigestSize];
    const int32_t length = s->receiveSize - kSSLRecordHeaderSize;
    SSLRecordMac(mac, s->keyBlock + s->serverMacSecret, s->receiveSequence, type, body, length,
                 expected);
    if (!CryptEqual(expected, body + length, mac)) {
      return false;
    }
  }
  // The server's Finished is left out because its own hash covers only the messages before it.
  // Adding it here would change the hashes before TakeServerFinished compares them.
  if (type == kRecordHandshake && ref->state < kSSLAwaitFinished) {
    Md5Update(&s->handshakeMd5, body, s->receiveSize - kSSLRecordHeaderSize);
    Sha1Update(&s->handshakeSha1, body, s->receiveSize - kSSLRecordHeaderSize);
  }
  s->receiveSequence++;
  return true;
}

// 0 to go on, or the failure state.
int32_t TakeServerHello(SSLSecureState* s, const uint8_t* body, uint32_t length) {
  // A second ServerHello is refused through the flight value. The 35 bytes required are the
  // version, the random and the session id length, so that length can be read next.
  if (s->flight != kSSLFlightNone || length < 2 + kSSLRandomSize + 1 || body[0] != 3 ||
      body[1] != 0) {
    return kSSLProtocolError;
  }
  // The suite follows a session id of variable length. With a 32-byte id it lies at 35 + 32 = 67,
  // and the message needs at least 69 bytes.
  const uint32_t suiteAt = 2 + kSSLRandomSize + 1 + body[2 + kSSLRandomSize];
  if (length < suiteAt + 2) {
    return kSSLProtocolError;
  }
  for (const SSLCipherSuite& suite : kSSLCipherSuites) {
    if (body[suiteAt] == suite.idHigh && body[suiteAt + 1] == suite.idLow) {
      std::memcpy(s->serverRandom, body + 2, kSSLRandomSize);
      s->suite = &suite;
      s->flight = kSSLFlightHello;
      return 0;
    }
  }
  // The server chose a suite that was not offered.
  return kSSLProtocolError;
}

int32_t TakeCertificate(ProtoSSLRef* ref, const uint8_t* body, uint32_t length) {
  SSLSecureState* s = ref->secure;
  if (s->flight != kSSLFlightHello || length < 6) {
    return kSSLProtocolError;
  }
  // The body starts with the 3-byte length of the list, then the 3-byte length of its first
  // certificate, which is the one parsed here.
  const uint32_t listLength = Read24(body);
  const uint32_t first = Read24(body + 3);
  // These are unsigned values, so each subtraction relies on an earlier test: listLength is at
  // least 3 and length at least 6. For a first certificate of 1000 bytes, the list must state at
  // least 1003 and the message hold at least 1006.
  if (listLength < 3 || first > listLength - 3 || first > length - 6) {
    return kSSLProtocolError;
  }
  SSLCertificateSpan span;
  // The name checked is the one ProtoSSLConnect stored. A rejected certificate gets its own state,
  // so it can be told apart from a malformed message.
  if (!SSLParseCertificate(body + 6, static_cast<int32_t>(first), &s->certificate, &span) ||
      !SSLCheckCertificate(s->certificate, span, ref->hostName)) {
    return kSSLCertificateRejected;
  }
  s->flight = kSSLFlightCertificate;
  return 0;
}

// One whole server message of the first flight (state 21), taken only in its turn: 0 to go
// on, or the failure state.
int32_t TakeServerFlightMessage(ProtoSSLRef* ref, uint8_t type, const uint8_t* body,
                                uint32_t length) {
  SSLSecureState* s = ref->secure;
  switch (type) {
    case kServerHello: return TakeServerHello(s, body, length);
    case kCertificate: return TakeCertificate(ref, body, length);
    case kServerKeyExchange:
      if (s->flight != kSSLFlightCertificate || length < 1 || body[0] != 1) {
        return kSSLProtocolError;
      }
      s->flight = kSSLFlightKeyExchange;
      return 0;
    case kServerHelloDone:
      // The flight values are ordered, so this accepts the end of the flight after the
      // certificate, with or without a key exchange message in between.
      if (s->flight < kSSLFlightCertificate) {
        return kSSLProtocolError;
      }
      ref->state = kSSLSendClientKeyExchange;
      return 0;
    case kCertificateRequest:
    default: return kSSLProtocolError;
  }
}

// State 26: the server's Finished, compared without an early exit.
int32_t TakeServerFinished(ProtoSSLRef* ref, uint8_t type, const uint8_t* body, uint32_t length) {
  SSLSecureState* s = ref->secure;
  uint8_t expected[kSSLFinishedSize];
  // At this point the hashes include the client's Finished but not the server's.
  SSLFinishedHash(s->handshakeMd5, s->handshakeSha1, "SRVR", s->masterSecret, expected);
  if (type != kFinished || length != kSSLFinishedSize ||
      !CryptEqual(body, expected, kSSLFinishedSize)) {
    return kSSLProtocolError;
  }
  ref->state = kSSLSecureEstablished;
  return 0;
}

// A handshake record in state 21 or 26. SSL 3.0 lets a message span records and lets a record
// hold several: the record's bytes go into the reassembly buffer, and every message that is
// complete there is taken. The running hashes already cover the record bodies.
void TakeHandshakeRecord(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  if (s->receiveBuffer[0] != kRecordHandshake) {
    Fail(ref, kSSLProtocolError);
    return;
  }
  // The message handlers change ref->state, so the starting value is kept to choose the handler
  // and to notice when the awaited flight has ended.
  const int32_t awaiting = ref->state;
  while (s->receiveOffset < s->receiveSize) {
    const int32_t room = kSSLHandshakeBufferSize - s->handshakeLength;
    const int32_t left = s->receiveSize - s->receiveOffset;
    const int32_t take = left < room ? left : room;
    std::memcpy(s->handshakeBuffer + s->handshakeLength, s->receiveBuffer + s->receiveOffset, take);
    s->handshakeLength += take;
    s->receiveOffset += take;
    // Every message that is whole now. A full buffer always holds one, as no message may
    // be longer than the buffer.
    while (s->handshakeLength >= kHandshakeHeaderSize) {
      const uint8_t type = s->handshakeBuffer[0];
      const uint32_t length = Read24(s->handshakeBuffer + 1);
      // Without this limit, an overlong message would fill the buffer without ever being complete;
      // room would stay 0 and the outer loop would not end.
      if (length > static_cast<uint32_t>(kSSLHandshakeBufferSize - kHandshakeHeaderSize)) {
        Fail(ref, kSSLProtocolError);
        return;
      }
      const int32_t whole = kHandshakeHeaderSize + static_cast<int32_t>(length);
      if (s->handshakeLength < whole) {
        break;
      }
      const uint8_t* body = s->handshakeBuffer + kHandshakeHeaderSize;
      const int32_t failure = awaiting == kSSLAwaitServerHello
                                  ? TakeServerFlightMessage(ref, type, body, length)
                                  : TakeServerFinished(ref, type, body, length);
      if (failure != 0) {
        Fail(ref, failure);
        return;
      }
      // Bytes of a following message move to the front, which overwrites what `body` pointed at;
      // handlers must have copied what they need by now.
      s->handshakeLength -= whole;
      std::memmove(s->handshakeBuffer, s->handshakeBuffer + whole, s->handshakeLength);
      if (ref->state != awaiting) {
        // The server has said all it may until the client has answered: anything after
        // ServerHelloDone or Finished is out of turn.
        if (s->handshakeLength != 0 || s->receiveOffset != s->receiveSize) {
          Fail(ref, kSSLProtocolError);
        }
        return;
      }
    }
  }
}

// State 25: the server's ChangeCipherSpec, a record of the single byte 1 that may not cut a
// handshake message.
void TakeChangeCipherSpec(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  if (s->receiveBuffer[0] != kRecordChangeCipherSpec || s->receiveSize - s->receiveOffset != 1 ||
      s->receiveBuffer[s->receiveOffset] != 1 || s->handshakeLength != 0) {
    Fail(ref, kSSLProtocolError);
    return;
  }
  // The key block was filled by SendClientKeyExchange. The cipher must be ready before the state
  // changes, since SSLCheckRecord decrypts from the next state on.
  Rc4Init(&s->receiveCipher, s->keyBlock + s->serverWriteKey, kWriteKeySize, 1);
  // SSLCheckRecord has already counted this record, so the reset belongs here and the server's
  // Finished is checked with number 0.
  s->receiveSequence = 0;
  s->receiveOffset = s->receiveSize;
  ref->state = kSSLAwaitFinished;
}

// A complete, checked record with unread bytes, by record type and state.
void DispatchRecord(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  const uint8_t* at = s->receiveBuffer + s->receiveOffset;
  // Alerts are handled before the state is looked at. Close notify leaves the state alone and only
  // marks the connection closed; other alerts end it, warnings included.
  if (s->receiveBuffer[0] == kRecordAlert) {
    if (s->receiveSize - s->receiveOffset >= 2 && at[0] == 1 && at[1] == 0) {
      ref->closed = 1;  // close notify
      s->receiveOffset = s->receiveSize;
    } else {
      Fail(ref, kSSLProtocolError);
    }
    return;
  }
  switch (ref->state) {
    case kSSLAwaitServerHello:
    case kSSLAwaitFinished: TakeHandshakeRecord(ref); break;
    case kSSLAwaitChangeCipherSpec: TakeChangeCipherSpec(ref); break;
    case kSSLSecureEstablished:
      // Application data waits for ProtoSSLRecv; no renegotiation is offered.
      if (s->receiveBuffer[0] != kRecordApplicationData) {
        Fail(ref, kSSLProtocolError);
      }
      break;
    default: break;  // the record waits until the client has sent its messages
  }
}

// A record is checked once it is complete; its parse position then lies after the header.
bool RecordChecked(const SSLSecureState* s) { return s->receiveOffset != 0; }

// Reads toward `wanted` bytes of the current record: the byte count read, 0 when nothing
// came, -1 after a read error.
int32_t ReadRecordBytes(ProtoSSLRef* ref, int32_t wanted) {
  // Progress is kept in receiveCount, so a record may arrive over many calls. Bytes read before an
  // error stay counted even though -1 is returned.
  SSLSecureState* s = ref->secure;
  int32_t total = 0;
  while (s->receiveCount < wanted) {
    const int32_t got =
        SocketRecvfrom(ref->socket, s->receiveBuffer + s->receiveCount,
                       wanted - s->receiveCount, 0, nullptr, nullptr);
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      break;
    }
    s->receiveCount += got;
    total += got;
  }
  return total;
}

// One pass of the secure loop: write, read, check, dispatch. True when anything moved.
bool SecurePass(ProtoSSLRef* ref) {
  SSLSecureState* s = ref->secure;
  bool moved = false;
  // The next message is built only after the previous record has left completely.
  if (s->sendLength == 0) {
    SendNextHandshakeMessage(ref);
  }
  if (s->sendOffset < s->sendLength) {
    const int32_t sent = SocketSendto(
        ref->socket, s->sendBuffer + s->sendOffset,
        s->sendLength - s->sendOffset, 0, nullptr, 0);
    if (sent > 0) {
      s->sendOffset += sent;
      moved = true;
    }
    if (s->sendOffset >= s->sendLength) {
      s->sendOffset = 0;
      s->sendLength = 0;
    }
  }
  // Building a message may just have failed and moved the state out of the handshake range; then
  // nothing more is read.
  if (ref->state < kSSLSendClientHello || ref->state > kSSLSecureEstablished) {
    return false;
  }

  bool readError = false;
  // A checked record still waiting to be read stops further reading, so unread application data
  // holds back the socket instead of being overwritten.
  if (s->receiveOffset == 0) {
    int32_t got = ReadRecordBytes(ref, kSSLRecordHeaderSize);
    readError = got < 0;
    moved = moved || got > 0;
    if (s->receiveCount >= kSSLRecordHeaderSize) {
      const uint8_t* header = s->receiveBuffer;
      // Any other version gets length 0, so no body is awaited and SSLCheckRecord rejects the bare
      // header at once.
      const int32_t length = header[1] == 3 && header[2] == 0 ? (header[3] << 8 | header[4]) : 0;
      s->receiveSize = kSSLRecordHeaderSize + length;
      // Tested before the body is read, as the length comes from the peer and could exceed the
      // buffer.
      if (s->receiveSize > kSSLReceiveBufferSize) {
        Fail(ref, kSSLProtocolError);
        return false;
      }
      if (!readError) {
        got = ReadRecordBytes(ref, s->receiveSize);
        readError = got < 0;
        moved = moved || got > 0;
      }
      if (s->receiveCount == s->receiveSize && !SSLCheckRecord(ref)) {
        Fail(ref, kSSLProtocolError);
        return false;
      }
    }
  }
  if (RecordChecked(s) && s->receiveOffset < s->receiveSize) {
    const int32_t offset = s->receiveOffset;
    const int32_t state = ref->state;
    DispatchRecord(ref);
    // A record that is merely waiting changes neither value, so it does not count as movement and
    // cannot keep the update loop spinning.
    moved = moved || s->receiveOffset != offset || ref->state != state;
  }
  // This also drops records with an empty payload, which are never dispatched.
  if (RecordChecked(s) && s->receiveOffset >= s->receiveSize) {
    ClearReceive(s);
  }
  // Handled after dispatch, so a record completed before the error still takes effect. An
  // established connection keeps its state, letting ProtoSSLRecv hand out what is buffered.
  if (readError) {
    ref->closed = 1;
    // A peer that has gone before the handshake ended will never finish it.
    if (ref->state != kSSLSecureEstablished) {
      Fail(ref, kSSLProtocolError);
    }
  }
  return moved;
}

}  // namespace

ProtoSSLRef* ProtoSSLCreate() {
  const uint32_t group = SdkMemGroupCurrent();
  ProtoSSLRef* ref = static_cast<ProtoSSLRef*>(Allocate(sizeof(ProtoSSLRef), group));
  if (ref == nullptr) {
    return nullptr;
  }
  // Kept so that later allocations and frees use the same group, even if the current group has
  // changed by then.
  ref->memGroup = group;
  ref->closed = 1;
  return ref;
}

void ProtoSSLDestroy(ProtoSSLRef* ref) {
  if (ref == nullptr) {
    return;
  }
  ProtoSSLReset(ref, false);
  P2PNet_MemFree(ref, kProtoSslTag, ref->memGroup);
}

int32_t ProtoSSLConnect(ProtoSSLRef* ref, int32_t secure, const char* address,
                        uint32_t defaultAddress, int32_t defaultPort) {
  // Any earlier connection on this record ends here. The error results are -8 when no secure state
  // can be allocated and -9 when no socket opens; 0 means only that the attempt has begun.
  if (!ProtoSSLReset(ref, secure != 0)) {
    return -8;
  }
  ref->socket = SocketOpen(AF_INET, SOCK_STREAM, 0);
  if (ref->socket == nullptr) {
    return -9;
  }
  if (address == nullptr) {
    address = "";
  }
  std::memset(&ref->peerAddress, 0, sizeof(ref->peerAddress));
  ref->peerAddress.sin_family = AF_INET;
  // Splits "name:port": "localhost:8080" gives a name of 9 characters and port 8080. Without a
  // colon the default port is used. Longer names are cut to fit hostName.
  const char* colon = std::strchr(address, ':');
  size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - address) : std::strlen(address);
  if (nameLength > kSSLHostNameSize - 1) {
    nameLength = kSSLHostNameSize - 1;
  }
  std::memcpy(ref->hostName, address, nameLength);
  ref->hostName[nameLength] = '\0';
  SockaddrSetAddrText(&ref->peerAddress, ref->hostName);
  // A zero address means the text gave no numeric address. The default, passed in host byte order,
  // is tried next; if that is zero too, the name goes to a lookup.
  if (ref->peerAddress.sin_addr.s_addr == 0) {
    ref->peerAddress.sin_addr.s_addr = SocketHtonl(defaultAddress);
  }
  const int32_t port = colon != nullptr ? std::atoi(colon + 1) : defaultPort;
  ref->peerAddress.sin_port = SocketHtons(static_cast<uint16_t>(port));
  if (ref->peerAddress.sin_addr.s_addr == 0) {
    ref->lookup = SocketLookup(ref->hostName, kLookupTimeoutMs);
    ref->state = kSSLResolving;
  } else {
    ref->state = kSSLAddressKnown;
  }
  return 0;
}

int32_t ProtoSSLDisconnect(ProtoSSLRef* ref) {
  // The connection keeps its kind: a secure record gets a fresh secure state, a plain one stays
  // plain.
  ProtoSSLReset(ref, ref->secure != nullptr);
  return 0;
}

void ProtoSSLUpdate(ProtoSSLRef* ref) {
  if (ref == nullptr) {
    return;
  }
  // The steps are separate tests rather than a switch, so one call can pass from a finished lookup
  // through connect to the handshake.
  if (ref->state == kSSLResolving) {
    if (ref->lookup == nullptr) {
      ref->state = kSSLLookupFailed;
    } else if (const int32_t done = ref->lookup->Done(ref->lookup); done != 0) {
      if (done == kLookupResolved && ref->lookup->address != 0) {
        ref->peerAddress.sin_addr.s_addr = SocketHtonl(ref->lookup->address);
        ref->state = kSSLAddressKnown;
      } else {
        ref->state = kSSLLookupFailed;
      }
      // Freed on success and failure alike, and cleared so that ProtoSSLReset does not free it
      // again.
      ref->lookup->Free(ref->lookup);
      ref->lookup = nullptr;
    }
  }
  if (ref->state == kSSLAddressKnown) {
    const int32_t result = SocketConnect(
        ref->socket, reinterpret_cast<const sockaddr*>(&ref->peerAddress), sizeof(ref->peerAddress));
    ref->state = kSSLConnecting;
    if (result < 0) {
      ref->state = kSSLConnectFailed;
      ref->closed = 1;
    }
  }
  if (ref->state == kSSLConnecting) {
    // Positive means connected, negative failed, and 0 leaves the state for the next update.
    const int32_t status = SocketInfo(ref->socket, FourCC("stat"), 0, nullptr, 0);
    if (status > 0) {
      ref->state = ref->secure != nullptr ? kSSLSendClientHello : kSSLPlainEstablished;
      ref->closed = 0;
    } else if (status < 0) {
      ref->state = kSSLConnectFailed;
      ref->closed = 1;
    }
  }
  // Repeats while bytes or states move, so one call does as much as the socket allows. Plain
  // connections have no secure state and skip it.
  while (ref->socket != nullptr && ref->secure != nullptr && ref->state >= kSSLSendClientHello &&
         ref->state <= kSSLSecureEstablished) {
    if (!SecurePass(ref)) {
      break;
    }
  }
}

int32_t ProtoSSLSend(ProtoSSLRef* ref, const char* data, int32_t length) {
  if (data == nullptr) {
    return -1;
  }
  // A negative length means that data is a terminated string.
  if (length < 0) {
    length = static_cast<int32_t>(std::strlen(data));
  }
  if (ref->state == kSSLPlainEstablished) {
    return SocketSendto(ref->socket, data, length, 0, nullptr, 0);
  }
  if (ref->secure == nullptr || ref->state != kSSLSecureEstablished) {
    return -1;
  }
  SSLSecureState* s = ref->secure;
  // The previous record is still leaving. The result 0 tells the caller that nothing was taken and
  // the data must be offered again.
  if (s->sendLength != 0) {
    ProtoSSLUpdate(ref);
    return 0;
  }
  // At most one record is taken per call, so the caller must send the remainder itself, going by
  // the returned count.
  const int32_t taken = length < kSSLMaxSendData ? length : kSSLMaxSendData;
  if (taken > 0) {
    SSLSendRecord(ref, kRecordApplicationData, reinterpret_cast<const uint8_t*>(data), taken);
  }
  // Tries to write the record at once. What the socket does not accept stays in the send buffer
  // and already counts as taken.
  ProtoSSLUpdate(ref);
  return taken;
}

int32_t ProtoSSLRecv(ProtoSSLRef* ref, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 0) {
    return -1;
  }
  int32_t got;
  if (ref->state == kSSLPlainEstablished) {
    got = SocketRecvfrom(ref->socket, buffer, size, 0, nullptr, nullptr);
  } else if (ref->secure != nullptr && ref->state == kSSLSecureEstablished) {
    ProtoSSLUpdate(ref);
    SSLSecureState* s = ref->secure;
    // The update may have ended the connection, so the state is tested again.
    if (ref->state != kSSLSecureEstablished) {
      return -1;
    }
    if (!RecordChecked(s) || s->receiveOffset >= s->receiveSize ||
        s->receiveBuffer[0] != kRecordApplicationData) {
      // Reached only when no application data is buffered, so data that came before a close is
      // delivered before -1 is reported.
      return ref->closed ? -1 : 0;
    }
    const int32_t left = s->receiveSize - s->receiveOffset;
    // A record can be read in pieces: 100 bytes read with a size of 60 give 60, then 40.
    got = size < left ? size : left;
    if (got > 0) {
      std::memcpy(buffer, s->receiveBuffer + s->receiveOffset, got);
      s->receiveOffset += got;
    }
    if (s->receiveOffset >= s->receiveSize) {
      // Frees the buffer so that the next update can read another record.
      ClearReceive(s);
    }
  } else {
    return -1;
  }
  // Terminates the text only when there is room; a completely filled buffer has no terminator.
  if (got > 0 && got < size) {
    buffer[got] = '\0';
  }
  return got;
}

int32_t ProtoSSLStat(ProtoSSLRef* ref, uint32_t selector, void* buffer, int32_t size) {
  // Copies out the socket pointer itself, null included; the record still owns the socket.
  if (selector == FourCC("sock")) {
    if (buffer == nullptr || size != static_cast<int32_t>(sizeof(ref->socket))) {
      return -1;
    }
    std::memcpy(buffer, &ref->socket, sizeof(ref->socket));
    return 0;
  }
  if (ref->socket == nullptr) {
    return -1;
  }
  const int32_t answer = SocketInfo(ref->socket, selector, 0, buffer, size);
  if (selector != FourCC("stat")) {
    return answer;
  }
  // The connection's own state overrides the socket's answer for "stat": failures give -1 and a
  // running lookup gives 0.
  if (ref->state >= kSSLLookupFailed) {
    return -1;
  }
  if (ref->state == kSSLResolving) {
    return 0;
  }
  // A connected socket counts as connected only once the handshake is done too; until then the
  // result is 0.
  if (answer <= 0 || ref->state == kSSLSecureEstablished || ref->state == kSSLPlainEstablished) {
    return answer;
  }
  return 0;
}

int32_t ProtoSSLBind(ProtoSSLRef* ref, const sockaddr* address, int32_t length) {
  // An existing socket is replaced, not reused, so a binding made before is lost.
  if (ref->socket != nullptr) {
    SocketClose(ref->socket);
  }
  ref->socket = SocketOpen(AF_INET, SOCK_STREAM, 0);
  if (ref->socket == nullptr) {
    return -7;
  }
  return SocketBind(ref->socket, address, length);
}

int32_t ProtoSSLListen(ProtoSSLRef* ref, int32_t backlog) {
  return SocketListen(ref->socket, backlog);
}

ProtoSSLRef* ProtoSSLAccept(ProtoSSLRef* ref, int32_t flag, sockaddr* address, int32_t* length) {
  // Accepted connections are plain, and a non-zero flag is refused.
  if (flag != 0 || ref->socket == nullptr) {
    return nullptr;
  }
  sockaddr_in peer = {};
  int32_t peerLength = sizeof(peer);
  SocketRecord* accepted = SocketAccept(ref->socket, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  if (accepted == nullptr) {
    return nullptr;
  }
  ProtoSSLRef* connection = ProtoSSLCreate();
  if (connection == nullptr) {
    // Until it is stored in a record, the accepted socket has no other owner and must be closed
    // here.
    SocketClose(accepted);
    return nullptr;
  }
  connection->socket = accepted;
  connection->peerAddress = peer;
  connection->state = kSSLPlainEstablished;
  connection->closed = 0;
  if (address != nullptr && length != nullptr) {
    // Copies no more than the caller's buffer holds, yet reports the full address length, as the
    // usual socket accept call does.
    const int32_t n = *length < peerLength ? *length : peerLength;
    if (n > 0) {
      std::memcpy(address, &peer, n);
    }
    *length = peerLength;
  }
  return connection;
}
