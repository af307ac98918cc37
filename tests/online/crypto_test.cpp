// Known-answer tests of RC4 (RFC 6229), MD5 (RFC 1321), SHA-1 (FIPS 180-1 / RFC 3174) and the
// RSA public operation (expected values computed with Python's pow).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "online/crypto/crypt_compare.h"
#include "online/crypto/crypt_md5.h"
#include "online/crypto/crypt_rc4.h"
#include "online/crypto/crypt_rsa.h"
#include "online/crypto/crypt_sha1.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace {

// RFC 6229 keystream at the offsets the RFC lists, for a 40-bit and a 128-bit key.
struct Rc4Vector {
  // Key bytes as hex text, two digits to a byte: ten digits make the 40-bit key and 32 digits the
  // 128-bit one.
  const char* key;
  // Number of keystream bytes that come before the 16 compared ones.
  int offset;
  // Sixteen bytes in the lower-case form that Hex is expected to print, since the tests compare
  // text with text.
  const char* keystream;
};

// The offsets come in pairs around multiples of 256, such as 240 and 256, so the checks touch both
// sides of the point where RC4's byte-sized index wraps. The largest offset is 4096, which fixes
// the 4112-byte buffer of the long test below; a 128-bit row with a larger offset would read past
// that buffer.
const Rc4Vector kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 496, "42b7d0cdd918a8a33dd51781c81f4041"},
    {"0102030405", 512, "6459844432a7da923cfb3eb4980661f6"},
    {"0102030405", 752, "ec10327bde2beefd18f9277680457e22"},
    {"0102030405", 768, "eb62638d4f0ba1fe9fca20e05bf8ff2b"},
    {"0102030405", 1008, "45129048e6a0ed0b56b490338f078da5"},
    {"0102030405", 1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
    {"0102030405", 2032, "1eb14a0c13b3bf47fa2a0ba93ad45b8b"},
    {"0102030405", 2048, "cc582f8ba9f265e2b1be9112e975d2d7"},
    {"0102030405", 3056, "f2e30f9bd102ecbf75aaade9bc35c43c"},
    {"0102030405", 3072, "ec0e11c479dc329dc8da7968fe965681"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 496, "b6d1e6c4a5e4771cad79538df295fb11"},
    {"0102030405060708090a0b0c0d0e0f10", 512, "c68c1d5c559a974123df1dbc52a43b89"},
    {"0102030405060708090a0b0c0d0e0f10", 752, "c5ecf88de897fd57fed301701b82a259"},
    {"0102030405060708090a0b0c0d0e0f10", 768, "eccbe13de1fcc91c11a0b26c0bc8fa4d"},
    {"0102030405060708090a0b0c0d0e0f10", 1008, "e7a72574f8782ae26aabcf9ebcd66065"},
    {"0102030405060708090a0b0c0d0e0f10", 1024, "bdf0324e6083dcc6d3cedd3ca8c53c16"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
    {"0102030405060708090a0b0c0d0e0f10", 2032, "d03d1bc03cd33d70dff9fa5d71963ebd"},
    {"0102030405060708090a0b0c0d0e0f10", 2048, "8a44126411eaa78bd51e8d87a8879bf5"},
    {"0102030405060708090a0b0c0d0e0f10", 3056, "fabeb76028ade2d0e48722e46c4615a3"},
    {"0102030405060708090a0b0c0d0e0f10", 3072, "c05d88abd50357f935a63c59ee537623"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};

// Returns the state by value, so each caller owns a stream that starts at offset 0 and no position
// carries over from one check to the next. The pass count goes through unchanged, zero included,
// because one test depends on how Rc4Init treats it.
Rc4State KeyedRc4(const std::vector<uint8_t>& key, int passes) {
  Rc4State state;
  Rc4Init(&state, key.data(), static_cast<int32_t>(key.size()), passes);
  return state;
}

// Checks Rc4Skip against published bytes: each row starts from a newly keyed state, so a wrong
// skip in one row cannot hide or cause an error in another.
TEST(Rc4, MatchesRfc6229WhenSkippingToEachOffset) {
  for (const Rc4Vector& v : kRfc6229) {
    Rc4State state = KeyedRc4(online_test::FromHex(v.key), 1);
    // A skip has to move the state just as encrypting that many bytes would. The rows with offset
    // 0 also check that skipping nothing leaves the stream at its start.
    Rc4Skip(&state, v.offset);
    // RC4 XORs its keystream into the buffer, so a buffer of zeros comes out as the keystream
    // itself.
    std::vector<uint8_t> bytes(16, 0);
    Rc4Apply(&state, bytes.data(), 16);
    EXPECT_EQ(online_test::Hex(bytes.data(), bytes.size()), v.keystream) << "key " << v.key << " offset " << v.offset;
  }
}

// Ties the ways of consuming a stream together: one long Apply is first checked against the
// published rows, then serves as the reference for a mix of short applies and skips.
TEST(Rc4, OneLongApplyEqualsSkipThenApplyAndPiecewiseApply) {
  const std::vector<uint8_t> key = online_test::FromHex("0102030405060708090a0b0c0d0e0f10");
  // 4112 is the last listed offset, 4096, plus the 16 bytes compared there.
  std::vector<uint8_t> whole(4112, 0);
  Rc4State one = KeyedRc4(key, 1);
  Rc4Apply(&one, whole.data(), static_cast<int32_t>(whole.size()));
  for (const Rc4Vector& v : kRfc6229) {
    // The long stream was made with the 128-bit key, so the 40-bit rows do not apply to it.
    // Wrapping the key in a std::string compares the characters rather than two pointers.
    if (std::string(v.key) == "0102030405060708090a0b0c0d0e0f10") {
      EXPECT_EQ(online_test::Hex(whole.data() + v.offset, 16), v.keystream) << v.offset;
    }
  }
  // Uneven pieces, with skips in between, give the same bytes at the same positions.
  Rc4State pieces = KeyedRc4(key, 1);
  // Starts as zeros so that applied pieces leave bare keystream here, comparable with the long
  // run.
  std::vector<uint8_t> got(whole.size(), 0);
  size_t at = 0;
  // Piece sizes run 7, 14, 21 and so on up to 56, then 63 % 61 = 2, 9, 16, so the cuts fall at
  // irregular positions. Pieces 61 and 122 have size 0, which checks an empty Apply in mid-stream;
  // the loop still ends because the piece number keeps growing. The minimum cuts the last piece to
  // what is left of the buffer.
  for (int piece = 1; at < got.size(); ++piece) {
    const int n = static_cast<int>(std::min<size_t>(piece * 7 % 61, got.size() - at));
    // Every third piece is skipped and its bytes are copied from the reference, so the final
    // comparison judges only the applied pieces. A skip of the wrong length shows up in the
    // applied piece that follows it, whose keystream would be shifted.
    if (piece % 3 == 0) {
      Rc4Skip(&pieces, n);
      std::memcpy(got.data() + at, whole.data() + at, n);
    } else {
      Rc4Apply(&pieces, got.data() + at, n);
    }
    at += n;
  }
  EXPECT_EQ(got, whole);
}

// The pass count is part of the key setup, so both ends of a stream must use the same one: the
// same five key bytes give an unrelated keystream after three passes. Zero and one pass must agree
// with each other and with the first RFC row.
TEST(Rc4, ExtraKeySchedulePassesChangeTheStream) {
  const std::vector<uint8_t> key = online_test::FromHex("0102030405");
  struct PassCase {
    int passes;
    const char* keystream;  // from a Python model of the multi-pass schedule
  };
  // Each row rekeys from the start, so the pass counts do not add up from row to row.
  const PassCase cases[] = {
      {0, "b2396305f03dc027ccc3524a0a1118a8"},   // at least one pass
      {1, "b2396305f03dc027ccc3524a0a1118a8"},
      {3, "4922170687754ae28cc8bb0e71ab9169"},
  };
  for (const PassCase& c : cases) {
    Rc4State state = KeyedRc4(key, c.passes);
    // Generation starts with both indices at zero. A schedule that left its own running index in
    // the state would produce a different stream, and these two checks would point to the cause
    // before the bytes are compared.
    EXPECT_EQ(state.i, 0);
    EXPECT_EQ(state.j, 0);
    std::vector<uint8_t> bytes(16, 0);
    Rc4Apply(&state, bytes.data(), 16);
    EXPECT_EQ(online_test::Hex(bytes.data(), bytes.size()), c.keystream) << c.passes << " passes";
  }
}

// Covers the degenerate inputs: a null key of length zero, and byte counts that are zero or
// negative.
TEST(Rc4, WithoutKeyOrCountNothingIsMixed) {
  Rc4State state;
  Rc4Init(&state, nullptr, 0, 1);
  // With no key bytes to mix in, the table stays the identity permutation, each entry holding its
  // own index.
  for (int n = 0; n < 256; ++n) {
    ASSERT_EQ(state.s[n], n);
  }
  uint8_t bytes[4] = {1, 2, 3, 4};
  Rc4Apply(&state, bytes, 0);
  // A negative count must act like zero. Taken as an unsigned size it would run far beyond the
  // four-byte array.
  Rc4Apply(&state, bytes, -5);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  // The index has not moved either, so an empty call costs no keystream and later data still lines
  // up.
  EXPECT_EQ(state.i, 0);
}

// The message is a std::string, so its length is known without a terminator. The test that passes
// a length of -1 relies on the MD5 messages containing no NUL.
struct DigestVector {
  std::string message;
  const char* digest;
};

// Builds the longer vectors from a short pattern; zero times gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int n = 0; n < times; ++n) {
    out += piece;
  }
  return out;
}

