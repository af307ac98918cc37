// Lobby names and hash tables: the name rules that lookups rely on, keys that must meet in
// one bucket, node blocks that grow, and the removal paths.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "online/core/lobby_hash.h"

namespace {

int Sign(int32_t value) { return (value > 0) - (value < 0); }

TEST(LobbyNameCompare, IgnoresCaseBlanksControlsAndHighBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } const cases[] = {
      {"Player", "player", 0},
      {"Pla yer", "Player", 0},
      {"Play\ter\n", "PLAYER", 0},
      {"Pl\x7F" "ayer", "Player", 0},       // 127 is skipped too
      {"Pl\xC3\xA9" "ayer", "Player", 0},   // bytes from 128 up
      {"  ", "", 0},
      {nullptr, "", 0},
      {"abc", "abd", -1},
      {"abd", "ABC", 1},
      {"ab", "abc", -1},
      {"a_b", "a-b", 1},                     // punctuation compares as itself ('_' > '-')
      {"[", "{", -1},                        // only a-z fold: '{' is not '['
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(LobbyNameCompare(c.a, c.b)), c.sign) << (c.a ? c.a : "(null)") << " / " << c.b;
    EXPECT_EQ(Sign(LobbyNameCompare(c.b, c.a)), -c.sign) << c.b;
  }
}

TEST(LobbyNameContains, FindsPartsUnderTheNameRules) {
  struct Case {
    const char* text;
    const char* part;
    int32_t expected;
  } const cases[] = {
      {"The Red Room", "redroom", 1},
      {"The Red Room", "ROOM", 1},
      {"The Red Room", "the", 1},
      {"The Red Room", "rooms", 0},
      {"aab", "ab", 1},  // a failed start at the first 'a' must not skip the second
      {"abc", "", 1},
      {"abc", "  ", 1},
      {"", "a", 0},
      {nullptr, "a", 0},
      {"ab", "abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LobbyNameContains(c.text, c.part), c.expected) << (c.text ? c.text : "(null)") << " / " << c.part;
  }
}

// Every pair of names equal under the compare must hash alike; a bucket mismatch would make
// a found name unfindable.
TEST(LobbyNameHash, NamesThatCompareEqualHashAlike) {
  const std::vector<std::string> variants = {"Sgt Pepper", "sgt pepper", "SGTPEPPER",
                                             "Sgt\x7FPepper", "Sgt \xFFPepper", "\tSgt Pepper\n"};
  for (const std::string& v : variants) {
    ASSERT_EQ(LobbyNameCompare(v.c_str(), variants[0].c_str()), 0) << v;
    EXPECT_EQ(LobbyNameHash(v.c_str()), LobbyNameHash(variants[0].c_str())) << v;
  }
  // An independent restatement of the hash for plain names: h = h * 131 + (c & 0x5F).
  uint32_t h = 0;
  for (char c : std::string("Ab1")) h = h * 131u + (static_cast<uint8_t>(c) & 0x5Fu);
  EXPECT_EQ(LobbyNameHash("Ab1"), h);
}

TEST(LobbyHash, NameKeysAreFoundUnderTheNameRulesAndRemoved) {
  LobbyHash* table = LobbyHashCreate(4, 3);  // fewer than 16 buckets asked: 16 given
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->bucketCount, 16u);
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(LobbyHashAddName(table, "Alpha One", &a), 1);
  EXPECT_EQ(LobbyHashAddName(table, "Bravo", &b), 1);
  EXPECT_EQ(LobbyHashFindName(table, "alphaone"), &a);
  EXPECT_EQ(LobbyHashFindName(table, "ALPHA\x7FONE"), &a);
  EXPECT_EQ(LobbyHashFindName(table, "Charlie"), nullptr);
  EXPECT_EQ(LobbyHashSetName(table, "bravo", &c), &b);
  EXPECT_EQ(LobbyHashFindName(table, "Bravo"), &c);
  EXPECT_EQ(LobbyHashSetName(table, "Charlie", &c), nullptr);
  EXPECT_EQ(LobbyHashCount(table), 2);
  EXPECT_EQ(LobbyHashDelName(table, "BRAVO"), &c);
  EXPECT_EQ(LobbyHashDelName(table, "BRAVO"), nullptr);
  EXPECT_EQ(LobbyHashCount(table), 1);
  LobbyHashDestroy(table);
}

