/*
 * Checks the packer and unpacker of the queue format in three ways. Hand-made streams pin down
 * single codes, headers and refusals, where the unpacker must answer 0. Round trips then pack data
 * of different kinds and unpack it again. Last, a separate Python codec exchanges streams with
 * this one, which catches a mistake that packer and unpacker share and a round trip would hide.
 */
#include "platform/queue_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "loading/datagen_files.h"
#include "support/data_root.h"

namespace queue_codec_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The size follows the two signature bytes in three bytes, highest first: 1034 becomes 00 04 0A.
// Sizes from 2^24 up would lose their top byte.
Bytes Header(uint32_t size) { return {0x10, 0xFB, uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)}; }

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Hand-made streams of chosen codes and what they unpack to.
TEST(QueueUnpack, EachCodeAtItsBounds) {
  Bytes far(131072 + 1028, 0);
  // i * 7 alone repeats every 256 bytes; the slow i / 251 term breaks that, so a copy from a wrong
  // distance shows.
  for (uint32_t i = 0; i < 131072; ++i) far[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (uint32_t i = 131072; i < far.size(); ++i) far[i] = far[i - 131072];
  // 131072 bytes as literal runs of 112 (the last one shorter), then the longest, farthest copy.
  Bytes farStream = Header(static_cast<uint32_t>(far.size()));
  for (uint32_t at = 0; at < 131072;) {
    const uint32_t run = std::min<uint32_t>(112, 131072 - at);
    // A literal run holds a multiple of four bytes: 112 gives 0xFB, the highest such code, since
    // 0xFC and up end the stream. 131072 is 1170 runs of 112 and one of 32, whose code is 0xE7.
    farStream.push_back(static_cast<uint8_t>(0xE0 + run / 4 - 1));
    farStream.insert(farStream.end(), far.begin() + at, far.begin() + at + run);
    at += run;
  }
  // Four bytes for a copy of 1028 from 131072 back, then an end code without literals.
  farStream = Cat(farStream, {0xDC, 0xFF, 0xFF, 0xFF, 0xFC});

  // In the second row 0x01 0x00 means one literal, then a copy of 3 from 1 back. The copy reads
  // bytes it has just written, so it must go byte by byte from the front. In the third row two
  // literals are followed by a copy of 4 from 2 back.
  const struct {
    const char* what;
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {"four literals", Cat(Header(4), {0xE0, 1, 2, 3, 4, 0xFC}), {1, 2, 3, 4}},
      {"a byte and an overlapping copy", Cat(Header(4), {0x01, 0x00, 9, 0xFC}), {9, 9, 9, 9}},
      {"the 3-byte code", Cat(Header(6), {0x80, 0x80, 0x01, 5, 6, 0xFC}), {5, 6, 5, 6, 5, 6}},
      {"the end code's literals", Cat(Header(3), {0xFF, 7, 8, 9}), {7, 8, 9}},
      {"the 4-byte code's longest copy from 131072 back", farStream, far},
  };
  for (const auto& c : cases) {
    // Eight spare bytes show that the result is the unpacked size, not the capacity.
    Bytes out(c.expected.size() + 8, 0xEE);
    EXPECT_EQ(QueueUnpack(c.stream.data(), static_cast<uint32_t>(c.stream.size()), out.data(),
                          static_cast<uint32_t>(out.size())),
              c.expected.size())
        << c.what;
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected) << c.what;
  }
  // 1024 bytes of literals, then a copy of 10 from 1024 back (0x7C 0xFF).
  Bytes source(1034);
  for (uint32_t i = 0; i < 1024; ++i) source[i] = static_cast<uint8_t>(i * 13);
  for (uint32_t i = 1024; i < 1034; ++i) source[i] = source[i - 1024];
  Bytes stream = Header(1034);
  for (uint32_t at = 0; at < 1024; at += 64) {
    // 0xE0 + 15 stands for (15 + 1) * 4 = 64 literals.
    stream.push_back(0xE0 + 15);
    stream.insert(stream.end(), source.begin() + at, source.begin() + at + 64);
  }
  stream = Cat(stream, {0x7C, 0xFF, 0xFC});
  Bytes out(1034);
  // The capacity is exactly the unpacked size, so a copy that ends on the last byte must be
  // accepted.
  ASSERT_EQ(QueueUnpack(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), 1034), 1034u);
  EXPECT_EQ(out, source);
}

