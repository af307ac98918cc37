// Banks and the load-time registries: registration with its names, entries and transitions,
// the 64 slots, the level's table, skeleton and animated-object blocks, the clears, and the
// refusal of a damaged image with nothing kept.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "anim/operation_tasks.h"
#include "anim_bank_records.h"
#include "anim_skeleton_records.h"
#include "engine/name_hash.h"

namespace {

namespace kc = Kesta::Character;

// The two clip hashes that the banks and tables here refer to. BankTable builds animation tables
// from such hashes, so a bank's shared table can be asked for a clip by the same value that an
// entry plays.
constexpr uint32_t kBankRunClip = 0xAAAA0001u;
constexpr uint32_t kBankWalkClip = 0xAAAA0002u;

// Builds one small bank image for most tests: "Idle" plays the walk clip, "Run" the run clip, and
// a third entry has no name. The transitions are an ordered pair with its reverse, 10 to 20 giving
// "Run" and 20 to 10 giving "Idle", so a lookup that mixed up the direction would return the wrong
// entry.
std::vector<uint8_t> BankLocomotion() {
  return BankImage(
      {
          {"Idle", BankPlay(kBankWalkClip)},
          {"Run", BankPlay(kBankRunClip, 5)},
          {"", BankPlay(kBankRunClip)},
      },
      {{10, 20, Crc32String("Run")}, {20, 10, Crc32String("Idle")}}, BankTable({kBankRunClip, kBankWalkClip}));
}

// The registries are reached through free functions and outlive a single test, while many tests
// expect counts of exactly 0, 2 or 64. Each test therefore starts from a fresh system and store
// and must leave no bank behind.
class AnimBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnimSystem_Init();
    AnimStore_Create();
  }
  // The level's contents are cleared before the system itself is shut down. Tests also call these
  // level ends themselves, so each has to accept being run again on registries that are already
  // empty.
  void TearDown() override {
    AnimPlayback_LevelEnd();
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
    AnimSystem_Shutdown();
  }
};

TEST_F(AnimBankTest, ABankRegistersItsEntriesTransitionsAndNames) {
  const auto image = BankLocomotion();
  kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "anim\\Locomotion.bnk");
  ASSERT_TRUE(bank);
  EXPECT_EQ(bank->referenceCount, 2u);  // the bank array's and ours
  // The bank refers to the caller's image instead of a copy, so the bytes must stay where they are
  // for as long as the bank is read.
  EXPECT_EQ(bank->ImageAddress(), image.data());
  EXPECT_EQ(bank->EntryCount(), 3u);
  EXPECT_EQ(bank->FindEntry("Run"), 1);
  // Entry names are matched with case. Bank names, looked up further down, are matched without it.
  EXPECT_EQ(bank->FindEntry("run"), -1);
  // An empty or null name means the first entry. It does not find entry 2, although that entry's
  // own name is empty.
  EXPECT_EQ(bank->FindEntry(""), 0);
  EXPECT_EQ(bank->FindEntry(nullptr), 0);
  EXPECT_STREQ(bank->GetEntryName(1), "Run");
  // An entry without a name and an index past the last entry, 7 of 3, give the same placeholder,
  // so callers can print the result without a null check.
  EXPECT_STREQ(bank->GetEntryName(2), "(unknown)");
  EXPECT_STREQ(bank->GetEntryName(7), "(unknown)");
  const auto* run = dynamic_cast<const kc::AnimationOperation*>(bank->EntryOperation(1));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->AnimationHash(), kBankRunClip);
  EXPECT_EQ(run->GetSize(), 84u);
  ASSERT_NE(bank->SharedTable(), nullptr);
  EXPECT_NE(bank->SharedTable()->Find(kBankWalkClip), nullptr);
  EXPECT_EQ(bank->SharedTable()->Find(0x12), nullptr);

  // The set hash comes from the base name with folder and extension cut but its case kept. That is
  // why the hash of "locomotion" finds nothing below, while a lookup by bank name accepts any
  // case.
  const uint32_t bankHash = Crc32String("Locomotion");
  AnimSystem* system = AnimSystem_Get();
  EXPECT_TRUE(system->HasAnimation(bankHash, Crc32String("Idle")));
  // The unnamed entry is registered too, under the hash of no name.
  EXPECT_EQ(system->FindEntry(bankHash, 0), bank->EntryOperation(2));
  EXPECT_EQ(system->FindEntry(bankHash, Crc32String("Run")), bank->EntryOperation(1));
  EXPECT_FALSE(system->HasAnimation(Crc32String("locomotion"), Crc32String("Idle")));
  TransitionClip clip;
  // A transition is found by its ordered pair of states. The answer names both the bank and the
  // entry within it, because an entry hash alone could belong to several banks.
  ASSERT_TRUE(system->FindTransition(10, 20, &clip));
  EXPECT_EQ(clip.entryHash, Crc32String("Run"));
  EXPECT_EQ(clip.setHash, bankHash);
  EXPECT_FALSE(system->FindTransition(20, 30, &clip));

  // The name asked for goes through the same cutting as the registered path, so other folders,
  // another extension and another case still lead to this bank.
  EXPECT_EQ(kc::FindAnimationBank("LOCOMOTION").get(), bank.get());
  EXPECT_EQ(kc::FindAnimationBank("other/dir/locomotion.xyz").get(), bank.get());
  EXPECT_FALSE(kc::FindAnimationBank("Locomotion2"));
  EXPECT_STREQ(kc::GetAnimationBankName(bank.get()), "Locomotion");

  // Level end: the banks, their names and entries go.
  AnimData_LevelEnd();
  AnimBanks_LevelEnd();
  // The array has let go of its reference and the test's own keeps the bank alive. The object can
  // thus outlive its registration, and asking for its name then gives null instead of a stale
  // string.
  EXPECT_EQ(bank->referenceCount, 1u);
  EXPECT_EQ(kc::RegisteredBankCount(), 0u);
  EXPECT_FALSE(kc::FindAnimationBank("Locomotion"));
  EXPECT_EQ(kc::GetAnimationBankName(bank.get()), nullptr);
  EXPECT_FALSE(system->HasAnimation(bankHash, Crc32String("Idle")));
}