const std::vector<DigestVector>& Rfc1321() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. The lengths matter: 62 bytes leave no room for the padding and length field in one
  // 64-byte block, and the 80-byte message fills one block and starts another.
  static const std::vector<DigestVector> vectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
  return vectors;
}

const std::vector<DigestVector>& Fips180() {
  // The 56-byte message is one byte too long for its padding to fit in the same block: 56 + 1 + 8
  // = 65. The last one is 640 bytes, exactly ten blocks, so its padding takes a block of its own.
  static const std::vector<DigestVector> vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {Repeat("01234567", 80), "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
  };
  return vectors;
}

// The two digests behind one face, so that the same feeding patterns test both.
struct Md5UnderTest {
  // Size of the binary digest. Asking Md5Final for exactly this many bytes selects binary output,
  // which Hex then turns into text.
  static constexpr int kSize = 16;
  Md5Context context;
  // Initialising here means a fresh object is ready for Update or Final at once; the feeding
  // checks make a new one for each message.
  Md5UnderTest() { Md5Init(&context); }
  // The count is narrowed to a signed 32-bit value, so it must stay below 2^31: a negative length
  // has a meaning of its own for MD5, shown in a later test.
  void Update(const char* bytes, size_t n) { Md5Update(&context, bytes, static_cast<int32_t>(n)); }
  std::string Final() {
    uint8_t digest[kSize];
    Md5Final(&context, digest, kSize);
    return online_test::Hex(digest, kSize);
  }
};

