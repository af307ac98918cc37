// The context-action list: adding, replacing, removing (by id and by marked kind), look-up,
// the selection of the entry aimed at (edge cases here; random lists are written for the NumPy
// check of tests/oracles), and the notifications to the entries' script objects.

#include "object/entity/csa_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "support/oracle_vector_file.h"

namespace csa_list_test {
namespace {

// The entries differ just in id, priority, position and kind, so a test that needs a cone, a
// front-only flag, a target or a script object sets that field on the returned copy before adding
// it.
CSAEntry CSAMake(uintptr_t id, int32_t priority, RQ::Vector3 position, uint32_t kind = 0) {
  return CSAEntry(id, priority, u"use", 0x1234u, 1, 0, kind, position, RQ::Vector3(0, 1, 0),
                  0.0f, nullptr);
}

TEST(CSAList, AddReplacesBySameIdRefusesAFullListAndRemoveCountsOnce) {
  CSAList list;
  // Id 0 is how a free slot is recognised, so an entry carrying it has to be refused even while
  // the list is empty.
  EXPECT_FALSE(list.Add(CSAMake(0, 1, {})));
  for (uintptr_t id = 1; id <= 16; ++id) ASSERT_TRUE(list.Add(CSAMake(id, 5, {})));
  EXPECT_EQ(list.Count(), 16);
  EXPECT_FALSE(list.Add(CSAMake(17, 5, {}))) << "a seventeenth distinct entry";
  // The list is full here, yet this Add succeeds: id 9 already sits in the ninth slot, index 8,
  // and is overwritten there. The search for the same id must therefore come before the check for
  // a free slot.
  ASSERT_TRUE(list.Add(CSAMake(9, 2, {1, 2, 3})));
  EXPECT_EQ(list.Count(), 16) << "replaced in place";
  EXPECT_EQ(list.At(8).priority, 2);
  // Find answers the address of the list's own slot, not a copy, so what it returns changes when
  // that slot is replaced or removed.
  EXPECT_EQ(list.Find(9), &list.At(8));
  EXPECT_EQ(list.Find(0), nullptr);
  EXPECT_EQ(list.Find(99), nullptr);

  EXPECT_TRUE(list.Remove(9));
  // A failed removal must leave the count alone: one entry went, so 16 becomes 15 and stays there
  // through the two refused calls.
  EXPECT_FALSE(list.Remove(9));
  EXPECT_FALSE(list.Remove(0)) << "a free slot is no entry";
  EXPECT_EQ(list.Count(), 15);
  // A removed slot goes back to the default field values rather than to zeros: priority 10, flagA
  // 1 and a direction along y. The entry stored there had priority 2, so the 10 can't be a
  // leftover.
  EXPECT_EQ(list.At(8).priority, 10);
  EXPECT_EQ(list.At(8).flagA, 1);
  EXPECT_EQ(list.At(8).direction.y, 1.0f);
  // The only hole is at index 8, between occupied slots, so the new entry lands there and the
  // order of slots says nothing about the order of adding.
  ASSERT_TRUE(list.Add(CSAMake(17, 5, {})));
  EXPECT_EQ(list.Find(17), &list.At(8)) << "the first free slot";
}

TEST(CSAList, TextIsCutAtItsFieldAndTargetsFollowCopies) {
  std::vector<char16_t> longText(200, u'x');
  longText.push_back(u'\0');
  CSAEntry entry(5, 1, longText.data(), 0, 1, 0, 0, {}, {}, 0.0f, nullptr);
  // Every character of the field is an x, so a text that is too long leaves no terminator inside
  // it. Code that reads the field must stop at its length as well as at a zero.
  for (int i = 0; i < kCSAEntryTextLength; ++i) ASSERT_EQ(entry.text[i], u'x');
  CSAEntry shortEntry(6, 1, u"ab", 0, 1, 0, 0, {}, {}, 0.0f, nullptr);
  EXPECT_EQ(shortEntry.text[2], u'\0');
  // Index 127 lies far behind the two characters given, so this shows the rest of the field is
  // filled with zeros, not just terminated.
  EXPECT_EQ(shortEntry.text[127], u'\0');

  CGameObject offering;
  entry.target = &offering;
  CSAList list;
  ASSERT_TRUE(list.Add(entry));
  EXPECT_EQ(list.At(0).target.get(), &offering);
  list.Clear();
  EXPECT_EQ(list.At(0).target.get(), nullptr);
  EXPECT_EQ(list.Count(), 0) << "the count goes with the entries";
}

TEST(CSAList, ClearEmptiesAFullListSoThatItTakesSixteenAgain) {
  CSAList list;
  // These entries lie straight ahead with a valid priority, so each could be chosen before Clear;
  // the null from SelectBest below is due to the clearing.
  for (uintptr_t id = 1; id <= 16; ++id) ASSERT_TRUE(list.Add(CSAMake(id, 5, {0, 0, 5}, 10)));
  list.MarkKind(10);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.SelectBest({}, {0, 0, 1}), nullptr);
  for (int32_t i = 0; i < kCSAListEntries; ++i) {
    EXPECT_TRUE(list.At(i).IsFree());
    EXPECT_EQ(list.At(i).removableByKind, 0) << "a cleared entry carries no mark";
  }
  for (uintptr_t id = 21; id <= 36; ++id) ASSERT_TRUE(list.Add(CSAMake(id, 5, {})));
  EXPECT_EQ(list.Count(), 16);
  EXPECT_FALSE(list.Add(CSAMake(37, 5, {})));
  // A marked entry offered again is replaced unmarked and outlives the removal of its kind.
  list.MarkKind(0);
  // CSAMake gives kind 0 by default, so the call above marked all sixteen entries. Replacing id 30
  // brings in a fresh, unmarked entry, and RemoveKind(0) takes the other fifteen: 16 - 15 = 1.
  ASSERT_TRUE(list.Add(CSAMake(30, 5, {})));
  list.RemoveKind(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_NE(list.Find(30), nullptr);
}

TEST(CSAList, MarkKindAndRemoveKind) {
  CSAList list;
  ASSERT_TRUE(list.Add(CSAMake(1, 1, {}, 11)));
  ASSERT_TRUE(list.Add(CSAMake(2, 1, {}, 12)));
  ASSERT_TRUE(list.Add(CSAMake(3, 1, {}, 11)));
  // Removal needs both the kind and the mark, so without a MarkKind beforehand nothing goes.
  list.RemoveKind(11);
  EXPECT_EQ(list.Count(), 3) << "unmarked entries stay";
  list.MarkKind(11);
  EXPECT_EQ(list.At(0).removableByKind, 1);
  EXPECT_EQ(list.At(1).removableByKind, 0);
  // Slots 0 and 2 hold kind 11 and are now marked, so the count falls from 3 to 1 and the entry of
  // kind 12 remains.
  list.RemoveKind(11);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_NE(list.Find(2), nullptr);
  // Free slots are marked too (kind 0), but removing them counts nothing off.
  list.MarkKind(0);
  EXPECT_EQ(list.At(5).removableByKind, 1);
  // The remaining entry has kind 12 and is unmarked. Were the marked free slots counted as
  // removals, the count would drop below the one entry still present.
  list.RemoveKind(0);
  EXPECT_EQ(list.Count(), 1);
}

TEST(CSAList, SelectBestEdgeCases) {
  const RQ::Vector3 eye(0, 0, 0);
  const RQ::Vector3 forward(0, 0, 1);
  struct CSASelectCase {
    const char* name;
    std::vector<CSAEntry> entries;
    uintptr_t expected;  // 0: none
  };
  CSAEntry behindFront = CSAMake(1, 3, {0, 0, -5});
  behindFront.frontOnly = 1;
  CSAEntry coneAway = CSAMake(1, 3, {0, 0, 5});
  coneAway.coneAngle = 1.0f;
  coneAway.direction = RQ::Vector3(0, 0, 1);  // facing away from the eye
  CSAEntry coneTowards = coneAway;
  coneTowards.direction = RQ::Vector3(0, 0, -1);
  // The lowest priority number from 0 to 10 wins, and alignment with the facing decides between
  // equals. Alignment depends on the angle: {5, 0, 5} and {0.5, 0, 5} both have a raw dot product
  // of 5 with the facing, but normalised they give about 0.71 and 0.995, so the second wins. In
  // the last case the entry at the eye counts as 0 and beats the one directly behind, at -1.
  const CSASelectCase cases[] = {
      {"empty", {}, 0},
      {"equal priority, the straighter second",
       {CSAMake(1, 3, {5, 0, 5}), CSAMake(2, 3, {0.5f, 0, 5})}, 2},
      {"equal alignment keeps the first", {CSAMake(1, 3, {1, 0, 5}), CSAMake(2, 3, {-1, 0, 5})}, 1},
      {"lower priority wins over alignment",
       {CSAMake(1, 3, {0, 0, 5}), CSAMake(2, 2, {9, 0, 1})}, 2},
      {"behind, front only", {behindFront}, 0},
      {"behind, no flag", {CSAMake(1, 3, {0, 0, -5})}, 1},
      {"cone facing away", {coneAway}, 0},
      {"cone facing the eye", {coneTowards}, 1},
      {"priority 11 never", {CSAMake(1, 11, {0, 0, 5})}, 0},
      {"priority 10 can", {CSAMake(1, 10, {0, 0, 5})}, 1},
      {"negative priority never", {CSAMake(1, -1, {0, 0, 5})}, 0},
      {"at the eye: alignment 0", {CSAMake(1, 3, {0, 0, 0}), CSAMake(2, 3, {0, 0, -5})}, 1},
  };
  for (const auto& c : cases) {
    CSAList list;
    for (const auto& e : c.entries) ASSERT_TRUE(list.Add(e)) << c.name;
    CSAEntry* best = list.SelectBest(eye, forward);
    EXPECT_EQ(best != nullptr ? best->id : 0u, c.expected) << c.name;
  }
  CSAList counted;
  ASSERT_TRUE(counted.Add(CSAMake(1, 1, {0, 0, 5})));
  // The entry is still in its slot and would be chosen; just the counter is forced to 0. Selection
  // thus relies on the count being kept in step with the slots.
  counted.SetCount(0);
  EXPECT_EQ(counted.SelectBest(eye, forward), nullptr) << "a count below 1 answers null";
}

class CSAHolder : public CComponentHolder {
 public:
  CSAHolder() : CComponentHolder("CSAHolder") {}
  // The fourth argument is dropped, so the tests make no claim about it.
  bool SendMessage(int32_t id, uintptr_t a, uintptr_t b, uintptr_t) override {
    got.push_back({id, a, b});
    return true;
  }
  struct Sent {
    int32_t id;
    uintptr_t a;
    uintptr_t b;
    // Comparing whole vectors of Sent with EXPECT_EQ needs this operator.
    bool operator==(const Sent& o) const { return id == o.id && a == o.a && b == o.b; }
  };
  std::vector<Sent> got;
};

class CSAPlayer : public CGameObject {
 public:
  ScriptObject* GetScriptObjectRef() override { return &own; }
  ScriptObject own;
};

// The script pointer starts as null, and the test points it at an object it owns itself.
class CSAOffering : public CGameObject {
 public:
  ScriptObject* GetScriptObjectRef() override { return script; }
  ScriptObject* script = nullptr;
};

TEST(CSAList, NotificationsGoToKinds11And12Only) {
  CSAHolder entryHolder, targetHolder;
  ScriptObject entryScript, targetScript;
  entryScript.m_pHolder = &entryHolder;
  targetScript.m_pHolder = &targetHolder;
  CSAPlayer player;
  CSAOffering offering;
  offering.script = &targetScript;
  // Messages carry the address of the player's script object as their third value, not the address
  // of the player.
  const uintptr_t playerRef = reinterpret_cast<uintptr_t>(&player.own);

  for (uint32_t kind : {10u, 11u, 12u, 0u}) {
    entryHolder.got.clear();
    targetHolder.got.clear();
    CSAEntry entry = CSAMake(1, 1, {}, kind);
    // Both possible receivers are set, so the empty targetHolder below proves that the entry's own
    // script object takes precedence over the target's.
    entry.scriptObject = &entryScript;
    entry.target = &offering;
    const bool told = kind == 11 || kind == 12;
    EXPECT_EQ(entry.NotifyUse(&player, true), told);
    EXPECT_EQ(entry.NotifyUse(&player, false), told);
    EXPECT_EQ(entry.NotifyLost(&player), told);
    EXPECT_EQ(entry.NotifyUsed(&player), told);
    // The four calls above map in order to message ids: use with true is 76, use with false 77,
    // lost 78 and used 79.
    const std::vector<CSAHolder::Sent> expected =
        told ? std::vector<CSAHolder::Sent>{{76, 0, playerRef}, {77, 0, playerRef},
                                            {78, 0, playerRef}, {79, 0, playerRef}}
             : std::vector<CSAHolder::Sent>{};
    EXPECT_EQ(entryHolder.got, expected) << kind;
    EXPECT_TRUE(targetHolder.got.empty());

    // Without a script object, use goes to the offering object's; lost and used go nowhere.
    entry.scriptObject = nullptr;
    EXPECT_EQ(entry.NotifyUse(&player, true), told);
    EXPECT_FALSE(entry.NotifyLost(&player));
    // One message, from NotifyUse; the lost notification has no fallback to the target and adds
    // none.
    EXPECT_EQ(targetHolder.got.size(), told ? 1u : 0u);
  }
}

// Random lists for the NumPy selection: per case the eye, the facing, then per slot its
// fields (free slots with id 0), and the index chosen (-1 for none).
TEST(OracleVectors, CSASelectBest) {
  VectorFile file("csa_select.txt");
  OPEN_OR_SKIP(file);
  // A fixed seed makes each run write the same lists. The top 24 bits of the state divided by 2^24
  // give a value from 0 up to but not including 1, which a float holds exactly.
  uint32_t seed = 0x2468ace1u;
  auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int32_t n = 0; n < 300; ++n) {
    CSAList list;
    const RQ::Vector3 eye(next() * 10 - 5, next() * 10 - 5, next() * 4);
    RQ::Vector3 facing(next() * 2 - 1, next() * 2 - 1, next() * 2 - 1);
    const float length = std::sqrt(facing.x * facing.x + facing.y * facing.y + facing.z * facing.z);
    facing = RQ::Vector3(facing.x / length, facing.y / length, facing.z / length);
    for (int32_t i = 0; i < kCSAListEntries; ++i) {
      // Every fifth list is nearly empty, so that some choose nothing.
      if (next() < (n % 5 == 0 ? 0.9f : 0.3f)) continue;
      // Priorities run from -1 to 12, so both sides of the selectable range 0 to 10 occur. The id
      // follows the loop index, not the slot: if index 0 is skipped, id 2 goes into slot 0.
      CSAEntry e = CSAMake(static_cast<uintptr_t>(i + 1), static_cast<int32_t>(next() * 14) - 1,
                           RQ::Vector3(next() * 20 - 10, next() * 20 - 10, next() * 6));
      e.frontOnly = next() < 0.4f ? 1 : 0;
      e.coneAngle = next() < 0.5f ? next() * 4.0f : 0.0f;
      e.direction = RQ::Vector3(next() * 2 - 1, next() * 2 - 1, next() * 2 - 1);
      // Indices 3 and 10 are put exactly at the eye, where the direction to the entry has no
      // length and can't be normalised.
      if (i % 7 == 3) e.position = eye;
      list.Add(e);
    }
    const CSAEntry* best = list.SelectBest(eye, facing);
    file.Word("case").Floats({eye.x, eye.y, eye.z, facing.x, facing.y, facing.z});
    int32_t chosen = -1;
    // The chosen slot is found by comparing addresses, which works because SelectBest points into
    // the list. With a null answer no slot matches and -1 is written.
    for (int32_t i = 0; i < kCSAListEntries; ++i) {
      const CSAEntry& e = list.At(i);
      if (&e == best) chosen = i;
      file.Int(static_cast<int64_t>(e.id)).Int(e.priority).Int(e.frontOnly);
      file.Floats({e.position.x, e.position.y, e.position.z, e.direction.x, e.direction.y,
                   e.direction.z, e.coneAngle});
    }
    file.Int(chosen).End();
  }
}

}  // namespace
}  // namespace csa_list_test