// Folders are cut at either kind of slash. An extension goes only when the fourth character from
// the end is a dot: "x.bnk" loses four characters and leaves "x", while in "name.long" that
// character is the "l", so the whole name stays. A null path gives an empty name.
TEST(AnimBankNames, BaseNamesCutTheExtensionAndFolders) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"anim\\Locomotion.bnk", "Locomotion"}, {"Locomotion", "Locomotion"}, {"a/b/c.xyz", "c"},
      {".bnk", ".bnk"},  // shorter than 5: kept whole
      {"x.bnk", "x"},    {"dir.v2/name", "name"}, {"name.long", "name.long"}, {nullptr, ""},
      {"a\\b/c\\d.e.f", "d"},  // the fourth character from the end is a dot
  };
  for (const auto& c : cases) EXPECT_EQ(kc::BankBaseName(c.path), c.base) << (c.path ? c.path : "null");
  // A name of 300 characters is cut to 255 instead of being refused, so two longer names that
  // differ only after that point would share one base name.
  const std::string longName(300, 'n');
  EXPECT_EQ(kc::BankBaseName(longName.c_str()).size(), 255u);
}

// Two rules meet here and go opposite ways: a lookup by bank name gives the latest registration,
// while a transition pair keeps the first clip registered for it. Both banks hold a slot.
TEST_F(AnimBankTest, TheSameNameTwiceKeepsBothAndFindsTheSecond) {
  const auto first = BankLocomotion();
  // This bank claims the pair 10 to 20 again with entry hash 99, so the result shows which claim
  // won. Its empty table argument leaves it without a shared table.
  const auto second = BankImage({{"Idle", BankPlay(1)}}, {{10, 20, 99}}, {});
  kc::StateRef a = kc::RegisterAnimationBank(first.data(), static_cast<uint32_t>(first.size()), "Locomotion");
  kc::StateRef b = kc::RegisterAnimationBank(second.data(), static_cast<uint32_t>(second.size()), "locomotion.bnk");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(kc::RegisteredBankCount(), 2u);
  EXPECT_EQ(kc::FindAnimationBank("Locomotion").get(), b.get());
  // The first transition of a pair stays.
  TransitionClip clip;
  ASSERT_TRUE(AnimSystem_Get()->FindTransition(10, 20, &clip));
  EXPECT_EQ(clip.entryHash, Crc32String("Run"));
  EXPECT_EQ(b->SharedTable(), nullptr);
}