TEST(QueueUnpack, BrokenStreamsGiveNothing) {
  const Bytes good = Cat(Header(4), {0x01, 0x00, 9, 0xFC});
  // Two rows differ from a good stream by one step: 0x01 0x01 copies from 2 back when only one
  // byte is out, and 0x05 copies 4 bytes after one literal, making 5 where 4 fit.
  const struct {
    const char* what;
    Bytes stream;
    uint32_t capacity;
  } cases[] = {
      {"not 0xFB", {0x10, 0xFA, 0, 0, 1, 0xFD, 1}, 16},
      {"a header it does not decode", {0x18, 0xFB, 0, 0, 1, 0xFD, 1}, 16},
      {"no end code", Cat(Header(4), {0xE0, 1, 2, 3, 4}), 16},
      {"a total other than the header's", Cat(Header(5), {0xE0, 1, 2, 3, 4, 0xFC}), 16},
      {"a copy from before the output", Cat(Header(4), {0x01, 0x01, 9, 0xFC}), 16},
      {"a copy past the capacity", Cat(Header(4), {0x05, 0x00, 9, 0xFC}), 4},
      {"less room than the header's size", good, 3},
      {"literals past the input", Cat(Header(4), {0xE0, 1, 2}), 16},
  };
  for (const auto& c : cases) {
    Bytes out(16, 0xEE);
    EXPECT_EQ(QueueUnpack(c.stream.data(), static_cast<uint32_t>(c.stream.size()), out.data(), c.capacity), 0u)
        << c.what;
  }
  // Only a refused header is held to leave the output alone; the rows above check just the result.
  Bytes untouched(16, 0xEE);
  const Bytes notOurs = {0x10, 0xFA, 0, 0, 1, 0xFD, 1};
  QueueUnpack(notOurs.data(), 7, untouched.data(), 16);
  EXPECT_EQ(untouched, Bytes(16, 0xEE)) << "nothing written without the header";
  // Cut at every byte: never a read past the input.
  for (uint32_t cut = 0; cut < good.size(); ++cut) {
    // The prefix is a vector of its own, so a read past the cut leaves its data instead of finding
    // the rest of the good stream.
    Bytes prefix(good.begin(), good.begin() + cut);
    Bytes out(16);
    EXPECT_EQ(QueueUnpack(prefix.data(), cut, out.data(), 16), 0u) << cut;
  }
}

TEST(QueueUnpack, SizesByHeader) {
  // The first byte decides where the size lies: 0x90 has four size bytes, and 0x11 puts three
  // other bytes before the size. In the last row five packed bytes allow at most 5 * 257 = 1285,
  // far below 0xFFFFFF.
  const struct {
    Bytes header;
    uint32_t length;
    uint32_t expected;
  } cases[] = {
      {{0x10, 0xFB, 0x00, 0x01, 0x00}, 5, 256},
      {{0x46, 0xFB, 0x00, 0x01, 0x00}, 5, 256},
      {{0x90, 0xFB, 0x00, 0x00, 0x01, 0x00}, 6, 256},
      {{0x11, 0xFB, 0xAA, 0xAA, 0xAA, 0x00, 0x01, 0x00}, 8, 256},  // after the extra field
      {{0x10, 0xFA, 0x00, 0x01, 0x00}, 5, 0},
      {{0x12, 0xFB, 0x00, 0x01, 0x00}, 5, 0},
      {{0x10, 0xFB, 0x00, 0x01}, 4, 0},
      {{0x10, 0xFB, 0xFF, 0xFF, 0xFF}, 5, 0},  // more than 257 bytes for each packed byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueueUnpack_GetSize(c.header.data(), c.length), c.expected) << int(c.header[0]);
  }
}

