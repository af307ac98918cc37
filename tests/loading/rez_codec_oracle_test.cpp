// The run-length codec against libtiff's PackBits: tiffcp packs bytes the generator wrote into
// a one-strip image, and the strip it stores must decode back to them, at every piece size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "generated_archive.h"
#include "loading/rez_decode.h"
#include "support/data_root.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so callers have to check for
// emptiness.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The stored strip of a TIFF file, extracted by the generator.
std::vector<uint8_t> Strip(const TemporaryDataRoot& root, const std::string& tiff) {
  // The command changes to the tools folder first so that Python finds the datagen module there.
  // The strip is written next to the image, with ".strip" added to its name.
  const std::string command = "cd '" + generated::ToolsFolder().string() + "' && /usr/bin/python3 -m datagen strip '" +
                              root.PathOf(tiff) + "' '" + root.PathOf(tiff + ".strip") + "'";
  // A function that returns a value cannot use ASSERT, so a failed command is only recorded here.
  // The emptiness checks in the test stop it when no strip came out.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadAll(root.PathOf(tiff + ".strip"));
}

TEST(RezRleOracle, LibtiffPackBitsDecodesBackToTheBytesAtEveryPieceSize) {
  for (const char* data : {R"({"runs": 30000})", R"({"pattern": 3000})", R"({"hex": "4141414141414141"})",
                           R"({"text": "abcabcabc"})"}) {
    TemporaryDataRoot root;
    ASSERT_TRUE(generated::Write(std::string(R"({"plain.tif": {"tiff": {"data": )") + data + "}}}", root.path()));
    const std::string command = "tiffcp -c packbits '" + root.PathOf("plain.tif") + "' '" + root.PathOf("packed.tif") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "tiffcp (libtiff-tools) is needed";
    const std::vector<uint8_t> plain = Strip(root, "plain.tif");
    const std::vector<uint8_t> packed = Strip(root, "packed.tif");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(packed.empty());
    // Pieces of 1, 2 and 3 bytes split a packed run between its control byte and its data, so the
    // decoder must keep its state from one Feed to the next. The last size feeds everything at
    // once.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{127}, std::size_t{4096},
                              packed.size()}) {
      RezDecodeRle decoder;
      // One byte more than the decoder is told about, set to 0xEE. It must be unchanged at the
      // end, which shows that nothing was written past the given size.
      std::vector<uint8_t> out(plain.size() + 1, 0xEE);
      decoder.Begin(out.data(), static_cast<uint32_t>(plain.size()));
      for (std::size_t at = 0; at < packed.size(); at += piece) {
        ASSERT_TRUE(decoder.Feed(packed.data() + at, std::min(piece, packed.size() - at)));
      }
      EXPECT_TRUE(decoder.Finish()) << data << " in pieces of " << piece;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), plain) << data << " in pieces of " << piece;
      EXPECT_EQ(out.back(), 0xEE);
    }
  }
}

}  // namespace