struct Sha1UnderTest {
  // SHA-1 has five 32-bit chaining words, hence 20 bytes against MD5's 16.
  static constexpr int kSize = 20;
  Sha1Context context;
  Sha1UnderTest() { Sha1Init(&context); }
  void Update(const char* bytes, size_t n) { Sha1Update(&context, bytes, static_cast<int32_t>(n)); }
  std::string Final() {
    uint8_t digest[kSize];
    Sha1Final(&context, digest, kSize);
    return online_test::Hex(digest, kSize);
  }
};

// Each vector hashed in two pieces split at every offset, and byte by byte.
template <typename Digest>
void CheckEveryFeeding(const std::vector<DigestVector>& vectors) {
  for (const DigestVector& v : vectors) {
    // Both ends are included, so one of the two updates may be empty. "abc" is fed as nothing +
    // abc, a + bc, ab + c and abc + nothing, and the empty message gets one round with two empty
    // updates.
    for (size_t split = 0; split <= v.message.size(); ++split) {
      Digest d;
      d.Update(v.message.data(), split);
      d.Update(v.message.data() + split, v.message.size() - split);
      // A failure returns from this helper, so a broken digest reports its first bad split and not
      // one for each offset.
      ASSERT_EQ(d.Final(), v.digest) << v.message << " split at " << split;
    }
    Digest d;
    // For the empty message this loop does nothing, which checks Final straight after
    // initialisation.
    for (char c : v.message) {
      d.Update(&c, 1);
    }
    EXPECT_EQ(d.Final(), v.digest) << v.message << " byte by byte";
  }
}

TEST(Md5, MatchesRfc1321SplitAtEveryOffsetAndByteByByte) { CheckEveryFeeding<Md5UnderTest>(Rfc1321()); }

// Runs a check once on the portable block function and once on the processor's SHA
// instructions where this processor has them; the choice is restored afterwards.
template <typename Check>
void OnEverySha1Path(Check check) {
  for (bool processor : {false, true}) {
    // The call answers with the path now in use, so an answer that differs from the request means
    // this path cannot be had and is left out instead of testing the portable code twice.
    if (Sha1UseProcessorPath(processor) != processor) {
      continue;  // no SHA instructions here
    }
    SCOPED_TRACE(processor ? "SHA instructions" : "portable");
    check();
  }
  // Reached even when a fatal assertion fails inside the check, because that returns only from the
  // check. The setting outlives a test, so leaving the portable path on would change what later
  // tests cover.
  Sha1UseProcessorPath(true);
}

TEST(Sha1, MatchesFips180SplitAtEveryOffsetAndByteByByte) {
  // The test passes on such a machine all the same; the note keeps the narrower coverage visible
  // in the log.
  if (!Sha1ProcessorPathAvailable()) {
    std::printf("note: no SHA instructions on this processor; only the portable path is tested\n");
  }
  OnEverySha1Path([] { CheckEveryFeeding<Sha1UnderTest>(Fips180()); });
}

