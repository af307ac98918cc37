// Frame assembly and queueing of the lobby transport, fed bytes directly (no connection).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/core/four_cc.h"
#include "online/lobby/lobby_transport.h"
#include "online/ssl/proto_ssl_frame_crypt.h"
#include "online/sockets/socket_layer.h"

namespace lobby_transport_frames_test {
namespace {

// Checks how a LobbyTransport assembles, refuses and queues frames by handing it bytes through
// LobbyTransportFeed and reading them back with Peek or Recv; the sending tests look into its send
// buffer instead. A frame is a 12-byte header of three big-endian words, command, status and total
// length, followed by the payload. Frame builds one in the clear, with a length field that may
// differ from the real size, and Sealed adds an 8-byte tag and encrypts the whole with the crypt
// from FarEnd. Only the tests that start a connection attempt and update it bring up the socket
// layer, and they destroy their transport before taking it down.
std::vector<uint8_t> Frame(uint32_t command, uint32_t status, const std::string& payload,
                           uint32_t length) {
  std::vector<uint8_t> bytes;
  for (uint32_t word : {command, status, length}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// The length field counts the header too, so an empty payload gives 12.
std::vector<uint8_t> Frame(uint32_t command, uint32_t status, const std::string& payload) {
  return Frame(command, status, payload, static_cast<uint32_t>(12 + payload.size()));
}

// The two 16-byte halves differ, so using the wrong one for a direction would show.
const uint8_t kKeyPair[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The far end of a crypt keyed with kKeyPair: it sends on the transport's receive key.
FrameCrypt FarEnd() {
  uint8_t swapped[32];
  // The halves change places: bytes 17 to 32 come first here and 1 to 16 second, so each end sends
  // with the key the other receives with.
  std::memcpy(swapped, kKeyPair + 16, 16);
  std::memcpy(swapped + 16, kKeyPair, 16);
  FrameCrypt crypt{};
  FrameCryptInit(&crypt, swapped);
  return crypt;
}

// A signed, encrypted frame whose length field says `length` (default: the real one).
std::vector<uint8_t> Sealed(FrameCrypt* far, const std::string& payload, int64_t length = -1,
                            bool spoilTag = false) {
  // Header, payload and 8-byte tag: "LEAD=1" gives 12 + 6 + 8 = 26.
  const uint32_t wire = static_cast<uint32_t>(12 + payload.size() + 8);
  // A given length changes only the header field; the bytes on the wire keep their real size.
  std::vector<uint8_t> bytes = Frame(FourCC("news"), 0, payload, length < 0 ? wire : static_cast<uint32_t>(length));
  // Makes room for the tag, which has to exist before signing because the size passed there
  // includes it.
  bytes.resize(wire);
  FrameCryptSign(far, bytes.data(), static_cast<int32_t>(bytes.size()));
  // Flipped after signing and before encrypting, so the frame decrypts normally and only the tag
  // comparison can refuse it.
  if (spoilTag) bytes.back() ^= 1;
  // Encrypting moves the far crypt's stream on, so frames must be fed in the order they were
  // sealed.
  FrameCryptEncrypt(far, bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

// Holds one transport for TearDown to destroy. Make overwrites the pointer without destroying an
// earlier transport, so call it once per test; a test that destroys the transport itself must
// reset the pointer, or it would be destroyed twice.
class TransportFrames : public testing::Test {
 protected:
  void TearDown() override { LobbyTransportDestroy(transport_); }
  LobbyTransport* Make(int32_t size) {
    transport_ = LobbyTransportCreate(size);
    return transport_;
  }
  LobbyTransport* transport_ = nullptr;
};

TEST_F(TransportFrames, HeaderLengthsOutsideTheFrameLimitsOrTheBufferAreRefused) {
  struct Case {
    int32_t buffer;
    uint32_t length;
    bool accepted;
  };
  // A length must cover the 12-byte header, stay within 32768 and leave one spare byte in the
  // buffer: 8191 + 1 fits into 8192, while 8192 + 1 does not.
  const Case cases[] = {
      {8192, 11, false}, {8192, 12, true},    {8192, 0, false},        {8192, 0xFFFFFFFF, false},
      {8192, 8191, true}, {8192, 8192, false},  // the terminator must fit too
      {40000, 32768, true}, {40000, 32769, false},
  };
  for (const Case& c : cases) {
    LobbyTransport* t = LobbyTransportCreate(c.buffer);
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> bytes = Frame(FourCC("ping"), 7, "", c.length);
    // Only the header is fed, so the length is judged before a payload byte arrives.
    EXPECT_EQ(LobbyTransportFeed(t, bytes.data(), 12) >= 0, c.accepted) << c.length;
    if (c.accepted) {
      // After the header, 'ibuf' is the payload still expected: for 8191 that is 8179.
      EXPECT_EQ(LobbyTransportStatus(t, FourCC("ibuf")), c.length - 12);
    }
    LobbyTransportDestroy(t);
  }
}

TEST_F(TransportFrames, FramesCutAtEveryByteAssembleTheSame) {
  LobbyTransport* t = Make(256);
  const std::vector<uint8_t> first = Frame(FourCC("+usr"), 0x10203040, "PERS=abc\nFLAGS=3\n");
  const std::vector<uint8_t> second = Frame(FourCC("~png"), 0, "");
  std::vector<uint8_t> stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  size_t at = 0;
  // One byte at a time: only a complete frame is handed out, and the second waits for it.
  while (LobbyTransportStatus(t, FourCC("ibuf")) != 0 || at == 0 || at < first.size()) {
    // The loop cannot rely on 'ibuf' alone, which says nothing of the payload until the header is
    // in; hence the extra conditions on the position.
    ASSERT_EQ(LobbyTransportFeed(t, stream.data() + at, 1), 1);
    ++at;
  }
  // The first frame has 12 + 17 = 29 bytes. Had it not been complete at its last byte, the loop
  // would have run on into the second.
  EXPECT_EQ(at, first.size());
  // A return of 0 means the byte was not taken, so the position stays put and the same byte is
  // offered again after Recv.
  EXPECT_EQ(LobbyTransportFeed(t, stream.data() + at, 1), 0) << "a frame is at hand";
  uint32_t command = 0;
  uint32_t status = 0;
  char buffer[64];
  EXPECT_EQ(LobbyTransportRecv(t, &command, &status, buffer, sizeof buffer), 17);
  EXPECT_EQ(command, FourCC("+usr"));
  EXPECT_EQ(status, 0x10203040u);
  EXPECT_STREQ(buffer, "PERS=abc\nFLAGS=3\n");
  EXPECT_EQ(LobbyTransportFeed(t, stream.data() + at, static_cast<int32_t>(stream.size() - at)), 12);
  const char* payload = nullptr;
  // Peek returns the payload length, so 0 is a frame with an empty payload and -1 means no frame.
  EXPECT_EQ(LobbyTransportPeek(t, &command, nullptr, &payload), 0);
  EXPECT_EQ(command, FourCC("~png"));
  EXPECT_STREQ(payload, "") << "an empty payload reads as an empty text";
}

TEST_F(TransportFrames, RecvCopiesWhatFitsTerminatesAndReturnsTheFullLength) {
  LobbyTransport* t = Make(256);
  const std::vector<uint8_t> bytes = Frame(FourCC("news"), 0, "ABCDEFGH");
  struct Case {
    int32_t size;
    const char* copied;
  };
  // The size includes the terminator: 4 leaves room for three letters, 8 is one short of the whole
  // text, 9 fits it exactly and 1 holds the terminator alone.
  for (const Case& c : {Case{4, "ABC"}, Case{8, "ABCDEFG"}, Case{9, "ABCDEFGH"}, Case{1, ""}}) {
    // All 20 bytes, 12 + 8, are taken again in each round only because the previous Recv freed the
    // place, even when it cut the copy.
    ASSERT_EQ(LobbyTransportFeed(t, bytes.data(), static_cast<int32_t>(bytes.size())), 20);
    char buffer[16];
    // The filler makes a write beyond the given size visible at buffer[c.size].
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t command = 0;
    EXPECT_EQ(LobbyTransportRecv(t, &command, nullptr, buffer, c.size), 8);
    EXPECT_STREQ(buffer, c.copied);
    EXPECT_EQ(buffer[c.size], 'x') << "nothing written past the given size";
    EXPECT_EQ(LobbyTransportPeek(t, &command, nullptr, nullptr), -1) << "the frame is gone";
  }
  // Without outputs to fill nothing is taken.
  ASSERT_EQ(LobbyTransportFeed(t, bytes.data(), static_cast<int32_t>(bytes.size())), 20);
  EXPECT_EQ(LobbyTransportRecv(t, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(LobbyTransportPeek(t, nullptr, nullptr, nullptr), -1);
  uint32_t status = 1;
  // One output is enough to take the frame. The 8 returned shows that the two refused calls left
  // it in place, and the status starts at 1 so that the 0 must have been written.
  EXPECT_EQ(LobbyTransportRecv(t, nullptr, &status, nullptr, 0), 8);
  EXPECT_EQ(status, 0u);
}

TEST_F(TransportFrames, UnderTheCryptTagAndLengthAreChecked) {
  struct Case {
    const char* name;
    std::string payload;
    int64_t length;
    bool spoil;
    bool accepted;
  };
  // The smallest length under the crypt is 12 + 8 = 20, so 19 is refused although it would pass in
  // the clear.
  const Case cases[] = {
      {"empty payload", "", -1, false, true},
      {"text", "NAME=x", -1, false, true},
      {"wrong tag", "NAME=x", -1, true, false},
      {"length below header and tag", "", 19, false, false},
      {"length of a bare header", "", 12, false, false},
  };
  for (const Case& c : cases) {
    LobbyTransport* t = LobbyTransportCreate(256);
    // Keys the crypt directly, so neither a ticket nor a connection is needed.
    FrameCryptInit(&t->crypt, kKeyPair);
    FrameCrypt far = FarEnd();
    // A good frame first, so that the case is read in the middle of the stream.
    const std::vector<uint8_t> lead = Sealed(&far, "LEAD=1");
    ASSERT_EQ(LobbyTransportFeed(t, lead.data(), static_cast<int32_t>(lead.size())), 26);
    uint32_t command = 0;
    char buffer[64];
    // Recv returns 6 for the 26 bytes fed: the tag is checked and left out of the payload.
    ASSERT_EQ(LobbyTransportRecv(t, &command, nullptr, buffer, sizeof buffer), 6);
    const std::vector<uint8_t> bytes = Sealed(&far, c.payload, c.length, c.spoil);
    const int32_t taken = LobbyTransportFeed(t, bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(taken >= 0, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(LobbyTransportRecv(t, &command, nullptr, buffer, sizeof buffer),
                static_cast<int32_t>(c.payload.size()))
          << c.name;
      EXPECT_EQ(buffer, c.payload) << c.name;
    } else {
      EXPECT_EQ(LobbyTransportPeek(t, &command, nullptr, nullptr), -1)
          << c.name << ": a refused frame is never handed out";
    }
    LobbyTransportDestroy(t);
  }
}

TEST_F(TransportFrames, SendQueuesWholeFramesUntilTheBufferIsFull) {
  LobbyTransport* t = Make(64);
  // Idle: frames queue and nothing connects. NAME=x with its terminator is 19 bytes.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, "NAME=x", -1), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 19);
  // An explicit length adds no terminator: 12 + 10 = 22, and 19 + 22 = 41. With -1 the text's
  // terminator is sent and counted.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, "0123456789", 10), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 41);
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, "0123456789a", 11), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 64) << "exactly full";
  // Even a bare 12-byte header finds no room now, and the frame is refused whole instead of being
  // cut.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, nullptr, 0), -1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 64) << "a refused frame queues nothing";
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyIdle);
  const uint8_t expected[] = {'a', 'u', 't', 'h', 0, 0, 0, 0, 0, 0, 0, 19, 'N', 'A', 'M', 'E', '=', 'x', 0};
  EXPECT_EQ(std::memcmp(t->sendBuffer, expected, sizeof expected), 0);
  // Disconnecting drops what is queued and moves the state from idle to disconnected, though no
  // connection was ever made.
  LobbyTransportDisconnect(t);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyDisconnected);
}

// A ticket attempt writes the 64-byte "?tic" frame into the send buffer: smaller buffers are
// refused at creation, and one of exactly 64 bytes carries it.
TEST_F(TransportFrames, BuffersMustHoldTheTicketFrame) {
  for (const int32_t size : {0, 12, 13, 40, 63}) {
    EXPECT_EQ(LobbyTransportCreate(size), nullptr) << size;
  }
  // The attempt below opens a real socket, so the socket layer must be up first.
  ASSERT_EQ(SocketCreate(2), 0);
  LobbyTransport* t = Make(64);
  ASSERT_NE(t, nullptr);
  uint8_t ticket[kLobbyTicketDataSize];
  std::memset(ticket, 0x5A, sizeof ticket);
  LobbyTransportSetTicket(t, ticket, kLobbyTicketDataSize);
  // Nobody listens there; the attempt starts all the same and queues its "?tic".
  ASSERT_EQ(LobbyTransportConnect(t, nullptr, 0x7F000001, 9), 0);
  LobbyTransportUpdate(t);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 1);
  ASSERT_EQ(LobbyTransportStatus(t, FourCC("obuf")), kLobbyTicketFrameSize);
  const std::vector<uint8_t> tic(t->sendBuffer, t->sendBuffer + 12);
  EXPECT_EQ(tic, Frame(FourCC("?tic"), 0, "", 64));
  // The payload is the 52 bytes that follow the ticket's first 32; with the header that makes 12 +
  // 52 = 64.
  EXPECT_EQ(std::memcmp(t->sendBuffer + 12, ticket + 32, 52), 0);
  LobbyTransportDestroy(t);
  // Keeps TearDown from destroying the transport a second time.
  transport_ = nullptr;
  SocketDestroy(0);
}

// With a ticket stored, frames queued in the clear are sealed behind the next attempt's
// "?tic", each 8 bytes longer: the one that would not fit there is refused when queued, and
// every frame accepted goes out.
TEST_F(TransportFrames, WithATicketAFrameThatWouldNotFitBehindTheTicketIsRefusedWhenQueued) {
  ASSERT_EQ(SocketCreate(2), 0);
  LobbyTransport* t = Make(120);
  uint8_t ticket[kLobbyTicketDataSize];
  std::memset(ticket, 0x5A, sizeof ticket);
  LobbyTransportSetTicket(t, ticket, kLobbyTicketDataSize);
  // Sealed: 64 for the "?tic", then 19 + 8, 22 + 8 (one byte too many), 21 + 8.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, "NAME=x", -1), 0);
  // Sealed, it would end at 64 + 27 + 30 = 121, one past the buffer, although in the clear 19 + 22
  // = 41 would fit easily.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, "0123456789", 10), -1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 19) << "a refused frame queues nothing";
  // One byte less ends at 64 + 27 + 29 = 120, exactly full.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("pers"), 0, "012345678", 9), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 40);
  ASSERT_EQ(LobbyTransportConnect(t, nullptr, 0x7F000001, 9), 0);
  LobbyTransportUpdate(t);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 120) << "the ticket and both frames, sealed";
  EXPECT_EQ(t->frameCount, 3);
  // Without a ticket the clear frames only need room in the buffer.
  LobbyTransportDisconnect(t);
  LobbyTransportSetTicket(t, nullptr, 0);
  // 12 + 107 = 119 fits into 120; behind a ticket the same frame would need 64 + 127 = 191 and be
  // refused.
  EXPECT_EQ(LobbyTransportSend(t, FourCC("auth"), 0, std::string(107, 'x').c_str(), 107), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("obuf")), 119);
  LobbyTransportDestroy(t);
  transport_ = nullptr;
  SocketDestroy(0);
}

TEST_F(TransportFrames, SettingsAndSelectorsWithoutAConnection) {
  LobbyTransport* t = Make(128);
  EXPECT_EQ(LobbyTransportConnect(t, std::string(64, 'h').c_str(), 0, 1), -1)
      << "a cut name would be another host";
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyIdle);
  // 63 characters is the longest name taken. Nothing updates the transport afterwards, so no
  // socket is opened: 'stat' already reads connecting while 'sock' is still 0.
  EXPECT_EQ(LobbyTransportConnect(t, std::string(63, 'h').c_str(), 0x0A000001, 11190), 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("stat")), kLobbyConnecting);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("addr")), 0x0A000001);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("port")), 11190);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("secu")), 0);
  LobbyTransportSecure(t, 2);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("secu")), 0) << "only 1 asks for security";
  LobbyTransportSecure(t, 1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("secu")), 1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("sock")), 0);
  // An unknown selector reads as 0, the same as a known one that is off.
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("what")), 0);

  uint8_t ticket[kLobbyTicketDataSize];
  std::memset(ticket, 0xAB, sizeof ticket);
  LobbyTransportSetTicket(t, ticket, kLobbyTicketDataSize);
  EXPECT_EQ(t->hasTicket, 1);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 0) << "a ticket counts from the next attempt";
  // Keyed by hand, so that 'cryp' reading 0 below shows the ticket call resetting the crypt too.
  FrameCryptInit(&t->crypt, kKeyPair);
  // A ticket one byte short is not ignored: it clears the stored one, leaving the transport
  // without any.
  LobbyTransportSetTicket(t, ticket, 83);
  EXPECT_EQ(t->hasTicket, 0);
  EXPECT_EQ(LobbyTransportStatus(t, FourCC("cryp")), 0);
  for (uint8_t byte : t->ticket) ASSERT_EQ(byte, 0) << "a replaced ticket is wiped";
  // Giving up the ticket with '@tic' wipes it as well.
  LobbyTransportSetTicket(t, ticket, kLobbyTicketDataSize);
  LobbyTransportDisconnect(t);
  EXPECT_EQ(LobbyTransportSend(t, FourCC("@tic"), 0, "RC4+MD5-V2", -1), 0);
  EXPECT_EQ(t->hasTicket, 0);
  for (uint8_t byte : t->ticket) ASSERT_EQ(byte, 0);
}

}  // namespace
}  // namespace lobby_transport_frames_test
