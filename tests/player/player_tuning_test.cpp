/*
 * These tests check that a level node's keyed values land in the one shared player tuning record.
 * They cover the defaults without a node, the conversions at their limits, the fields that a
 * controller may claim first, and the hit zone factors handed on to physics. A read takes a
 * generated block, loads it as the property database, finds an instance by name and passes it to
 * ReadPlayerTuning in a WorldEntry. The tuning, the database and the installed services are
 * process-wide, so each test that changes them has to put them back. The last test writes the
 * converted values to a vector file instead of judging them here.
 */
#include "player/player_tuning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/name_hash.h"
#include "loading/datagen_files.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "physics/hit_zone_shapes.h"
#include "player/player_services.h"
#include "support/oracle_vector_file.h"

namespace {

// The generator's own "PlayerTuning" node (every key, class keys, conversions and gaps), as a
// property database block.
std::vector<uint8_t> PlayerTuningGeneratedBlock() {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's description.
  const std::filesystem::path json = std::filesystem::temp_directory_path() /
                                     ("agfx_player_tuning_" + std::to_string(::getpid()) + ".json");
  // The cd lets Python import the datagen package from the working folder. The script sits in
  // single quotes for the shell, so it may use only double quotes itself, and the output path
  // travels as argv[1] instead of being pasted into the code.
  const std::string command =
      "cd '" + datagen::ToolsFolder().string() +
      "' && /usr/bin/python3 -c 'import json, sys; from datagen import player_tuning as p; "
      "json.dump({\"classes\": [p.tuning_class()], \"instances\": [p.tuning_instance()]}, "
      "open(sys.argv[1], \"w\"))' '" +
      json.string() + "'";
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a block. After a failed command the function goes on with whatever the file holds, or with an
  // empty text if there is none.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(json);
  const std::string description((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(json);
  return datagen::GenerateBlock("flexprop", description);
}

// Each test starts and ends with default tuning, so neither the order of the tests nor a failed
// one changes what the next one sees.
class PlayerTuningRead : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlayerTuning(); }
  // A test's services object is a local that is already gone when this runs, so the pointer is
  // cleared here before anything can ask it again. Clearing the scale source brings back the
  // neutral factor of 1.0 that the hit zone test expects at its start.
  void TearDown() override {
    FlexProp_UnloadDatabase();
    ResetPlayerTuning();
    SetHitZoneScaleSource(nullptr);
    SetPlayerServices(nullptr);
  }
  // Loads the block and reads its instance of that name into the tuning.
  void ReadInstance(const std::vector<uint8_t>& block, const char* name) {
    // The member copy keeps the bytes alive until TearDown unloads the database, even when the
    // caller passes a temporary.
    block_ = block;
    // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
    // checks still run, on tuning that was not read.
    ASSERT_TRUE(FlexProp_LoadDatabase(block_.data(), block_.size(), nullptr, 0));
    FlexPropHandle instance = nullptr;
    ASSERT_TRUE(FindInstanceByName(&instance, name)) << name;
    WorldEntry entry{0, nullptr, instance};
    ReadPlayerTuning(&entry);
  }
  std::vector<uint8_t> block_;
};

TEST(PlayerTuningDefaults, ALevelWithoutTheNodeKeepsEveryDefault) {
  ResetPlayerTuning();
  const PlayerTuning& t = GetPlayerTuning();
  EXPECT_EQ(t.forwardSpeed, 4.0f);
  EXPECT_EQ(t.medkitMax, 5);
  const int32_t revives[] = {2, 1, 0, 0};
  const int32_t difficulties[] = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.RevivesForDifficulty(difficulties[i]), revives[i]);
  // Difficulties 0 to 2 give the stored default of 0, while an unknown one such as 7 gives 1.0 and
  // not a neighbouring entry.
  for (int32_t d = 0; d < 3; ++d) EXPECT_EQ(t.MaxHealthForDifficulty(d), 0.0f) << d;
  EXPECT_EQ(t.MaxHealthForDifficulty(7), 1.0f);
  EXPECT_EQ(t.maxHealthMultiplayer, 0.0f);
  EXPECT_EQ(t.medkitHealPercent, 50.0f);  // defaults are stored unconverted
  EXPECT_STREQ(t.classes[0].className, "Soldier");
  EXPECT_EQ(t.Class(0), &t.classes[0]);
  EXPECT_EQ(t.Class(1), &t.classes[0]);  // any index reads the one record
  EXPECT_EQ(t.Class(-1), &t.classes[0]);
  EXPECT_EQ(t.loadoutByDifficulty[0], 4);
  EXPECT_EQ(t.loadoutByDifficulty[3], 2);
  EXPECT_EQ(t.lookYawCurve.ControlPoint(1).y, 0.4f);
  EXPECT_EQ(t.lookPitchCurve.ControlPoint(3).x, 0.99f);
}

