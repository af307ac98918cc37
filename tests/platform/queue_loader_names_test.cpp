/*
 * Pins down how file names are hashed to 16 bits and compared, so that spellings differing only in
 * case or kind of slash count as one name.
 */
#include "platform/queue_loader_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(QueueLoaderNames, HashIsTheLowHalfOfFnv1a) {
  // Published FNV-1a 32-bit values: "" 0x811C9DC5, "a" 0xE40C292C, "foobar" 0xBF9CF968.
  const struct {
    const char* name;
    uint32_t expected;
  } cases[] = {{"", 0x9DC5}, {"a", 0x292C}, {"A", 0x292C}, {"foobar", 0xF968}, {"FooBar", 0xF968}};
  // "A" must give the value of "a": letters are lowered before hashing.
  for (const auto& c : cases) EXPECT_EQ(QueueLoader_NameHash(c.name), c.expected) << c.name;
  EXPECT_EQ(QueueLoader_NameHash("Data/Levels/M1.dat"), QueueLoader_NameHash("data\\levels\\m1.DAT"));
  EXPECT_NE(QueueLoader_NameHash("data\\a"), QueueLoader_NameHash("data\\b"));
}

TEST(QueueLoaderNames, ANameWhoseHashIsZeroGetsTheStandIn) {
  // Found by search: a name with an FNV-1a value whose low 16 bits are 0.
  bool found = false;
  // About one name in 65536 has a zero low half, so a million tries should find one.
  for (uint32_t n = 0; n < 1000000 && !found; ++n) {
    const std::string name = "f" + std::to_string(n);
    uint32_t fnv = 0x811C9DC5u;
    // Plain FNV-1a without folding is enough, as these names hold only a lower-case letter and
    // digits.
    for (const char c : name) fnv = (fnv ^ static_cast<unsigned char>(c)) * 16777619u;
    if ((fnv & 0xFFFF) != 0) continue;
    found = true;
    EXPECT_EQ(QueueLoader_NameHash(name.c_str()), 0x4567u) << name;
  }
  EXPECT_TRUE(found);
}

TEST(QueueLoaderNames, EqualityIgnoresCaseSeparatorsAndOneLeadingSeparator) {
  // Just one leading separator is dropped: "//data" keeps one and differs from "data".
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"data\\m1.dat", "DATA/M1.DAT", true},  {"\\data\\m1.dat", "data/m1.dat", true},
      {"/data", "\\data", true},              {"//data", "data", false},
      {"data\\m1", "data\\m1.dat", false},    {"", "", true},
      {"\\", "", true},                       {"data", "datb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QueueLoader_NameEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
