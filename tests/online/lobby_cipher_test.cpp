/*
 * Checks the lobby password cipher, which turns a password into a field of 30 characters. Encode
 * and Decode wrap the library calls in strings, while Password and Key supply random input. The
 * tests exchange fields with a separate Python process, decipher a field by hand to find its end
 * marker, and check how the cipher state is set up and continued. Padding changes between
 * encodings, so equality is checked on decoded text or a field's fixed start.
 */
#include "online/lobby/lobby_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace lobby_cipher_test {
namespace {

using online_test::FromHex;
using online_test::Hex;
using online_test::PeerProcess;

std::string PeersFolder() { return RepositoryRoot() + "/tests/online/peers"; }

// Compares member by member, so padding bytes in the struct cannot affect the result.
bool Same(const LobbyCipherState& a, const LobbyCipherState& b) {
  return std::memcmp(a.permutation, b.permutation, sizeof a.permutation) == 0 &&
         a.index == b.index && a.mix == b.mix;
}

std::string Encode(const std::string& plain, const std::vector<uint8_t>& key, int rounds = 16) {
  char out[kLobbyPasswordFieldSize];
  // The key goes with its explicit length, since a random key may contain a zero byte.
  LobbyPasswordEncode(out, sizeof out, plain.c_str(), key.data(), static_cast<int32_t>(key.size()),
                      rounds);
  // The string ends at the first zero byte, so the callers' size checks would also catch a field
  // cut short.
  return out;
}

std::string Decode(const std::string& text, const std::vector<uint8_t>& key, int rounds = 16) {
  char out[kLobbyPasswordFieldSize];
  LobbyPasswordDecode(out, sizeof out, text.c_str(), key.data(), static_cast<int32_t>(key.size()),
                      rounds);
  return out;
}

// A printable password of `length` characters, 0x20..0x7E.
std::string Password(std::mt19937& random, size_t length) {
  std::string text;
  // The remainder is 0..94, giving 0x20..0x7E. 0x7F stays out because it is the end marker.
  for (size_t n = 0; n < length; ++n) text += static_cast<char>(0x20 + random() % 95);
  return text;
}

std::vector<uint8_t> Key(std::mt19937& random) {
  std::vector<uint8_t> key(16);
  for (uint8_t& byte : key) byte = static_cast<uint8_t>(random());
  return key;
}

// The stand-in's independent cipher reads what we write and writes what we read, for every
// length around the 30-character field and many keys.
TEST(LobbyCipher, AgreesWithTheStandInBothWays) {
  PeerProcess peer({"/usr/bin/python3", PeersFolder() + "/lobby_cipher_peer.py"});
  ASSERT_EQ(peer.ReadLine(60), "ready");
  // The fixed seed gives the same keys and passwords on each run, so a failure can be repeated.
  std::mt19937 random(20);
  for (size_t length = 0; length <= 35; ++length) {
    for (int k = 0; k < 3; ++k) {
      const std::vector<uint8_t> key = Key(random);
      const std::string plain = Password(random, length);
      // Longer passwords are cut: of 35 characters, the first 30 are expected back.
      const std::string expected = plain.substr(0, 30);
      const std::string ours = Encode(plain, key);
      ASSERT_EQ(ours.size(), 30u);
      // A request holds the operation, key, round count and text. The 16 must match the default
      // rounds of Encode and Decode.
      peer.WriteLine("dec " + Hex(key.data(), key.size()) + " 16 " + Hex(ours.data(), ours.size()));
      const std::string theirsPlain = peer.ReadLine(60);
      // The peer answers "-" for an empty password, which is mapped to empty text before
      // comparing.
      EXPECT_EQ(theirsPlain == "-" ? "" : theirsPlain, Hex(expected.data(), expected.size()))
          << "length " << length;

      // The peer gets the uncut password, so from length 31 it must do the cutting itself.
      peer.WriteLine("enc " + Hex(key.data(), key.size()) + " 16 " + Hex(plain.data(), plain.size()));
      const std::vector<uint8_t> theirs = FromHex(peer.ReadLine(60));
      const std::string theirsText(theirs.begin(), theirs.end());
      ASSERT_EQ(theirsText.size(), 30u);
      EXPECT_EQ(Decode(theirsText, key), expected) << "length " << length;
    }
  }
}

TEST(LobbyCipher, FieldIsThirtyPrintableCharactersWithEndMarkerOnlyWhenShort) {
  const std::vector<uint8_t> key(16, 0x5A);
  struct Case {
    std::string plain;
    bool marker;
  };
  for (const Case& c : {Case{"", true}, Case{"pw", true}, Case{std::string(29, 'x'), true},
                        Case{std::string(30, 'y'), false}, Case{std::string(34, 'z'), false}}) {
    const std::string text = Encode(c.plain, key);
    ASSERT_EQ(text.size(), 30u);
    for (char ch : text) {
      EXPECT_GE(static_cast<uint8_t>(ch), 0x20);
      EXPECT_LE(static_cast<uint8_t>(ch), 0x7F);
    }
    EXPECT_EQ(Decode(text, key), c.plain.substr(0, 30));
    // Deciphered without stopping, the marker follows a short password.
    LobbyCipherState local;
    // The first 16 is the key length, the second the round count; both must match what Encode
    // used.
    LobbyCipherInit(&local, key.data(), 16, 16);
    uint8_t r = 0;
    bool sawMarker = false;
    for (size_t n = 0; n < text.size(); ++n) {
      uint8_t byte = 0;
      LobbyCipherStream(&local, &byte, 1);
      // r accumulates the stream bytes by XOR, so each position depends on those before it and
      // none can be skipped.
      r = static_cast<uint8_t>(r ^ byte);
      // Adding 0x40 keeps the dividend positive: for character 0x20 and r % 96 = 95, 32 - 95 + 64
      // = 1, which gives 0x21.
      const int p = (static_cast<uint8_t>(text[n]) - r % 96 + 0x40) % 96 + 0x20;
      // The marker belongs right after the password, at index 29 for 29 characters. With 30 or
      // more, the loop never reaches that index and the flag stays false.
      if (n == c.plain.size()) sawMarker = p == 0x7F;
    }
    EXPECT_EQ(sawMarker, c.marker) << c.plain.size();
  }
}

// Padding differs between encodings (the generator moves on) while the password reads back.
TEST(LobbyCipher, PaddingMovesOnButDecodingIgnoresIt) {
  const std::vector<uint8_t> key(16, 7);
  const std::string first = Encode("abc", key);
  const std::string second = Encode("abc", key);
  EXPECT_EQ(first.substr(0, 4), second.substr(0, 4));  // three characters and the marker
  // The first four characters match, so the difference must lie in the 26 padding characters.
  EXPECT_NE(first, second);
  EXPECT_EQ(Decode(first, key), "abc");
  EXPECT_EQ(Decode(second, key), "abc");
  EXPECT_NE(Decode(first, std::vector<uint8_t>(16, 8)), "abc");
}

TEST(LobbyCipher, InitRoundsAndKeyForms) {
  const uint8_t key[] = "key text";
  LobbyCipherState a;
  LobbyCipherState b;
  // A terminated text key is the same as its bytes with their length.
  LobbyCipherInit(&a, key, -1, 2);
  // The 8 leaves out the terminator, which sizeof key would count as a ninth byte.
  LobbyCipherInit(&b, key, 8, 2);
  EXPECT_TRUE(Same(a, b));
  // Continuing runs more mixing on the same permutation; a fresh start forgets it.
  LobbyCipherInit(&b, key, 8, -1);
  EXPECT_NE(std::memcmp(a.permutation, b.permutation, 256), 0);
  LobbyCipherInit(&b, key, 8, 2);
  EXPECT_TRUE(Same(a, b));
  // An empty key changes nothing, in either form.
  LobbyCipherState before = a;
  // The negative round count continues from the present state, so that state is what must survive.
  LobbyCipherInit(&a, key, 0, -3);
  LobbyCipherInit(&a, reinterpret_cast<const uint8_t*>(""), -1, -3);
  EXPECT_TRUE(Same(a, before));
  // The permutation stays a permutation through mixing and streaming.
  uint8_t stream[1000] = {};
  LobbyCipherStream(&a, stream, sizeof stream);
  std::vector<int> seen(256);
  // The table has 256 entries, so a count of one for each value means no duplicates and no gaps.
  for (uint8_t v : a.permutation) ++seen[v];
  for (int count : seen) EXPECT_EQ(count, 1);
}

TEST(LobbyCipher, SelfTestPrintsAndReadsBack) {
  std::string printed;
  // The lambda captures nothing; the string reaches it through the context pointer, and += joins
  // the pieces if it is called repeatedly.
  LobbyPasswordCipherSelfTest(
      [](void* context, const char* text) { *static_cast<std::string*>(context) += text; },
      &printed);
  EXPECT_EQ(printed.rfind("encoding: the test string\nencoded: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("decoded: the test string\n"), std::string::npos) << printed;
  // The 9 skips the label "encoded: " itself, so the measured span starts at the encoded output.
  const size_t begin = printed.find("encoded: ") + 9;
  const size_t end = printed.find("decoded: ");
  EXPECT_EQ(end - begin, 32u * 3);
}

}  // namespace
}  // namespace lobby_cipher_test