TEST(LobbyHash, NumberKeysIncludingTheExtremes) {
  LobbyHash* table = LobbyHashCreate(2, 16);
  ASSERT_NE(table, nullptr);
  const int32_t keys[] = {0, 1, -1, 16, -16, INT_MAX, INT_MIN, INT_MIN + 1, 12345};
  std::vector<int> values(std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) ASSERT_EQ(LobbyHashAddInt(table, keys[i], &values[i]), 1);
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(LobbyHashFindInt(table, keys[i]), &values[i]) << keys[i];
  EXPECT_EQ(LobbyHashFindInt(table, 2), nullptr);
  // A name key never answers a number look-up and the other way round.
  int named = 0;
  LobbyHashAddName(table, "", &named);
  EXPECT_EQ(LobbyHashFindInt(table, 0), &values[0]);
  EXPECT_EQ(LobbyHashDelInt(table, INT_MIN), &values[6]);
  EXPECT_EQ(LobbyHashFindInt(table, INT_MIN), nullptr);
  EXPECT_EQ(LobbyHashFindInt(table, INT_MIN + 1), &values[7]);
  LobbyHashDestroy(table);
}

// A model (std::multimap) against random adds, deletes and pops, across node-block growth
// from a table created with a single node.
TEST(LobbyHash, MatchesAModelThroughGrowthPopAndIteration) {
  LobbyHash* table = LobbyHashCreate(1, 16);
  ASSERT_NE(table, nullptr);
  std::mt19937 random(7);
  std::map<int32_t, int*> model;
  std::vector<int> storage(4000);
  for (int step = 0; step < 4000; ++step) {
    const int32_t key = static_cast<int32_t>(random() % 600) - 300;
    if (random() % 3 != 0) {
      if (model.count(key) == 0) {
        ASSERT_EQ(LobbyHashAddInt(table, key, &storage[step]), 1);
        model[key] = &storage[step];
      }
    } else {
      void* removed = LobbyHashDelInt(table, key);
      auto found = model.find(key);
      ASSERT_EQ(removed, found == model.end() ? nullptr : found->second) << key;
      if (found != model.end()) model.erase(found);
    }
    ASSERT_EQ(LobbyHashCount(table), static_cast<int32_t>(model.size()));
  }
  for (const auto& [key, value] : model) ASSERT_EQ(LobbyHashFindInt(table, key), value);

  // Iteration gives every entry once, with its key.
  std::set<int32_t> seen;
  LobbyHashIterStart(table);
  LobbyHashKey key{};
  while (void* value = LobbyHashIterNext(table, &key)) {
    ASSERT_FALSE(key.isName);
    EXPECT_EQ(model.at(key.number), value);
    EXPECT_TRUE(seen.insert(key.number).second);
  }
  EXPECT_EQ(seen.size(), model.size());
  EXPECT_EQ(LobbyHashIterNext(table, &key), nullptr);

  // Pop empties the table one entry at a time with values of the model.
  std::set<void*> values;
  for (const auto& entry : model) values.insert(entry.second);
  while (void* value = LobbyHashPop(table)) EXPECT_EQ(values.erase(value), 1u);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(LobbyHashCount(table), 0);
  EXPECT_EQ(LobbyHashPop(table), nullptr);
  LobbyHashDestroy(table);
}

TEST(LobbyHash, RemovingTheCurrentEntryDuringIterationKeepsTheWalkValid) {
  LobbyHash* table = LobbyHashCreate(8, 16);
  ASSERT_NE(table, nullptr);
  std::vector<int> values(40);
  for (int i = 0; i < 40; ++i) LobbyHashAddInt(table, i * 16, &values[i]);  // one bucket
  LobbyHashIterStart(table);
  LobbyHashKey key{};
  int walked = 0;
  while (LobbyHashIterNext(table, &key) != nullptr) {
    ++walked;
    LobbyHashDelInt(table, key.number);
  }
  EXPECT_EQ(walked, 40);
  EXPECT_EQ(LobbyHashCount(table), 0);
  LobbyHashClear(table);
  EXPECT_EQ(LobbyHashAddInt(table, 5, &values[0]), 1);  // cleared nodes are reused
  EXPECT_EQ(LobbyHashFindInt(table, 5), &values[0]);
  LobbyHashDestroy(table);
}

}  // namespace
