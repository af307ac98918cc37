/*
 * Checks CGameVarStore, a fixed pool of 64 typed records shared by named scopes that look
 * variables up by name hash. A write goes to a scope, which overwrites the variable it already
 * holds or takes the next free record. Init must come before any use; Reset frees the records and
 * forgets the scope names, and Shutdown makes further writes fail. The later tests drive the store
 * through the AI module's level calls and through variable nodes built from a generated property
 * database.
 */
#include "object/data/game_vars.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "ai/ai_system.h"
#include "ai/level_ai.h"
#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"

namespace {

// Gives the raw bits of a float for comparison with GetBits, so 2.5f becomes 0x40200000. memcpy
// does this without breaking the aliasing rules.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class GameVarStoreTest : public testing::Test {
 protected:
  void SetUp() override { CGameVarStore::Init(); }
  void TearDown() override { CGameVarStore::Shutdown(); }
  // GlobalScope is null while the store is stopped, so this may be used only between SetUp and
  // TearDown.
  GameVarScope& Global() { return *CGameVarStore::GlobalScope(); }
};

// Writes to one hash in order; the variable keeps the type of its first write.
TEST_F(GameVarStoreTest, WritesKeepTheFirstType) {
  // isFloat decides which of the two values is written; the other is ignored.
  struct Write {
    bool isFloat;
    int32_t i;
    float f;
  };
  // The type stays but the bits are replaced unconverted. An int variable given 2.5f holds
  // 0x40200000, and a float variable given -7 holds 0xFFFFFFF9, so reading by the stored type
  // would not return the number last written.
  const struct {
    const char* label;
    std::vector<Write> writes;
    int32_t type;
    uint32_t bits;
  } cases[] = {
      {"int", {{false, 5, 0}}, kGameVarTypeInt, 5u},
      {"float", {{true, 0, 2.5f}}, kGameVarTypeFloat, Bits(2.5f)},
      {"int then float", {{false, 5, 0}, {true, 0, 2.5f}}, kGameVarTypeInt, Bits(2.5f)},
      {"float then int", {{true, 0, 2.5f}, {false, -7, 0}}, kGameVarTypeFloat, 0xFFFFFFF9u},
      {"int twice", {{false, 1, 0}, {false, 2, 0}}, kGameVarTypeInt, 2u},
  };
  const uint32_t hash = Crc32String("Counter");
  for (const auto& c : cases) {
    // Each case needs a fresh variable, since the first write fixes the type. The global scope
    // object stays usable after the reset.
    CGameVarStore::Reset();
    for (const Write& w : c.writes) {
      EXPECT_TRUE(w.isFloat ? Global().SetFloat(w.f, hash) : Global().SetInt(w.i, hash)) << c.label;
    }
    ASSERT_EQ(Global().Size(), 1u) << c.label;
    const GameVar* var = Global().Find(hash);
    ASSERT_NE(var, nullptr) << c.label;
    EXPECT_EQ(var->m_type, c.type) << c.label;
    EXPECT_EQ(var->GetBits(), c.bits) << c.label;
    EXPECT_EQ(var->m_nameHash, hash) << c.label;
    // Two writes to one hash use up one record, so 63 of the 64 remain free.
    EXPECT_EQ(CGameVarStore::FreeCount(), kGameVarCount - 1) << c.label;
  }
}

TEST_F(GameVarStoreTest, TheSixtyFifthVariableIsRefusedAndChangesNothing) {
  for (uint32_t i = 0; i < kGameVarCount; ++i) {
    ASSERT_TRUE(Global().SetInt(static_cast<int32_t>(i), 1000 + i));
    // Records are taken in array order.
    EXPECT_EQ(Global().Find(1000 + i), CGameVarStore::Records() + i);
  }
  EXPECT_EQ(CGameVarStore::FreeCount(), 0);
  // Hash 5 is outside the range 1000 to 1063 filled above, so it needs a new record and there is
  // none. A refused write must not leave an empty entry in the map either.
  EXPECT_FALSE(Global().SetInt(99, 5));
  EXPECT_FALSE(Global().SetFloat(9.5f, 5));
  EXPECT_EQ(Global().CreateVar(kGameVarTypeInt, 5), nullptr);
  EXPECT_EQ(Global().Find(5), nullptr);
  EXPECT_EQ(Global().Size(), static_cast<size_t>(kGameVarCount));
  // A full store still overwrites what it holds.
  EXPECT_TRUE(Global().SetInt(-1, 1000));
  EXPECT_EQ(Global().Find(1000)->GetInt(), -1);
}