TEST(Md5, OutputLengthChoosesBytesOrHexText) {
  const std::string expected = "900150983cd24fb0d6963f7d28e17f72";
  struct OutputCase {
    // Passed to Md5Final as the output size; 33 is the smallest that holds 32 hex digits and a
    // NUL, and it is where the output form changes.
    int length;
    std::string written;  // as hex for binary output, as text for the hex form
    bool text;
  };
  const OutputCase cases[] = {
      {16, expected, false},
      {8, expected.substr(0, 16), false},
      {32, expected, false},  // still binary: 16 bytes, the rest untouched
      {33, expected, true},
      {40, expected, true},
  };
  for (const OutputCase& c : cases) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, "abc", 3);
    // The fill value marks bytes that were never written, and 48 is larger than every length in
    // the table, so an overrun lands inside the vector where it can be seen.
    std::vector<uint8_t> out(48, 0xEE);
    Md5Final(&context, out.data(), c.length);
    if (c.text) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), c.written);
      // The digits take 0 to 31 and the NUL takes 32, so 33 is the first byte that must be
      // untouched, also when the caller offered 40.
      EXPECT_EQ(out[33], 0xEE) << "nothing after the NUL";
    } else {
      // Two hex digits stand for one byte: the 16 digits of the length-8 case mean 8 bytes
      // written, and length 32 still means only 16.
      const size_t n = c.written.size() / 2;
      EXPECT_EQ(online_test::Hex(out.data(), n), c.written) << c.length;
      EXPECT_EQ(out[n], 0xEE) << "nothing after " << n << " bytes";
    }
  }
}

TEST(Md5, NegativeLengthHashesTheTextWithoutItsNul) {
  for (const DigestVector& v : Rfc1321()) {
    Md5Context context;
    Md5Init(&context);
    // A length of -1 makes the function find the end by the terminator, so the text has to come
    // from a NUL-terminated string.
    Md5Update(&context, v.message.c_str(), -1);
    uint8_t digest[16];
    Md5Final(&context, digest, 16);
    EXPECT_EQ(online_test::Hex(digest, 16), v.digest) << v.message;
  }
}

