// The lobby frame crypt and session tickets: a client crypt keyed from a ticket store talks to
// the service-side mirror opened from the same ticket. Digests checked with Python's hashlib.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/ssl/proto_ssl_frame_crypt.h"
#include "support/online_test_support.h"

namespace {

// The hex strings these tests expect belong to this secret, the name bob and kIssued, so a change
// to any of these inputs means working those strings out again.
const uint8_t kSecret[kFrameServiceSecretSize] = {
    0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x20};
constexpr uint32_t kIssued = 1'700'000'000;

// The 12-byte header "auth", status 0, wire length 27, then the payload "NAME=x" and its NUL.
std::vector<uint8_t> AuthFrameWithRoomForTag() {
  std::vector<uint8_t> frame = online_test::FromHex("61757468000000000000001b");
  const char payload[] = "NAME=x";
  // sizeof counts the NUL, so 7 bytes follow the 12 of the header; the 8 for the tag then bring
  // the total to 27, the length the header already states.
  frame.insert(frame.end(), payload, payload + sizeof(payload));
  frame.resize(frame.size() + kFrameTagSize, 0);
  return frame;
}

TEST(FrameCrypt, TagIsTheFirstEightBytesOfTheMd5OfTheFrame) {
  FrameTicketStore store;
  FrameTicketIssue(&store, kSecret, "bob", kIssued);
  FrameCrypt client;
  ASSERT_EQ(FrameCryptInit(&client, store.keyPair), 1);
  std::vector<uint8_t> frame = AuthFrameWithRoomForTag();
  EXPECT_EQ(FrameCryptWireLength(&client, 19), 27);
  // Sign gets the full wire length, tag room included, and writes the tag into the last 8 bytes,
  // which start at 27 - 8 = 19.
  ASSERT_EQ(FrameCryptSign(&client, frame.data(), 27), 0);
  EXPECT_EQ(online_test::Hex(frame.data() + 19, 8), "cf6867c5ae9c734e");
}

TEST(FrameCrypt, ClientAndServiceMirrorUnderstandEachOther) {
  FrameTicketStore store;
  FrameTicketIssue(&store, kSecret, "bob", kIssued);
  uint8_t keyPair[kFrameKeyPairSize];
  uint8_t ticket[kFrameTicketSize];
  ASSERT_EQ(FrameTicketGet(&store, keyPair, ticket), 1);
  FrameCrypt client;
  FrameCrypt service;
  ASSERT_EQ(FrameCryptInit(&client, keyPair), 1);
  ASSERT_EQ(FrameTicketOpen(&service, kSecret, ticket, kIssued + 10), 1);

  // Each round sends one frame either way, so the later rounds also check that both sides stay in
  // step after earlier traffic.
  for (int round = 0; round < 3; ++round) {
    FrameCrypt* senders[] = {&client, &service};
    for (FrameCrypt* sender : senders) {
      FrameCrypt* receiver = sender == &client ? &service : &client;
      const std::vector<uint8_t> plain = AuthFrameWithRoomForTag();
      std::vector<uint8_t> wire = plain;
      ASSERT_EQ(FrameCryptSign(sender, wire.data(), 27), 0);
      const std::vector<uint8_t> signedFrame = wire;
      FrameCryptEncrypt(sender, wire.data(), 27);
      EXPECT_NE(wire, signedFrame);
      // The receiver decrypts the header first, then the rest.
      FrameCryptDecrypt(receiver, wire.data(), 12);
      // One encrypt call over 27 bytes is undone by two calls over 12 and 15, so decryption has to
      // carry on where the previous call stopped.
      FrameCryptDecrypt(receiver, wire.data() + 12, 15);
      EXPECT_EQ(wire, signedFrame);
      EXPECT_TRUE(FrameCryptIsActive(receiver));
      EXPECT_EQ(FrameCryptVerify(receiver, wire.data(), 27), 0);
      EXPECT_EQ(FrameCryptPayloadLength(receiver, 27), 19);
    }
  }
}

TEST(FrameCrypt, VerifyRefusesShortFramesAndWrongTags) {
  FrameTicketStore store;
  FrameTicketIssue(&store, kSecret, "bob", kIssued);
  FrameCrypt crypt;
  FrameCryptInit(&crypt, store.keyPair);
  std::vector<uint8_t> frame = AuthFrameWithRoomForTag();
  ASSERT_EQ(FrameCryptSign(&crypt, frame.data(), 27), 0);
  EXPECT_EQ(FrameCryptVerify(&crypt, frame.data(), 27), 0) << "inactive: everything passes";
  uint8_t scratch[1] = {0};
  FrameCryptDecrypt(&crypt, scratch, 1);  // makes it active
  EXPECT_EQ(FrameCryptVerify(&crypt, frame.data(), 27), 0);
  // Seven bytes can't hold a tag, so verify and sign both give -1, a different answer from the -2
  // for a tag that doesn't match.
  EXPECT_EQ(FrameCryptVerify(&crypt, frame.data(), 7), -1);
  EXPECT_EQ(FrameCryptSign(&crypt, frame.data(), 7), -1);
  // Byte 5 lies in the status word, so one flipped bit there shows that the tag covers the header
  // too.
  frame[5] ^= 1;
  EXPECT_EQ(FrameCryptVerify(&crypt, frame.data(), 27), -2);
  EXPECT_EQ(FrameCryptVerify(&crypt, frame.data(), 8), -2) << "empty frame, wrong tag";
}

TEST(FrameCrypt, LengthsFollowTheEnabledAndActiveFlags) {
  FrameTicketStore store;
  FrameTicketIssue(&store, kSecret, "bob", kIssued);
  FrameCrypt off;
  EXPECT_EQ(FrameCryptInit(&off, nullptr), 0);
  FrameCrypt on;
  FrameCryptInit(&on, store.keyPair);
  // The copy is taken before any decrypt, so only the copy turns active and the first crypt stays
  // enabled but inactive.
  FrameCrypt active = on;
  uint8_t scratch[1] = {0};
  FrameCryptDecrypt(&active, scratch, 1);
  struct LengthCase {
    FrameCrypt* crypt;
    int32_t n;
    int32_t wire;
    int32_t payload;
  };
  // The wire length grows by 8 once the crypt is enabled; the payload length shrinks by 8 only
  // when it is active and n is at least 8. An active crypt therefore turns 20 into 12 and 8 into
  // 0, but leaves 7 as it is.
  const LengthCase cases[] = {
      {&off, 20, 20, 20},   {&on, 20, 28, 20},     {&active, 20, 28, 12},
      {&active, 8, 16, 0},  {&active, 7, 15, 7},   {&off, 0, 0, 0},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(FrameCryptWireLength(c.crypt, c.n), c.wire) << c.n;
    EXPECT_EQ(FrameCryptPayloadLength(c.crypt, c.n), c.payload) << c.n;
  }
  EXPECT_FALSE(FrameCryptIsActive(&off));
  EXPECT_FALSE(FrameCryptIsActive(&on));

  // A disabled crypt leaves bytes alone and signs nothing.
  std::vector<uint8_t> frame = AuthFrameWithRoomForTag();
  const std::vector<uint8_t> before = frame;
  FrameCryptEncrypt(&off, frame.data(), 27);
  FrameCryptDecrypt(&off, frame.data(), 27);
  // Three bytes are too few for a tag, yet a disabled crypt answers 0 where an enabled one gives
  // -1.
  EXPECT_EQ(FrameCryptSign(&off, frame.data(), 3), 0);
  EXPECT_EQ(frame, before);
  EXPECT_FALSE(FrameCryptIsActive(&off));
}

TEST(FrameTicket, KeysComeFromTheNameAndTheTicketLivesAnHour) {
  FrameTicketStore store;
  FrameTicketIssue(&store, kSecret, "bob", kIssued);
  EXPECT_EQ(online_test::Hex(store.keyPair, 32),
            "48f70313dbed4864646cb23abb008e6925ffed8e10a9b83cf996c3c2eeb6ee6b");
  EXPECT_EQ(online_test::Hex(store.ticket, 16), "99b9dfc9444514925b70592df87d9e01");
  uint8_t ticket[kFrameTicketSize];
  EXPECT_EQ(FrameTicketGet(&store, nullptr, ticket), 1);
  EXPECT_EQ(std::memcmp(ticket, store.ticket, kFrameTicketSize), 0);
  // The ticket begins with the 16 bytes checked above, and the sealed key pair comes right after
  // them.
  const uint8_t* sealed = store.ticket + 16;
  EXPECT_NE(std::memcmp(sealed, store.keyPair, 32), 0) << "the key pair travels sealed";

  struct AgeCase {
    uint32_t now;
    int accepted;
  };
  // Both ends of the hour are accepted: ages 0 and 3600 pass, 3601 is too old, and a ticket issued
  // one second in the future is refused.
  const AgeCase cases[] = {
      {kIssued, 1}, {kIssued + 3600, 1}, {kIssued + 3601, 0}, {kIssued - 1, 0}};
  for (const AgeCase& c : cases) {
    FrameCrypt crypt;
    EXPECT_EQ(FrameTicketOpen(&crypt, kSecret, store.ticket, c.now), c.accepted) << c.now;
  }
}

}  // namespace