TEST_F(AnimBankTest, ASixtyFifthBankIsRefusedAndRegistersNothing) {
  const auto image = BankImage({{"Idle", BankPlay(1)}}, {}, {});
  for (uint32_t i = 0; i < kc::kBankSlots; ++i) {
    // The returned reference is dropped at once, so the banks live on through the array's own
    // reference. The names differ, bank0 to bank63, although all of them share one image.
    ASSERT_TRUE(kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()),
                                          ("bank" + std::to_string(i)).c_str()));
  }
  // The refused image is well formed and brings an entry name of its own, so the refusal comes
  // from the full array, and an entry registered before the slot check would show up in the lookup
  // below.
  const auto extra = BankImage({{"Extra", BankPlay(2)}}, {{1, 2, 3}}, {});
  EXPECT_FALSE(kc::RegisterAnimationBank(extra.data(), static_cast<uint32_t>(extra.size()), "extra"));
  EXPECT_EQ(kc::RegisteredBankCount(), kc::kBankSlots);
  EXPECT_FALSE(kc::FindAnimationBank("extra"));
  EXPECT_FALSE(AnimSystem_Get()->HasAnimation(Crc32String("extra"), Crc32String("Extra")));
  TransitionClip clip;
  EXPECT_FALSE(AnimSystem_Get()->FindTransition(2, 1, &clip));
}

// A bank cut at every byte is refused whole: nothing of it is registered.
TEST_F(AnimBankTest, ABankCutAtAnyByteIsRefusedWithNothingKept) {
  const auto image = BankLocomotion();
  // The 4 is added on the left because size() is unsigned and a subtraction on the right could
  // wrap for a tiny image.
  for (size_t length = 0; length + 4 < image.size(); ++length) {
    // Each cut is a vector of its own, not a shorter length over the full image. A read past the
    // cut then leaves the buffer, which a memory checker can report, instead of quietly finding
    // the good bytes that follow.
    const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
    // Length 0 is passed as a null pointer with size 0, so the missing image is covered by the
    // same loop.
    EXPECT_FALSE(kc::RegisterAnimationBank(cut.empty() ? nullptr : cut.data(), static_cast<uint32_t>(cut.size()),
                                           "Locomotion"))
        << length;
    // The counts are checked after every cut, and with ASSERT, because something left behind by
    // one length would still be registered at the next and blur which cut caused it.
    ASSERT_EQ(kc::RegisteredBankCount(), 0u) << length;
    ASSERT_EQ(AnimSystem_Get()->SetCount(), 0u) << length;
    ASSERT_EQ(AnimSystem_Get()->TransitionCount(), 0u) << length;
  }
}

// Each image has a single defect while the rest is well formed, so a case exercises one check of
// the loader. The entries and the bank itself must both be absent afterwards.
TEST_F(AnimBankTest, DamagedBanksAreRefused) {
  struct BankRefusalCase {
    const char* name;
    std::vector<uint8_t> image;
  };
  auto badTable = BankTable({kBankRunClip});
  badTable[12 + 4] = 0xF0;  // the animation's offset past the table
  auto huge = BankLocomotion();
  std::memset(huge.data() + 40, 0xFF, 4);  // 2^32 - 1 entries
  auto hugeTransitions = BankLocomotion();
  {
    // The word at byte 32 is the offset of the transition list, and the list begins with its
    // count. The offset is read from the image first, so this keeps working when the entries
    // before the list change size.
    uint32_t list = 0;
    std::memcpy(&list, hugeTransitions.data() + 32, 4);
    std::memset(hugeTransitions.data() + list, 0xFF, 4);
  }
  auto notABank = BankLocomotion();
  // One changed letter in the word at bytes 8 to 11 is enough for the image to be refused as
  // something other than a bank.
  notABank[11] = 'c';  // "ASOc"
  const BankRefusalCase cases[] = {
      {"a table whose animation passes its end", BankImage({{"Idle", BankPlay(1)}}, {}, badTable)},
      {"an image without the bank's word", notABank},
      {"an entry count past the image", huge},
      {"a transition count past the image", hugeTransitions},
      {"an entry whose operation is a channel", BankImage({{"Idle", [](AnimImageWriter& w) {
                                                              // The record is valid and of a known class, but a
                                                              // channel is no operation, so the type has to be
                                                              // checked after the record has been read.
                                                              return anim_records::F1Constant(w, 1.0f);
                                                            }}},
                                                          {}, {})},
  };
  for (const BankRefusalCase& c : cases) {
    EXPECT_FALSE(kc::RegisterAnimationBank(c.image.data(), static_cast<uint32_t>(c.image.size()), "Damaged")) << c.name;
    EXPECT_EQ(kc::RegisteredBankCount(), 0u) << c.name;
    EXPECT_EQ(AnimSystem_Get()->SetCount(), 0u) << c.name;
  }
}