// Runs on each available SHA-1 path, since long input and shortened output both have to be the
// same whichever block function is used.
TEST(Sha1, MillionLettersAndOutputLengths) {
  OnEverySha1Path([] {
    Sha1Context context;
    Sha1Init(&context);
    const std::string thousand(1000, 'a');
    // One thousand bytes are 15 blocks and 40 bytes over, so successive updates begin at different
    // places within a block, and the buffered remainder has to be carried correctly across calls.
    for (int n = 0; n < 1000; ++n) {
      Sha1Update(&context, thousand.data(), 1000);
    }
    std::vector<uint8_t> out(36, 0xEE);
    Sha1Final(&context, out.data(), 36);
    EXPECT_EQ(online_test::Hex(out.data(), 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(out[20], 0xEE) << "at most 20 bytes are written";

    // The finished context is used again; a new Init has to clear the length and the chaining
    // words of the million letters.
    Sha1Init(&context);
    Sha1Update(&context, "abc", 3);
    uint8_t shortOut[8];
    // A smaller size cuts the digest: these are the first 8 bytes of the usual "abc" result, not a
    // different hash.
    Sha1Final(&context, shortOut, 8);
    EXPECT_EQ(online_test::Hex(shortOut, 8), "a9993e364706816a");
  });
}

// Shows how Sha1Digest differs from Sha1Final: it copies out the current chaining words, adds no
// padding, and so does not give the hash of the data fed so far.
TEST(Sha1, DigestReadsTheChainingWordsWithoutFinishing) {
  Sha1Context context;
  Sha1Init(&context);
  uint8_t words[20];
  Sha1Digest(&context, words, 20);
  // These are the standard's five starting words written with the high byte first: 0x67452301
  // appears as 67 45 23 01.
  EXPECT_EQ(online_test::Hex(words, 20), "67452301efcdab8998badcfe10325476c3d2e1f0");
  Sha1Update(&context, "abc", 3);
  Sha1Digest(&context, words, 20);  // a partial block leaves the words as they were
  EXPECT_EQ(online_test::Hex(words, 20), "67452301efcdab8998badcfe10325476c3d2e1f0");
  uint8_t digest[20];
  // The correct digest here shows that the two reads above changed nothing in the context,
  // including the three buffered bytes.
  Sha1Final(&context, digest, 20);
  EXPECT_EQ(online_test::Hex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

struct RsaVector {
  const char* name;
  // Big-endian, like the other numbers here; its byte count sets the length of the input block and
  // of the result.
  const char* modulus;
  // Big-endian and of varying width, from one byte to eight; leading zeros are allowed, as in
  // 0000010001 for 65537.
  const char* exponent;
  // Exactly as many bytes as the modulus, and smaller than it in value.
  const char* input;
  const char* result;  // pow(input, exponent, modulus) by Python
};

// The first row also supplies the key of the padding test below, which counts on a 128-byte
// modulus.
const RsaVector kRsaVectors[] = {
    {"128 bytes, e=3", "c7efc8a22a33d3903760852512813e3d94af2159007d24598aaaebda99fbb227287617d370d68d3b89cbffcd0a4831b269137068da05ec400b2dd420b61e86134905f3e6b516ed8017779adf2aef20597f7999154b595985fd029b68a327ee5e514b55d9f225d5a121e43adb0bd7c74daee066923fd08ab7b73a09a04daebb01", "03", "3a5f4907e25d2d9d3895686d1cf764f0fb26574b1e1711028485f0c491d22dc82afd3b0f0212535e65a65f114d42a1e01decbbe720148232b9a917c6dff57aa06aeaf8e0fbf7431abf661228240e3eadd066674854853b7a8e0616e5acf6605c8e5f7f4195b832e475b708ef6e7bb238d51c812a4b50427b7e945d7779f18c7b", "3fe2b48843dca044bdfc20bdad2894e36b475b326078fac3c32597e362d7018e19f4e86d542c61f26a679b6c6877bd847e40dafd75c62ac0111cf41637ca0a1f9d06dd1af4fb043af1c189de78101bf124f638784e782958393cde21398fa0567237d99259c458d5b2cccb174a7cfe5bb036463347d1754cd3c60653749e777c"},
    {"128 bytes, e=65537", "c7b912563fedcd14ccc1582afa36495dbaf679cd5a617a3ef8af85290a94647250c3cb221adf62344be00b9e5b3ec260e05654555370025b37f6e75c09ba6c644d5f3e67bf0db18f932b1817a7a4a3bf9ba2e99df46984aa6a41d9c41b6a16db7b285ca22d5116c045aa6ca32a615241a63430d7721adb426a73c58e09f34fef", "010001", "ae88c58073493f21f8ca27b05a78126b35436ae224a70198b50a77d7f96ba2802726102815537ccdedb7d97700c3020d5941bb128967f39b1b477896b2742e3b700dcc7064387fe9b1a84e75b06e0371f2e2819246e1d57c3c3d183ebe085eebac829af4ea0113d833ffd49910b428f26c5c5b5112bf642526720b4ea7b4744b", "a662fc965d64ca0c7a95c531ae1afed42cb9ec55f1fddbd40d070b30c52dad83b6ec26a7a8afc2b997792f3e0bb90401c22b595b98c9951c9979269e784b2d834ad89894860e18f4cc3446525cc32edd88755525e284d08cbd73ad1749218fdd0b0ac4142afdb9e063d3c10e21e2345d6d2fe8d0c7b3bdb1f99810e77f12a304"},
    {"128 bytes, e=17", "9d5f36daf40404d90d948df581d9ed22cbcfd8b06886a8801b5fce32eff8e07b783c073ab2e7cacafb6f65770c55615e8fc8361e6de969e8b463512ebb62df19b3a266e1ca49c16026664fe4c6ac8c4e05fcfb9e0114ca932fb438f5d8becf14da00888e97e13bf5a118699b5978df455a55f1572d448c0c68653f7eb74f88ef", "11", "4233c5454bfcb0c26df6f5b37797a0e91705c7ba8c33647fa10f5b1a95d161c8a1ef7a7ed329f9a5755047c31d9e1181dcbabcba29fa025d85b110c12e24adf8f4cd3c89b4ec1d20fd5ff543ed6fd8496dcc3d34da6d91d2989680b4cd331e67b7d3f895b6d820870b72a720bb83b5c8a828413c286f184827049cf0954cd651", "76e37c68cf8ad162812e3d72a4ee7f4b91f14d1414e18922cfd271333c770df034d9d50013139538596167a26ced27b49fa7deecedbd98e493d3824d712ab37177237131b9865cf9a83f9259d26cf43ce08e710f60879282b1e4c6d5a23892dbfcb581905315dd980a3f7567ffd3a5e222986268533454014f0540750ab3f6a9"},
    {"128 bytes, generic e=0x12345", "a18fcd7ee6ea15ebe8f12cf9ea88211c635bbe896f5b2147685666888315e20862d85d6c13fad55709db28a8824ef40efc599a8c8e51599b58e692886e7df08924c5eec32d7c5d0e75b46faadb7ded982adf9f715f36e6467e9be29fa39f8862ab4361a4da97e3f31d25837509b66324f275284b06140f9451d5cc27765feded", "012345", "14806edfe8c9a4a437468ce45ff0d671dcccf7ea46f178e89720725b1e2ea0389e8f946a72f9fe2aca8179829d3125a5bd1caeec90c3f7ef3d764c1f5b5f0064981106b6b07f90ec266bd36aeb6942db694398f0523e52e198030cfbcef87b54f265d4a6ba2cf97d6f69090b92743e44e6b45401798f528c34364481d7e5f293", "8c45081b177fc4d447b7f9b4c59945358bb971db9c5947b1c3cec12ba4f71362543f55e3d5a704dc32392946af630349af3b7cb4a63da4451669b35b063685e153f12174ac8baa5bae240c9ec264c1fd5d8ebbdbd814aa50def939d502beca3568109c9b97cca5ce2447f9b339b32a6620935b204c8d3765578d1bea4bf35591"},
    {"125 bytes, e=65537", "92cbd9997b4eb53831a437a1f7b3744eff8c8100e30942577ae739b69e773fc0e92de9dd9ab89d83a02634b520e27769239590b02633af9d404b5bb350f9538fec0cee9a2fa884800ea9f95c2cf0b39dbdc52a0fe1d05ce4d50a23d2932c817204725322219a9b227cb5df9668a7cb27a6b9aabd2748ccd100da1fb46f", "010001", "89eab09f35ec6bbce7d804070cbdb541f0da70dc08ed7edd700052d2db8f15d320ad15b51974fe9f7f52193c195e8465af08c4ee3e62d3baec60fb39e7d04c7bfe95893b3a4fc8232b57dc96573f7a02cf95383043919879ccbd907285c933632e86b7e5e2b3b89fcc023d0b5a354a65dbfd4db8a5cbc9fc6d0fe1bfcb", "08e0012b6ebf05abc37bcf9e8578132e77ac8b95c8cb368878a47d4674e639974ac2014bc47491badb63c9abe971d9e511623e4a0312921fad65646caba4d278aafbcce3c5d23d843f63bb065185c2e588fb47452c13b79868dda827e4e810ba91e27276d327f6c78bc96817aff1bb636e2c3d75127099018f1f65944c"},
    {"125 bytes, e=3", "81b6b3fd8a43839a2ab9ad2ea8c86628ba2898744828d6b78dfec86ff3f33e587444e058b09147e5f2d5dc5f89fb0d36bdcfa48995dcc073be8a0a6839313d5cf5b5802746a1b373971a08e192a29a35882ca7f7f3212c5050df16ec65fba37fdeb2a5e47d79573820f6295f4879f156475b19a58f96054b3e562543f1", "03", "696a39f8ed9fd86bc9711c66cbc1613d83380fefd3019330d1ca4495161dc303e80e7ba4f34845ad798ad98107ba3b4cee337f9d047eb38db2eaea8a81e57fc54d883561fc70b06e127ac7e16b9fd3ca883687d7db0c432c6a778ad5b94068fb17500b6ae7098ee4afa359a214ebf0b2f7db09c78ec214837cb125afb9", "2d9531f1c86076697d5d1e5cd7380ff7a4ffadc5d3a5a4bd6a2fe64d7283d208f610876530a6cd135b2e7f4902cfc1387264993cf7467a1bdf67309d1cb6c9a6b2dc3c4728c58b85657ebd2692194ea1ad926f0edda08387ee802b37e022b34ae4d90e4e8dbdc85745fac63ed969e556bd162461f53f9cb3651e623fc8"},
    {"132 bytes with top bits set, e=65537", "ff183497ba6e24e341b91ccf47241443c67af0526c55081a783c4f14847696706fc712287ea8e69f844c006de191b69c6dbcf6ce8371207d50b35eb35d43dfcf085801e99597766f626ed0f8b371ba375a44256f9f26f835927c13a99b67faee625306106e9b550c4b21d58187c76053a62934282d149b690bac6f4437e158c7236214c1", "0000010001", "bdaca27ae4314938e17d21e24af0a0691553707542fa38c6df2039f6407d8162e26e65be10b99ab581a6dcae62e5434356ecebfce025f214ae98a99e0cccb245073b77d5417e5b4c9fb2f1d1f6cccb6154d1481f5c3515d75c006240cdce61771b7fa92a62fbc945342903ba6b5f0fc59710a22a877fa32c78f84c7d380706b6a06541e1", "a7122e468d7b12d4cd0e31ed62dcc03fdd0bfd26d75d8c00d52300541cec0927936c471ca44e0e129f7ded2380430257a58b2ebbe146700ee2bc5a813d4028f215e56ef4236038d2bef710c6a752ce8d4b1fa56b820e48b3bd24710827b46e1d9c7457aaad62354e21446fd2f5099bc23ea10f4f9b7ca6e4dc70f6e1bcfc0d60eb78fb29"},
    {"8 exponent bytes of which the last four count", "e342d3b9c9a400d2df955981634df22eb8bf21cf4a59a5a09f2315769e4f09dac806fec2c643acaf71a2a46771e26d4336959c7253349482ca95922c11d7dcb3", "7f01020300010001", "9566a701dfa5fdb984f1ecdda85522be750815f66a1d71d6fb5e123b973ab1799b41c2c488a5e44298e2b6a3d04e9eeacbdf51fc3c24d89c834d4d1a99c75809", "090e2359fe729d872c1b367f8352c3a59c7720568f20fc71c2839e261b695a4f621aa6372efaf191e872bd604b1450836b9fc18767d2f7ceac18b1628a0afc2c"},
    {"3 bytes, generic e=7", "b59587", "00000007", "a025ab", "af4387"},
};

// Runs a check with the Montgomery arithmetic and with the digit arithmetic.
template <typename Check>
void OnEveryRsaPath(Check check) {
  // Both arithmetics must give identical bytes, so the same check simply runs twice with the
  // switch changed in between.
  for (bool montgomery : {true, false}) {
    RsaUseMontgomery(montgomery);
    SCOPED_TRACE(montgomery ? "Montgomery" : "digits");
    check();
  }
  // The switch is shared by all RSA calls, so it is put back to Montgomery for the tests that
  // follow.
  RsaUseMontgomery(true);
}

// Runs the whole public operation for one case in the order it needs: key first, then the input
// block, then the power. The result replaces the input in the context's block, and it is copied
// out because the context ends with this call.
std::vector<uint8_t> RsaComputeOf(const std::vector<uint8_t>& modulus,
                                  const std::vector<uint8_t>& exponent,
                                  const std::vector<uint8_t>& input) {
  RsaContext context;
  RsaSetKey(&context, modulus.data(), static_cast<int32_t>(modulus.size()), exponent.data(),
            static_cast<int32_t>(exponent.size()));
  RsaSetBlock(&context, input.data(), static_cast<int32_t>(input.size()));
  RsaCompute(&context);
  return std::vector<uint8_t>(context.block, context.block + modulus.size());
}

TEST(Rsa, RandomInputsMatchPythonsPowOnBothArithmetics) {
  // Lengths around the word sizes of both arithmetics, odd and even moduli (an even one
  // takes the digit path), with and without the top bit, on every exponent path.
  std::mt19937 random(20261215);
  // Takes the low eight bits of each draw. The generator is seeded with a constant, so a failing
  // case comes back on the next run; adding or removing a draw changes all cases after it.
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) {
      b = static_cast<uint8_t>(random());
    }
    return bytes;
  };
  const size_t lengths[] = {2, 3, 7, 8, 9, 16, 17, 59, 63, 64, 65, 125, 127, 128, 129, 131, 132};
  // Besides the common public exponents, these include the edges: power 0 gives 1, power 1 gives
  // the input back, and 0xFFFFFFFF has all 32 bits set.
  const uint32_t exponents[] = {3, 17, 65537, 0, 1, 2, 5, 0x12345, 0xFFFFFFFF};
  // One Python process serves every case, answering each line written to it with one line, which
  // avoids starting an interpreter two hundred times.
  online_test::PeerProcess python(
      std::vector<std::string>{"python3", RepositoryRoot() + "/tests/online/peers/modpow.py"});
  int checked = 0;
  for (size_t length : lengths) {
    // Twelve is the common multiple of the 3-step and 4-step patterns below, so every pairing of
    // forced or free top bit with odd or even modulus occurs at each length.
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> modulus = randomBytes(length);
      if (round % 3 != 2) {
        modulus[0] |= 0x80;
      }
      if (round % 4 == 3) {
        modulus.back() &= 0xFE;
      } else {
        modulus.back() |= 1;
      }
      // Also keeps the first byte from being zero, which the remainder below divides by. Every
      // length is at least 2, so this never touches the last byte and an even modulus stays even.
      modulus[0] |= 1;  // leaves room for an input below it
      // An input below the modulus: its first byte below the modulus's.
      std::vector<uint8_t> input = randomBytes(length);
      // With a first byte of 0x81 in the modulus, 0xF0 becomes 0x6F. A smaller leading byte makes
      // the whole number smaller whatever the other bytes are.
      input[0] = static_cast<uint8_t>(input[0] % modulus[0]);
      // Twelve successive rounds step through all nine exponents at each length, and adding the
      // length shifts which exponent meets which shape of modulus.
      const uint32_t e = exponents[(round + length) % std::size(exponents)];
      // Always four bytes, high byte first, so 3 is sent as 00 00 00 03 and leading zeros are
      // tested too.
      const std::vector<uint8_t> exponent = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                                             static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
      python.WriteLine(online_test::Hex(modulus.data(), length) + " " + online_test::Hex(exponent.data(), 4) +
                       " " + online_test::Hex(input.data(), length));
      const std::string expected = python.ReadLine(30);
      // The answer must be padded to the full width of the modulus. An empty or short line ends
      // the test here, so that a missing interpreter is not reported as wrong arithmetic.
      ASSERT_EQ(expected.size(), 2 * length) << "python3 gave no answer";
      OnEveryRsaPath([&] {
        EXPECT_EQ(online_test::Hex(RsaComputeOf(modulus, exponent, input).data(), length), expected)
            << "length " << length << " e " << e << " n " << online_test::Hex(modulus.data(), length);
      });
      ++checked;
    }
  }
  // 17 lengths of 12 rounds make 204 cases.
  EXPECT_EQ(checked, static_cast<int>(std::size(lengths)) * 12);
}

TEST(Rsa, ComputeMatchesModularPowerForEveryExponentPath) {
  OnEveryRsaPath([] {
    for (const RsaVector& v : kRsaVectors) {
      const std::vector<uint8_t> modulus = online_test::FromHex(v.modulus);
      const std::vector<uint8_t> exponent = online_test::FromHex(v.exponent);
      const std::vector<uint8_t> input = online_test::FromHex(v.input);
      RsaContext context;
      RsaSetKey(&context, modulus.data(), static_cast<int32_t>(modulus.size()), exponent.data(),
                static_cast<int32_t>(exponent.size()));
      RsaSetBlock(&context, input.data(), static_cast<int32_t>(input.size()));
      RsaCompute(&context);
      // The comparison covers the full modulus width, so a result with a small leading byte, such
      // as 09 in the 64-byte row, must keep its place and not be shifted.
      EXPECT_EQ(online_test::Hex(context.block, modulus.size()), v.result) << v.name;
    }
  });
}

// Looks at the block that RsaSetMessage builds, before any power is computed: 00, 02, nonzero
// random bytes, 00, then the message at the very end.
TEST(Rsa, Type2BlockHasNonzeroRandomPaddingAroundTheMessage) {
  const std::vector<uint8_t> modulus = online_test::FromHex(kRsaVectors[0].modulus);
  const uint8_t exponent[] = {3};
  std::vector<uint8_t> message(48);
  for (size_t n = 0; n < message.size(); ++n) {
    message[n] = static_cast<uint8_t>(n);
  }
  RsaContext context;
  RsaSetKey(&context, modulus.data(), 128, exponent, 1);
  ASSERT_TRUE(RsaSetMessage(&context, message.data(), 48));
  const int k = 128;
  // 128 - 48 - 1 = 79: padding fills 2 to 78, the zero stands at 79 and the message fills 80 to
  // 127.
  const int separator = k - 48 - 1;
  EXPECT_EQ(context.block[0], 0x00);
  EXPECT_EQ(context.block[1], 0x02);
  // The receiver takes the first zero after the type byte as the end of the padding, so a zero in
  // here would cut the padding short and make the rest of it look like message.
  for (int n = 2; n < separator; ++n) {
    ASSERT_NE(context.block[n], 0) << n;
  }
  EXPECT_EQ(context.block[separator], 0x00);
  EXPECT_EQ(std::vector<uint8_t>(context.block + separator + 1, context.block + k), message);

  // Copied out because the next call writes into the same block. The padding is 77 bytes long, so
  // two equal random draws are not a practical concern.
  std::vector<uint8_t> firstPadding(context.block + 2, context.block + separator);
  ASSERT_TRUE(RsaSetMessage(&context, message.data(), 48));
  EXPECT_NE(std::vector<uint8_t>(context.block + 2, context.block + separator), firstPadding);

  // The longest message leaves exactly eight padding bytes; one more byte is refused.
  std::vector<uint8_t> longest(k - 11, 0x5A);
  // 117 message bytes plus the three fixed bytes leave 8 of the 128 for padding, which puts the
  // separator at index 10.
  ASSERT_TRUE(RsaSetMessage(&context, longest.data(), k - 11));
  EXPECT_EQ(context.block[10], 0x00);
  // A message of 118 bytes would leave seven padding bytes. The vector holds only 117, so the call
  // depends on the length being refused before the message is read.
  EXPECT_FALSE(RsaSetMessage(&context, longest.data(), k - 10));
}

TEST(CryptEqual, FindsADifferenceAtEveryPositionAndNoneInEqualRanges) {
  // 37 is no multiple of 4, 8 or 16, so a comparison that works in words also has to handle the
  // bytes left over.
  std::vector<uint8_t> a(37);
  for (size_t n = 0; n < a.size(); ++n) {
    // The largest value is 36 * 7 + 1 = 253, so nothing wraps and all 37 bytes differ from each
    // other.
    a[n] = static_cast<uint8_t>(n * 7 + 1);
  }
  EXPECT_TRUE(CryptEqual(a.data(), a.data(), a.size()));
  // The two pointers lead to different bytes, 1 and 8, so only the zero count can make this true.
  EXPECT_TRUE(CryptEqual(a.data(), a.data() + 1, 0)) << "empty ranges are equal";
  for (size_t at = 0; at < a.size(); ++at) {
    // Walks through the eight single bits; shifting 128 gives 256, which the cast turns into 0 and
    // so ends the loop.
    for (uint8_t bit = 1; bit != 0; bit = static_cast<uint8_t>(bit << 1)) {
      std::vector<uint8_t> b = a;
      b[at] ^= bit;
      ASSERT_FALSE(CryptEqual(a.data(), b.data(), a.size())) << at << " bit " << int{bit};
      // The changed byte lies just past this range, so reading one byte too many would fail here.
      // At position 0 it is another empty comparison.
      ASSERT_TRUE(CryptEqual(a.data(), b.data(), at)) << "only the bytes before " << at;
    }
  }
}

}  // namespace