Bytes Text(uint32_t size) {
  const std::string words = "the queue loader reads blocks of sixteen kilobytes; ";
  Bytes out;
  while (out.size() < size) out.insert(out.end(), words.begin(), words.end());
  out.resize(size);
  return out;
}

TEST(QueueCompress, RoundTrips) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(31);
  Bytes noise(70000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  Bytes lowEntropy(50000);
  for (uint8_t& byte : lowEntropy) byte = static_cast<uint8_t>(random() % 3);
  const struct {
    const char* what;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"a 5-byte tail", {1, 2, 3, 4, 5}},
      {"zeros", Bytes(40000, 0)},
      {"text", Text(16384)},
      {"incompressible", noise},
      {"few symbols", lowEntropy},
  };
  for (const auto& c : cases) {
    const auto size = static_cast<uint32_t>(c.data.size());
    // A null output with capacity 0 only measures; the real call must then return the same number.
    const uint32_t measured = QueueCompress(c.data.data(), size, nullptr, 0);
    Bytes packed(measured);
    ASSERT_EQ(QueueCompress(c.data.data(), size, packed.data(), measured), measured) << c.what;
    EXPECT_EQ(QueueUnpack_GetSize(packed.data(), measured), size) << c.what;
    Bytes out(size + 1);
    EXPECT_EQ(QueueUnpack(packed.data(), measured, out.data(), size + 1), size) << c.what;
    out.resize(size);
    EXPECT_EQ(out, c.data) << c.what;
    // Keeps measured - 1 from wrapping round to a huge capacity.
    if (measured > 0) {
      EXPECT_EQ(QueueCompress(c.data.data(), size, packed.data(), measured - 1), 0u) << "too little room";
    }
  }
  const Bytes zeros(40000, 0);
  // With copies of at most 1028 bytes, 40000 zeros need about 39 four-byte codes, some 156 bytes,
  // plus the header and the ends.
  EXPECT_LT(QueueCompress(zeros.data(), 40000, nullptr, 0), 200u) << "runs pack";
}

}  // namespace
}  // namespace queue_codec_test

namespace queue_codec_test {
namespace {

// The generator's codec, written from the format on its own, reads what we pack, and we read
// what it packs.
TEST(QueueCodecAgainstGenerator, EachReadsTheOther) {
  TemporaryDataRoot root;
  std::mt19937 random(7);
  Bytes noise(20000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  const std::vector<Bytes> cases = {{}, {1, 2, 3, 4, 5}, Bytes(40000, 0), Text(16384), noise};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Bytes& data = cases[i];
    const auto size = static_cast<uint32_t>(data.size());
    Bytes packed(QueueCompress(data.data(), size, nullptr, 0));
    QueueCompress(data.data(), size, packed.data(), static_cast<uint32_t>(packed.size()));
    root.Write("data.bin", std::string(data.begin(), data.end()));
    root.Write("ours.q", std::string(packed.begin(), packed.end()));
    // A failed assert ends Python with a non-zero status, which stops the test before theirs.q is
    // read.
    const std::string script =
        "import sys; from datagen import queue; d = open(sys.argv[1] + '/data.bin', 'rb').read(); "
        "assert queue.unpack(open(sys.argv[1] + '/ours.q', 'rb').read()) == d; "
        "open(sys.argv[1] + '/theirs.q', 'wb').write(queue.pack(d))";
    // The cd lets Python find the datagen package. The script sits in double quotes for the shell,
    // so it may use only single quotes itself; the root path reaches it as sys.argv[1].
    const std::string command = "cd '" + datagen::ToolsFolder().string() + "' && /usr/bin/python3 -c \"" +
                                script + "\" '" + root.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the generator refused our stream " << i;
    const std::string theirs = root.Read("theirs.q");
    Bytes out(size);
    EXPECT_EQ(QueueUnpack(reinterpret_cast<const uint8_t*>(theirs.data()), static_cast<uint32_t>(theirs.size()),
                          out.data(), size),
              size)
        << i;
    EXPECT_EQ(out, data) << i;
  }
}

}  // namespace
}  // namespace queue_codec_test