// A compound of ten blended operands that all play one shared compound of the level below (a
// clip at level 0): small as stored, but its instantiation is a tree of 1 + 10 + ... + 10^n
// tasks.
std::function<uint32_t(AnimImageWriter&)> BankSharedBlend(int levels) {
  return [levels](AnimImageWriter& w) -> uint32_t {
    // Level 0 ends the recursion with a plain clip, which counts as one task.
    if (levels == 0) return BankPlay(kBankRunClip)(w);
    constexpr uint32_t kOperands = 10;
    // The compound's words follow its type word: the operand count at +4, the operator's offset at
    // +8 and the operand offsets from +12. They are reserved as zeros first, because the operator
    // and operands are appended behind them and their offsets are not known until then.
    const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
    w.U32(kOperands);
    w.U32(0);
    for (uint32_t i = 0; i < kOperands; ++i) w.U32(0);
    w.Patch32(at + 8, w.Begin("Kesta::Character::LinearBlendExOperator"));
    for (int word = 0; word < 3 * 5; ++word) w.U32(0);  // three unnamed parameter fields
    w.U32(kOperands);
    for (uint32_t i = 0; i < kOperands; ++i) {
      w.F32(static_cast<float>(i));
      w.F32(0.0f);
    }
    uint32_t shared = 0;
    for (uint32_t i = 0; i < kOperands; ++i) {
      const uint32_t operand = w.Begin("Kesta::Character::SimpleOperand");
      w.U32(0);
      w.Patch32(at + 12 + 4 * i, operand);
      // The level below is written for the first operand alone and the other nine point at the
      // same record. Stored size thus grows by one compound per level while the task tree grows
      // tenfold: at 3 levels there are 3 compounds and one clip in the image, but 1 + 10 + 100 +
      // 1000 = 1111 tasks.
      if (i == 0) shared = BankSharedBlend(levels - 1)(w);  // walked once, named again after
      w.Patch32(operand + 4, shared);
    }
    return at;
  };
}

// A sequence of one operand whose child is the operation at `child` (0: the sequence itself).
uint32_t BankSequenceOfOne(AnimImageWriter& w, uint32_t child) {
  const uint32_t at = w.Begin("Kesta::Character::CompoundOperation");
  w.U32(1);
  w.U32(0);
  w.U32(0);
  w.Patch32(at + 8, w.Begin("Kesta::Character::SequenceOperator"));
  const uint32_t operand = w.Begin("Kesta::Character::SimpleOperand");
  // With no child given the operand points back at the compound that holds it, which is the
  // shortest possible loop.
  w.U32(child != 0 ? child : at);
  w.Patch32(at + 12, operand);
  return at;
}

// Entry i plays entry i - 1 through a sequence of one: the operations nest `count` deep though
// every record is walked near the top of the image.
std::vector<BankEntryDesc> BankChain(uint32_t count) {
  // The writers run after this function has returned, so the offsets are shared by reference count
  // instead of being captured from the stack.
  auto offsets = std::make_shared<std::vector<uint32_t>>();
  std::vector<BankEntryDesc> entries;
  for (uint32_t i = 0; i < count; ++i) {
    entries.push_back({"step" + std::to_string(i), [offsets, i](AnimImageWriter& w) {
                         // Each step reads the offset pushed by the one before, so the writers
                         // must run in entry order. Step 0 writes a clip and needs no earlier
                         // offset.
                         const uint32_t at = i == 0 ? BankPlay(kBankRunClip)(w) : BankSequenceOfOne(w, offsets->back());
                         offsets->push_back(at);
                         return at;
                       }});
  }
  return entries;
}