TEST(PlayerTuningDefaults, TheNodeTypeIsRegisteredAndTheKeyTableIsWhole) {
  EXPECT_TRUE(PlayerTuning_NodeTypeRegistered());
  // The map has to be built before a type can be looked up by the hash of its name.
  NodeTypeMap_Build();
  const NodeType* type = NodeType_Find(Crc32String("PlayerTuning"));
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->handler, &ReadPlayerTuning);
  int32_t count = 0;
  const PlayerTuningKey* keys = PlayerTuningKeys(&count);
  EXPECT_EQ(count, 187);
  // Strictly less, so the check rules out two keys with the same word as well as a wrong order.
  for (int32_t i = 1; i < count; ++i) EXPECT_LT(keys[i - 1].word, keys[i].word) << i;
}

// A class without a key reads 0 for it, overwriting the default; a class weapon with an empty
// text is type 0; the conversions at their edges.
TEST_F(PlayerTuningRead, SmallInstancesAtTheEdges) {
  ReadInstance(datagen::GenerateBlock("flexprop", R"({"classes": [
      {"name": "PlayerTuning", "properties": [
        {"name": "#973a1f32", "type": 4}, {"name": "#258f95d4", "type": 4},
        {"name": "#4d11c602", "type": 4}, {"name": "#5f5d40ab", "type": 3},
        {"name": "#6d55c168", "type": 4}, {"name": "ClassSoldierAlliedWeapon1", "type": 2},
        {"name": "ClassSoldierAxisWeapon1", "type": 2}]}],
    "instances": [{"name": "tuning", "class": "PlayerTuning", "values": {
        "#973a1f32": 5.0, "#258f95d4": 250.0, "#4d11c602": 1.5, "#5f5d40ab": 300,
        "#6d55c168": 1.0, "ClassSoldierAlliedWeapon1": "",
        "ClassSoldierAxisWeapon1": "MP40"}}]})"),
               "tuning");
  const PlayerTuning& t = GetPlayerTuning();
  // The default of 4.0 is gone: the class does not declare this key, and the read stores 0 all the
  // same.
  EXPECT_EQ(t.forwardSpeed, 0.0f);
  EXPECT_EQ(t.medkitMax, 0);
  EXPECT_FLOAT_EQ(t.medkitHealPercent, 0.1f);  // 5 percent
  EXPECT_FLOAT_EQ(t.soldierDropPercent, 1.0f);
  EXPECT_EQ(t.kept007, 0.5f);
  EXPECT_EQ(t.kept010, 127);
  EXPECT_EQ(t.kept060, 1.5f);
  EXPECT_EQ(t.kept003, 0.41f);
  EXPECT_EQ(t.kept004, 1.2f);
  // An empty text and an undeclared key both end as 0, whereas any real name is stored as its
  // hash.
  EXPECT_EQ(t.classes[0].alliedWeapon1, 0u);
  EXPECT_EQ(t.classes[0].axisWeapon1, Crc32String("MP40"));
  EXPECT_EQ(t.classes[0].axisWeapon2, 0u);
  // The look curves' inner points read 0 when missing.
  EXPECT_EQ(t.lookYawCurve.ControlPoint(1).y, 0.0f);
  // Only the inner points turn to 0; the end point stays at 1 although the instance has no curve
  // values.
  EXPECT_EQ(t.lookYawCurve.ControlPoint(4).y, 1.0f);
}

