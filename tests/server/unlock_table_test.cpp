// The unlock table: its mission and campaign locks, the award and appearance locks that a
// generated "data/locks.xml" registers, and the life of a lock (evaluate, saved flags, reset,
// free). The sanitizer build checks that every lock is deleted exactly once.

#include "server/data/unlock_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_data_fixture.h"

namespace {

using gamedata::El;
using gamedata::GameDataTest;
using gamedata::Level;

// A lock whose condition the test decides.
class TestLock final : public CLockRecord {
 public:
  explicit TestLock(bool holds) : holds(holds) {}
  // True keeps the lock closed; false lets the next evaluation open it.
  bool StillHolds() const override { return holds; }
  bool holds;
};

class UnlockTableTest : public GameDataTest {
 protected:
  void SetUp() override {
    GameDataTest::SetUp();
    CreateUnlockTable();
    ASSERT_NE(GetUnlockTable(), nullptr);
  }
  // Looks the table up at each call and dereferences it unchecked, so it is usable only while a
  // table exists.
  UnlockTable& Table() { return *GetUnlockTable(); }
};

TEST_F(UnlockTableTest, MissionLocksFollowTheRowsAndTheirRequiredRanks) {
  Table().Prepare(2, 3);
  // One line per row of five missions, the same for each campaign; -1 means no lock. Row 2,
  // mission 4 is position 2 * 5 + 4 = 14 and needs rank 3.
  const int32_t ranks[3][5] = {{-1, 0, 1, 2, 2}, {4, 0, 1, 2, 2}, {4, 0, 1, 1, 3}};
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(k));
        // The cast gives null both for an empty place and for a lock of another type.
        const auto* lock = dynamic_cast<CMissionLock*>(Table().MissionLock(c, r * 5 + k));
        if (ranks[r][k] < 0) {
          EXPECT_EQ(lock, nullptr) << "the first mission is open";
          continue;
        }
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->campaign, c);
        EXPECT_EQ(lock->row, k == 0 ? r - 1 : r) << "a row's first mission waits for the last";
        EXPECT_EQ(lock->requiredRank, ranks[r][k]);
        EXPECT_EQ(lock->locked, 1);
        EXPECT_EQ(lock->justUnlocked, 0);
      }
    }
  }
}

// The expected places follow a pattern: kind 3 at 3, kind 4 at 3 + first, kind 5 at 2 + first +
// second. Counts 2 and 3 give 3, 5 and 7. Counts 0 and 0 put kind 4 on place 3, displacing kind 3,
// and kind 5 on place 2.
TEST_F(UnlockTableTest, CampaignLocksArePlacedByTheMissionCountsOfTheFirstTwoCampaigns) {
  struct Case {
    int32_t first, second;
    std::vector<std::pair<int32_t, int32_t>> positionAndKind;
  };
  // With one mission in the second campaign the last two share a place: the later stays.
  const std::vector<Case> cases = {
      {2, 3, {{3, 3}, {5, 4}, {7, 5}}},
      {5, 5, {{3, 3}, {8, 4}, {12, 5}}},
      {5, 1, {{3, 3}, {8, 5}}},
      {0, 0, {{2, 5}, {3, 4}}},
  };
  for (const Case& c : cases) {
    // The same table is prepared again for each case, so campaign locks left from the previous
    // counts would show up as extra places.
    Table().Prepare(c.first, c.second);
    for (int32_t campaign = 0; campaign < 3; ++campaign) {
      // Filled in rising position, so the expected pairs must be listed by position and not by
      // kind: {2, 5} comes before {3, 4}.
      std::vector<std::pair<int32_t, int32_t>> placed;
      for (int32_t i = 0; i < 15; ++i) {
        if (const auto* lock = dynamic_cast<CCampaignLock*>(Table().CampaignLock(campaign, i))) {
          EXPECT_EQ(lock->campaign, campaign);
          placed.push_back({i, lock->kind});
        }
      }
      EXPECT_EQ(placed, c.positionAndKind) << c.first << " " << c.second;
    }
  }
}