// Records are shared by all scopes; a reset frees all of them and empties every map, the
// global scope's too, even after it has left the scope table.
TEST_F(GameVarStoreTest, ResetFreesEveryRecordAndEmptiesEveryScope) {
  GameVarScope level;
  ASSERT_TRUE(level.Register("level"));
  ASSERT_TRUE(level.SetInt(1, 11));
  ASSERT_TRUE(Global().SetInt(2, 22));
  // The level scope took record 0, so the global scope's first variable lands in record 1: both
  // draw from the same array.
  EXPECT_EQ(Global().Find(22), CGameVarStore::Records() + 1);
  EXPECT_EQ(CGameVarStore::FindScope(Crc32String("<global>")), &Global());

  for (int round = 0; round < 3; ++round) {
    CGameVarStore::Reset();
    EXPECT_EQ(CGameVarStore::FreeCount(), kGameVarCount) << round;
    EXPECT_EQ(Global().Size(), 0u) << round;
    EXPECT_EQ(level.Size(), 0u) << round;
    // The reset also removes the global scope's name from the table, yet GlobalScope still returns
    // it. Code that needs this scope after a reset has to use the accessor and not the name.
    EXPECT_EQ(CGameVarStore::FindScope(Crc32String("<global>")), nullptr) << round;
    // The global scope keeps taking the next level's values, from record 0 again.
    ASSERT_TRUE(Global().SetInt(100 + round, 33));
    EXPECT_EQ(Global().Find(33), CGameVarStore::Records());
    // Record 1 held hash 22 before the first reset. It must be marked free, and stay so while the
    // single new variable uses record 0.
    EXPECT_EQ(CGameVarStore::Records()[1].m_type, kGameVarTypeFree) << round;
  }
}

TEST_F(GameVarStoreTest, RegisterRefusesATakenNameAndKeepsItsOwnCopy) {
  char name[] = "squad vars";
  GameVarScope first;
  GameVarScope second;
  ASSERT_TRUE(first.Register(name));
  // The replacement has the same ten characters, so it fits the array. A scope that kept the
  // caller's pointer would now show the new text.
  std::strcpy(name, "changed!!!");
  EXPECT_STREQ(first.Name(), "squad vars");
  EXPECT_EQ(first.NameHash(), Crc32String("squad vars"));
  EXPECT_FALSE(second.Register("squad vars"));
  EXPECT_FALSE(second.Register("<global>"));
  EXPECT_EQ(CGameVarStore::FindScope(Crc32String("squad vars")), &first);
  {
    // The inner block ends the scope's life, and its destructor must take the name out of the
    // table, or the table would hold a dangling pointer.
    GameVarScope gone;
    ASSERT_TRUE(gone.Register("short lived"));
  }
  // A scope that is gone left the table, so a reset does not reach it.
  EXPECT_EQ(CGameVarStore::FindScope(Crc32String("short lived")), nullptr);
  CGameVarStore::Reset();
  // The name is free again although first still exists, because the reset emptied the table.
  EXPECT_TRUE(second.Register("squad vars"));
}

// Uses no fixture, because the store has to be stopped when the test begins.
TEST(GameVarStoreStopped, RefusesEveryWriteAndStartsAgain) {
  EXPECT_FALSE(CGameVarStore::IsStarted());
  EXPECT_EQ(CGameVarStore::GlobalScope(), nullptr);
  GameVarScope scope;
  EXPECT_FALSE(scope.Register("early"));
  EXPECT_FALSE(scope.SetInt(1, 1));
  EXPECT_EQ(scope.CreateVar(kGameVarTypeInt, 1), nullptr);

  CGameVarStore::Init();
  ASSERT_TRUE(CGameVarStore::IsStarted());
  ASSERT_TRUE(scope.Register("late"));
  ASSERT_TRUE(scope.SetInt(1, 1));
  CGameVarStore::Shutdown();
  EXPECT_FALSE(CGameVarStore::IsStarted());
  // The scope outlives the store, so Shutdown has to empty its map; its entries would otherwise
  // point at records no longer in use.
  EXPECT_EQ(scope.Size(), 0u);
  EXPECT_FALSE(scope.SetInt(2, 2));
  // A stopped store reports no free records, the same count as a full one. IsStarted is what tells
  // the two apart.
  EXPECT_EQ(CGameVarStore::FreeCount(), 0);

  // A second start is a fresh store.
  CGameVarStore::Init();
  EXPECT_EQ(CGameVarStore::FreeCount(), kGameVarCount);
  EXPECT_EQ(CGameVarStore::GlobalScope()->Size(), 0u);
  CGameVarStore::Shutdown();
}