TEST_F(PlayerTuningRead, PercentsBecomeClampedFractions) {
  // The fraction is the percent divided by 100, held between 0.1 and 1.0: 5 gives 0.05 and is
  // raised to 0.1, 250 gives 2.5 and is cut to 1.0, and 50 passes through as 0.5.
  const std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", R"({"classes": [
      {"name": "PlayerTuning", "properties": [{"name": "#973a1f32", "type": 4}]}],
    "instances": [
      {"name": "p5", "class": "PlayerTuning", "values": {"#973a1f32": 5.0}},
      {"name": "p250", "class": "PlayerTuning", "values": {"#973a1f32": 250.0}},
      {"name": "p50", "class": "PlayerTuning", "values": {"#973a1f32": 50.0}}]})");
  const struct {
    const char* instance;
    float fraction;
  } cases[] = {{"p5", 0.1f}, {"p250", 1.0f}, {"p50", 0.5f}};
  for (const auto& c : cases) {
    ReadInstance(block, c.instance);
    EXPECT_FLOAT_EQ(GetPlayerTuning().medkitHealPercent, c.fraction) << c.instance;
    // ReadInstance loads the database anew on each call, so the former one is unloaded first.
    // TearDown then unloads once more with nothing loaded.
    FlexProp_UnloadDatabase();
  }
}

TEST_F(PlayerTuningRead, ControllerCurvesStayWhenTheControllerTunedFirst) {
  PlayerTuning& t = GetPlayerTuning();
  // Five points as x, y pairs: point 1 is (0.4, 0.1) and point 3 is (0.99, 0.3). Their y values
  // differ from the x values, so the checks below can't pass by reading the wrong half.
  const float controller[10] = {0, 0, 0.4f, 0.1f, 0.7f, 0.2f, 0.99f, 0.3f, 1, 1};
  t.lookYawCurve.Set(controller);
  t.lookPitchCurve.Set(controller);
  t.kept031 = 9.0f;
  t.kept032 = 8.0f;
  t.kept060 = 7.0f;
  t.kept061 = 6.0f;
  // This flag makes the read leave both look curves and the four kept fields above as they are.
  // The odd values 9 to 6 show whether any of them was written after all.
  t.curvesFromController = 1;
  ReadInstance(PlayerTuningGeneratedBlock(), "player_tuning");
  EXPECT_EQ(t.lookYawCurve.ControlPoint(1).y, 0.1f);
  EXPECT_EQ(t.lookPitchCurve.ControlPoint(3).y, 0.3f);
  EXPECT_EQ(t.kept031, 9.0f);
  EXPECT_EQ(t.kept032, 8.0f);
  EXPECT_EQ(t.kept060, 7.0f);
  EXPECT_EQ(t.kept061, 6.0f);
  // 4.5 differs from the default 4.0, so it can only have come from the node.
  EXPECT_EQ(t.forwardSpeed, 4.5f);  // the rest is read
}

// Plain public fields let a test change the game mode or the difficulty between two queries.
class PlayerTuningFactorServices : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return multiplayer; }
  int32_t GetDifficulty() const override { return difficulty; }
  bool multiplayer = false;
  int32_t difficulty = 0;
};

TEST_F(PlayerTuningRead, HandsTheHitZoneFactorsToThePhysicsLayer) {
  EXPECT_EQ(CurrentHitZoneScaleFactors().head, 1.0f);
  PlayerTuningFactorServices services;
  SetPlayerServices(&services);
  ReadInstance(PlayerTuningGeneratedBlock(), "player_tuning");
  EXPECT_EQ(CurrentHitZoneScaleFactors().head, 1.5f);  // the level's difficulty-0 head
  // Nothing is read again here: the factors are worked out at each query from the services'
  // current answers, so a new difficulty takes effect at once. Multiplayer then overrides the
  // difficulty and gives 1.0.
  services.difficulty = 1;
  EXPECT_EQ(CurrentHitZoneScaleFactors().head, GetPlayerTuning().hitZoneScales[4]);
  services.multiplayer = true;
  EXPECT_EQ(CurrentHitZoneScaleFactors().head, 1.0f);
}