TEST_F(UnlockTableTest, LocksXmlRegistersAwardAndAppearanceLocks) {
  LoadGameXml({Level("1_101", "#d75d02b1", 1), Level("1_102", "#d75d02b1", 2),
               Level("1_201", "#d75d02b1", 1)});
  // Built before the locks are read, because the campaign locks checked further down are placed by
  // these mission counts, 2 and 1.
  BuildCampaignMissionTables();
  const std::string counts =
      El("@counts", R"({"@counts.kind": "Normal", "@counts.first": "any", "@counts.second": 3})");
  const std::string simple = El("@simple", R"({"@simple.index": "#e5010c6e"})");
  // The "@unlock" elements fill the award locks and the "@award" elements the appearance locks.
  // Each group repeats its first name with a different condition, so the type of the surviving
  // lock tells which element won: the earlier for an award, the later for an appearance.
  const std::string root = El("@unlocks", "{}", {
      El("@unlock", R"({"@unlock.name": "#c851fbf9", "@unlock.number": 7})", {counts}),
      El("@unlock", R"({"@unlock.name": "#c851fbf9", "@unlock.number": 9})", {simple}),
      El("@unlock", R"({"@unlock.name": "#5a9cf9f9", "@unlock.number": 2})", {simple}),
      El("@award", R"({"@unlock.name": "#e8e01e3b"})", {counts}),
      El("@award", R"({"@unlock.name": "#e8e01e3b"})", {simple}),
      El("@award", R"({"@unlock.name": "#4ae41c43"})", {simple}),
      El("@award", R"({"@unlock.name": "#cb7cd213"})", {simple}),
      El("@award", R"({"@unlock.name": "#d6ed5043"})", {simple}),
  });
  data_.Generate("{\"data/locks.xml\": {\"xml\": {\"root\": " + root + "}}}");
  ReadLocksXml();

  const auto* first = dynamic_cast<CCountLock*>(Table().AwardLock(0));
  ASSERT_NE(first, nullptr) << "a taken award keeps its first lock";
  EXPECT_EQ(first->kind, 1);
  // The number also stays with the first element: 7, not the 9 of the refused duplicate.
  EXPECT_EQ(Table().AwardNumber(0), 7);
  const auto* ninth = dynamic_cast<CSimpleLock*>(Table().AwardLock(9));
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(ninth->index, 1);
  EXPECT_EQ(Table().AwardNumber(9), 2);

  const auto* appearance = dynamic_cast<CSimpleLock*>(Table().AppearanceLock(1));
  ASSERT_NE(appearance, nullptr) << "the later lock of an appearance stays";
  EXPECT_NE(Table().AppearanceLock(18), nullptr) << "first-column hash: 18 plus its place";
  EXPECT_EQ(Table().AppearanceLock(24), nullptr) << "only the hash's first place counts";
  EXPECT_NE(Table().AppearanceLock(17), nullptr);
  EXPECT_NE(Table().AppearanceLock(35), nullptr);
  EXPECT_EQ(Table().AppearanceLock(0), nullptr);

  // Campaign 0 has two missions and campaign 1 one: the campaign locks at 3 and at 5.
  EXPECT_NE(dynamic_cast<CCampaignLock*>(Table().CampaignLock(2, 3)), nullptr);
  // With counts 2 and 1, kind 4 goes to 3 + 2 = 5 and kind 5 to 2 + 2 + 1 = 5, so the later one
  // holds the place.
  const auto* shared = dynamic_cast<CCampaignLock*>(Table().CampaignLock(2, 5));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->kind, 5);

  // Read again, the table starts over.
  data_.Write("data/locks.xml", "<broken");
  // An unreadable document still clears the locks of the previous reading. Mission locks do not
  // come from the file, so they are there again afterwards.
  ReadLocksXml();
  EXPECT_EQ(Table().AwardLock(0), nullptr);
  EXPECT_EQ(Table().AppearanceLock(1), nullptr);
  EXPECT_NE(Table().MissionLock(0, 1), nullptr);
}

TEST_F(UnlockTableTest, RegistrationsOutsideTheTablesAreRefused) {
  // Lives on the stack, while the table deletes the locks it accepts. A refused registration must
  // therefore leave the lock with its caller.
  TestLock kept(true);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Table().RegisterAppearanceLock(0x12345678u, &kept));
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("UnlockTable - lock of the unknown appearance 0x12345678 ignored"),
            std::string::npos)
      << output;
  // A refused lock must not have landed in some other place either.
  for (int32_t i = 0; i < kAppearanceUnlocks; ++i) EXPECT_EQ(Table().AppearanceLock(i), nullptr);
  EXPECT_FALSE(Table().RegisterAwardLock(44, &kept, 1));
  EXPECT_FALSE(Table().RegisterAwardLock(-1, &kept, 1));

  // Table() must not be used from here on; the free functions check for a missing table
  // themselves.
  DeleteUnlockTable();
  EXPECT_FALSE(UnlockTable_RegisterAwardLock(0, &kept, 1)) << "no table takes no lock";
  EXPECT_FALSE(UnlockTable_RegisterAppearanceLock(0x50B61AB4u, &kept));
}

TEST_F(UnlockTableTest, LocksOpenWhenTheirConditionIsMetAndSetTheirSavedFlags) {
  Table().Prepare(5, 5);
  // The table owns these once registration succeeds, so the test never deletes them. The raw
  // pointers are good for checks until FreeUnlockLocks.
  auto* award = new TestLock(false);
  auto* holding = new TestLock(true);
  auto* appearance = new TestLock(false);
  ASSERT_TRUE(Table().RegisterAwardLock(5, award, 1));
  ASSERT_TRUE(Table().RegisterAwardLock(6, holding, 1));
  ASSERT_TRUE(Table().RegisterAppearanceLock(0x0A0CBDE2u, appearance));  // second column, 9

  // Opening a lock also writes its flag into the settings; a lock whose condition still holds
  // leaves its flag at 0.
  EvaluateUnlocks();
  EXPECT_EQ(award->justUnlocked, 1);
  EXPECT_EQ(award->locked, 0);
  EXPECT_EQ(holding->locked, 1);
  EXPECT_EQ(appearance->justUnlocked, 1);
  EXPECT_EQ(Settings().awardUnlocks[5], 1);
  EXPECT_EQ(Settings().awardUnlocks[6], 0);
  EXPECT_EQ(Settings().appearanceUnlocks[9], 1);
  EXPECT_EQ(Table().MissionLock(0, 1)->locked, 1) << "mission conditions are not met yet";

  // Evaluated again, an open lock is no longer new.
  EvaluateUnlocks();
  EXPECT_EQ(award->justUnlocked, 0);
  // The saved flag outlasts the "just unlocked" mark, which is set for a single evaluation.
  EXPECT_EQ(Settings().awardUnlocks[5], 1);

  // Closes the locks again but leaves the saved flags alone, which is why award 5 reopens below
  // without a new evaluation.
  Table().Reset();
  EXPECT_EQ(award->locked, 1);
  EXPECT_EQ(appearance->locked, 1);
  EXPECT_EQ(appearance->justUnlocked, 0);

  // Sets by hand the flag of the lock whose condition still holds: a saved flag opens it
  // regardless, and without marking it as just unlocked.
  Settings().awardUnlocks[6] = 1;
  Table().ApplySavedFlags(Settings());
  EXPECT_EQ(holding->locked, 0);
  EXPECT_EQ(holding->justUnlocked, 0);
  EXPECT_EQ(award->locked, 0) << "its flag was set by the evaluation";
  EXPECT_EQ(appearance->locked, 0);

  // Deletes the locks but keeps the table, so Table() still works and its places read null. The
  // three pointers above are dangling from here.
  FreeUnlockLocks();
  for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(Table().MissionLock(1, i), nullptr);
  EXPECT_EQ(Table().AwardLock(5), nullptr);
  EXPECT_EQ(Table().AppearanceLock(9), nullptr);
}

}  // namespace