// What one instantiation of an entry would make is measured when the bank loads: a bank whose
// entry passes the bound, nests too deep or loops back on itself is refused with one line, and
// no entry of it is ever instantiated.
TEST_F(AnimBankTest, ABankWhoseEntriesWouldExplodeIsRefusedAtLoad) {
  struct ExpansionCase {
    const char* name;
    std::vector<BankEntryDesc> entries;
    bool registers;
    const char* line;  // the alert line's tail
  };
  // The cases sit on both sides of two bounds, 1024 tasks per entry and 32 nested operations. Two
  // shared levels make 111 tasks and pass, three make 1111 and fail. In a chain of 33, entry 32 is
  // the first whose nesting reaches 33, so it is the one named in the line.
  const ExpansionCase cases[] = {
      {"one shared level: 11 tasks", {{"Blend", BankSharedBlend(1)}}, true, ""},
      {"two shared levels: 111 tasks", {{"Idle", BankPlay(kBankWalkClip)}, {"Blend", BankSharedBlend(2)}}, true, ""},
      {"three shared levels: 1111 tasks",
       {{"Idle", BankPlay(kBankWalkClip)}, {"Blend", BankSharedBlend(3)}},
       false,
       "refused, entry 1 'Blend' expands to more than 1024 tasks\n"},
      {"six shared levels: 1111111 tasks", {{"Blend", BankSharedBlend(6)}}, false,
       "refused, entry 0 'Blend' expands to more than 1024 tasks\n"},
      {"a sequence that plays itself",
       {{"Loop", [](AnimImageWriter& w) { return BankSequenceOfOne(w, 0); }}},
       false,
       "its animation data is damaged (entry 0 'Loop': its operations loop back on themselves)\n"},
      {"a chain 32 operations deep", BankChain(32), true, ""},
      {"a chain 33 operations deep", BankChain(33), false,
       "its animation data is damaged (entry 32 'step32': its operations nest deeper than 32)\n"},
  };
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = BankImage(c.entries, {}, BankTable({kBankRunClip, kBankWalkClip}));
    // The image is small as stored.
    EXPECT_LT(image.size(), 4096u);
    // The printed text is compared as a whole, so a refusal must print exactly one line and a
    // successful load nothing.
    testing::internal::CaptureStdout();
    kc::StateRef bank = kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "Exploding");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(static_cast<bool>(bank), c.registers);
    if (c.registers) {
      EXPECT_EQ(printed, "");
      // Each entry instantiates into its tree.
      for (uint32_t i = 0; i < bank->EntryCount(); ++i) EXPECT_TRUE(PlaybackTask::InstantiateOperation(bank->EntryOperation(i)));
    } else {
      EXPECT_EQ(printed, std::string("RegisterAnimationBank - 'Exploding': ") + c.line);
      EXPECT_EQ(kc::RegisteredBankCount(), 0u);
      EXPECT_EQ(AnimSystem_Get()->SetCount(), 0u);
    }
    // All cases use the same bank name and the refused ones expect zero banks and sets, so the
    // registries are emptied between cases.
    AnimData_LevelEnd();
    AnimBanks_LevelEnd();
  }
}

TEST_F(AnimBankTest, TransitionsWithoutALevelStartAreKept) {
  AnimPlayback_LevelEnd();  // no transition map now
  const auto image = BankLocomotion();
  // Registering a bank has to create the transition map when none exists, otherwise the pairs of a
  // bank loaded before the level starts would be lost. The next playback level end drops them as
  // usual.
  ASSERT_TRUE(kc::RegisterAnimationBank(image.data(), static_cast<uint32_t>(image.size()), "Locomotion"));
  TransitionClip clip;
  EXPECT_TRUE(AnimSystem_Get()->FindTransition(20, 10, &clip));
  AnimPlayback_LevelEnd();
  EXPECT_FALSE(AnimSystem_Get()->FindTransition(20, 10, &clip));
}

// The first table of a level wins. A second call reports success but leaves the first in place,
// which the unchanged pointer and the count of 1 instead of 2 show.
TEST_F(AnimBankTest, TheLevelTableIsRelocatedOncePerLevel) {
  const auto first = BankTable({kBankRunClip});
  const auto second = BankTable({kBankWalkClip, kBankRunClip});
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(first.data(), static_cast<uint32_t>(first.size())));
  const kc::AnimationBank* table = kc::GetLevelAnimationTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(kc::RelocateLevelAnimationTable(second.data(), static_cast<uint32_t>(second.size())));
  EXPECT_EQ(kc::GetLevelAnimationTable(), table);
  EXPECT_EQ(table->Count(), 1u);
  // The next level relocates its own.
  AnimData_LevelEnd();
  EXPECT_EQ(kc::GetLevelAnimationTable(), nullptr);
  ASSERT_TRUE(kc::RelocateLevelAnimationTable(second.data(), static_cast<uint32_t>(second.size())));
  EXPECT_EQ(kc::GetLevelAnimationTable()->Count(), 2u);
  AnimData_LevelEnd();
  // A size of 20 cuts the two-clip table short. The refusal must leave no table behind, not a
  // partly relocated one.
  EXPECT_FALSE(kc::RelocateLevelAnimationTable(second.data(), 20));
  EXPECT_EQ(kc::GetLevelAnimationTable(), nullptr);
}