// Every stored value of the generator's node, for the Python check that works the conversions
// out from the key table itself.
TEST(OracleVectors, PlayerTuning) {
  VectorFile file("player_tuning.txt");
  OPEN_OR_SKIP(file);
  ResetPlayerTuning();
  std::vector<uint8_t> block = PlayerTuningGeneratedBlock();
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  FlexPropHandle instance = nullptr;
  ASSERT_TRUE(FindInstanceByName(&instance, "player_tuning"));
  WorldEntry entry{0, nullptr, instance};
  ReadPlayerTuning(&entry);
  PlayerTuning& t = GetPlayerTuning();
  int32_t count = 0;
  const PlayerTuningKey* keys = PlayerTuningKeys(&count);
  for (int32_t i = 0; i < count; ++i) {
    // The table hands out an untyped address, so the kind alone decides how many bytes are read. A
    // flag is one byte; read as an int it would take in its neighbours.
    void* field = keys[i].field(t);
    file.Word("word").Int(keys[i].word).Hex(keys[i].key);
    switch (keys[i].kind) {
      case PlayerTuningKind::kFloat:
        file.Floats({*static_cast<float*>(field)});
        break;
      case PlayerTuningKind::kInt:
        file.Int(*static_cast<int32_t*>(field));
        break;
      case PlayerTuningKind::kFlag:
        file.Int(*static_cast<uint8_t*>(field));
        break;
    }
    file.End();
  }
  const PlayerClassTuning& c = t.classes[0];
  const struct {
    const char* name;
    float value;
  } floats[] = {{"HealthTotal", c.healthTotal},
                {"HealthRegenerationRate", c.healthRegenerationRate},
                {"HealthRegenerateDelay", c.healthRegenerateDelay},
                {"MoveSpeedFactor", c.moveSpeedFactor},
                {"MoveSpeedFactorCarryingFlag", c.moveSpeedFactorCarryingFlag}};
  for (const auto& f : floats) file.Word("class").Word(f.name).Floats({f.value}).End();
  const struct {
    const char* name;
    // 64 bits signed hold the unsigned 32-bit weapon hashes without turning large ones negative.
    int64_t value;
  } ints[] = {{"AlliedWeapon1", c.alliedWeapon1},
              {"AlliedWeapon2", c.alliedWeapon2},
              {"AlliedWeaponUpgrade1", c.alliedWeaponUpgrade1},
              {"AlliedWeaponUpgrade2", c.alliedWeaponUpgrade2},
              {"AlliedGrenade", c.alliedGrenade},
              {"AlliedGrenadeUpgrade", c.alliedGrenadeUpgrade},
              {"AxisWeapon1", c.axisWeapon1},
              {"AxisWeapon2", c.axisWeapon2},
              {"AxisWeaponUpgrade1", c.axisWeaponUpgrade1},
              {"AxisWeaponUpgrade2", c.axisWeaponUpgrade2},
              {"AxisGrenade", c.axisGrenade},
              {"AxisGrenadeUpgrade", c.axisGrenadeUpgrade},
              {"AlliedStartAmmoWeapon1", c.alliedStartAmmoWeapon1},
              {"AlliedStartAmmoWeapon2", c.alliedStartAmmoWeapon2},
              {"AlliedStartAmmoGrenade", c.alliedStartAmmoGrenade},
              {"AlliedPickupAmmoWeapon1", c.alliedPickupAmmoWeapon1},
              {"AlliedPickupAmmoWeapon2", c.alliedPickupAmmoWeapon2},
              {"AlliedPickupAmmoGrenade", c.alliedPickupAmmoGrenade},
              {"AxisStartAmmoWeapon1", c.axisStartAmmoWeapon1},
              {"AxisStartAmmoWeapon2", c.axisStartAmmoWeapon2},
              {"AxisStartAmmoGrenade", c.axisStartAmmoGrenade},
              {"AxisPickupAmmoWeapon1", c.axisPickupAmmoWeapon1},
              {"AxisPickupAmmoWeapon2", c.axisPickupAmmoWeapon2},
              {"AxisPickupAmmoGrenade", c.axisPickupAmmoGrenade}};
  for (const auto& f : ints) file.Word("class").Word(f.name).Int(f.value).End();
  // The first element spells out the pair type so that the list's type can be deduced; the second,
  // in bare braces, is converted to it.
  for (const auto& [name, curve] : {std::pair<const char*, const TuningCurve*>{"yaw", &t.lookYawCurve},
                                    {"pitch", &t.lookPitchCurve}}) {
    file.Word("curve").Word(name);
    for (int p = 0; p < TuningCurve::kPointCount; ++p) {
      file.Floats({curve->ControlPoint(p).x, curve->ControlPoint(p).y});
    }
    file.End();
  }
  // This test has no fixture, so it unloads and resets by itself.
  FlexProp_UnloadDatabase();
  ResetPlayerTuning();
}

}  // namespace