// The store lives per level: the AI's level set-up starts it, a level restart resets it and
// the level's end stops it.
TEST(GameVarStoreLifecycle, TheAIModuleStartsResetsAndStopsTheStore) {
  // Relies on earlier tests having shut the store down, as the fixture does in TearDown.
  ASSERT_FALSE(CGameVarStore::IsStarted());
  AISystem_Init();
  EXPECT_FALSE(CGameVarStore::IsStarted()) << "not before a level";
  AISystem_LevelInit("2_182");
  ASSERT_TRUE(CGameVarStore::IsStarted());
  ASSERT_TRUE(CGameVarStore::GlobalScope()->SetInt(4, 44));
  AISystem_LevelRestart();
  EXPECT_EQ(CGameVarStore::GlobalScope()->Size(), 0u);
  EXPECT_EQ(CGameVarStore::FreeCount(), kGameVarCount);
  AISystem_LevelShutdown();
  EXPECT_FALSE(CGameVarStore::IsStarted());
  AISystem_Shutdown();
  EXPECT_FALSE(CGameVarStore::IsStarted());
}

// ---- the variable nodes, over a generated property database ----

std::vector<uint8_t> GenerateDatabase(const std::string& description) {
  return datagen::GenerateBlock("flexprop", description);
}

TEST_F(GameVarStoreTest, VariableNodesWriteTheGlobalScope) {
  // Value at #9915028D, name at #CA6CD6F0, as the level data names them.
  auto node = [](const char* name, const char* cls, const char* var, const char* value) {
    // The value is pasted in without quotes and so becomes a JSON number, while the variable's
    // name is quoted.
    return std::string("{\"name\": \"") + name + "\", \"class\": \"" + cls +
           "\", \"values\": {\"#9915028D\": " + value + ", \"#CA6CD6F0\": \"" + var + "\"}}";
  };
  auto cls = [](const char* name, int valueType) {
    return std::string("{\"name\": \"") + name + "\", \"properties\": [{\"name\": \"#9915028D\", " +
           "\"type\": " + std::to_string(valueType) + "}, {\"name\": \"#CA6CD6F0\", \"type\": 2}]}";
  };
  const std::string description =
      "{\"classes\": [" + cls("IntVariable", 3) + ", " + cls("FloatVariable", 4) + ", " +
      cls("BoolVariable", 5) + "], \"instances\": [" + node("i", "IntVariable", "Lives", "-3") +
      ", " + node("f", "FloatVariable", "Speed", "1.25") + ", " +
      node("b1", "BoolVariable", "Open", "1") + ", " + node("b2", "BoolVariable", "Open", "0") +
      "]}";
  std::vector<uint8_t> block = GenerateDatabase(description);
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  auto entry = [](const char* name) {
    FlexPropHandle instance = nullptr;
    EXPECT_TRUE(FindInstanceByName(&instance, name)) << name;
    // Only the instance is filled in, so Build must get all it needs from the node's properties.
    return WorldEntry{0, nullptr, instance};
  };
  EXPECT_TRUE(IntVariable::Build(entry("i")));
  EXPECT_TRUE(FloatVariable::Build(entry("f")));
  EXPECT_TRUE(BoolVariable::Build(entry("b1")));
  EXPECT_TRUE(BoolVariable::Build(entry("b2")));
  // Unloaded before the results are read, which shows that the store keeps its own values and does
  // not look into the database.
  FlexProp_UnloadDatabase();

  // The bool node is stored as an int variable. -3 appears as 0xFFFFFFFD because the raw bits are
  // compared.
  const struct {
    const char* name;
    int32_t type;
    uint32_t bits;
  } expected[] = {
      {"Lives", kGameVarTypeInt, 0xFFFFFFFDu},
      {"Speed", kGameVarTypeFloat, Bits(1.25f)},
      {"Open", kGameVarTypeInt, 0u},  // the later node wins
  };
  // Four nodes but three variables, since both bool nodes write to the name Open.
  EXPECT_EQ(Global().Size(), 3u);
  for (const auto& e : expected) {
    const GameVar* var = Global().Find(Crc32String(e.name));
    ASSERT_NE(var, nullptr) << e.name;
    EXPECT_EQ(var->m_type, e.type) << e.name;
    EXPECT_EQ(var->GetBits(), e.bits) << e.name;
  }
}

}  // namespace