TEST_F(AnimBankTest, SkeletonAndObjectBlocksRegisterOnce) {
  const auto block = SkeletonBlock({{"character_root", -1, {0, 0, 0, 1}, {0, 0, 0}}, {"hips", 0, {0, 0, 0, 1}, {0, 0, 1}}});
  const kc::Skeleton* skeleton = kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size()));
  ASSERT_NE(skeleton, nullptr);
  // Registering the same block again gives back the existing skeleton, so callers may repeat the
  // call without walking the data twice.
  EXPECT_EQ(kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size())), skeleton);
  // A skeleton without joints is refused.
  const auto bad = SkeletonBlock({});
  EXPECT_EQ(kc::RegisterSkeletonData(bad.data(), static_cast<uint32_t>(bad.size())), nullptr);

  // The block is written by hand: a header of four bytes with the count 2 in its third, then one
  // record of 76 bytes per object, made of 64 zero bytes, the kind, the name's offset and the
  // name's length.
  AnimImageWriter w;
  w.U8(0);
  w.U8(0);
  w.U8(2);
  w.U8(0);
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 64; ++b) w.U8(0);
    w.U32(13 + i);
    w.U32(0);
    w.U32(i == 0 ? 4 : 5);
  }
  const char* names[2] = {"door", "crate"};
  // The name offset lies 68 bytes into a record, after the 64 bytes and the kind, and records
  // start at byte 4. For the second object that is 4 + 76 + 68 = 148. The texts are appended after
  // both records, so the offsets are patched in last.
  for (int i = 0; i < 2; ++i) w.Patch32(4 + 76 * i + 68, w.Text(names[i]));
  const kc::AnimObjectData* objects = kc::RegisterAnimObjectData(w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  ASSERT_NE(objects, nullptr);
  ASSERT_EQ(objects->names.size(), 2u);
  EXPECT_STREQ(objects->names[1].text, "crate");
  EXPECT_EQ(objects->kinds[0], 13u);
  EXPECT_EQ(kc::RegisterAnimObjectData(w.bytes.data(), static_cast<uint32_t>(w.bytes.size())), objects);
  // The second record runs from byte 80 to 156, so a cut at 100 ends inside it although the first
  // record is complete.
  std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.begin() + 100);
  EXPECT_EQ(kc::RegisterAnimObjectData(cut.data(), static_cast<uint32_t>(cut.size())), nullptr);

  AnimData_LevelEnd();  // both registries empty: the same block is walked again
  EXPECT_NE(kc::RegisterSkeletonData(block.data(), static_cast<uint32_t>(block.size())), nullptr);
}

// Build sorts what it is given, which the halving search relies on. The table hands back the very
// addresses passed in, so these stack objects must outlive it. Two hashes may name the same
// object, as 7 and 0x80000000 do.
TEST(AnimBankTable, FindHalvesTheSortedEntries) {
  kc::F1Constant a(1.0f);
  kc::F1Constant b(2.0f);
  kc::F1Constant c(3.0f);
  // Given out of order; hashes compare as unsigned numbers.
  auto table = kc::AnimationBank::Build({{0xF0000000u, &c}, {5, &a}, {0x80000000u, &b}, {7, &b}});
  ASSERT_EQ(table->Count(), 4u);
  const struct {
    uint32_t hash;
    const kc::Object* expected;
  } cases[] = {{5, &a}, {7, &b}, {0x80000000u, &b}, {0xF0000000u, &c}, {0, nullptr}, {6, nullptr},
               {0xFFFFFFFFu, nullptr}};
  // The misses lie below the first hash, between 5 and 7, and above the last, so the search has to
  // end properly at both edges as well as in a gap. Signed comparison would put 0x80000000 before
  // 5 and break the order.
  for (const auto& k : cases) EXPECT_EQ(table->Find(k.hash), k.expected) << std::hex << k.hash;
  // An empty table answers null without reading an entry.
  EXPECT_EQ(kc::AnimationBank::Build({})->Find(5), nullptr);
}

}  // namespace
