// The animation events of a character: a bank clip's event table played through the
// character's own graph reaches its sink, which turns each opcode into script messages, object
// messages and events down the scene tree; the soldier's and the player arms' rows set their
// flags.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_image_writer.h"
#include "anim/anim_playback_world.h"
#include "anim/anim_system.h"
#include "anim/character_operations.h"
#include "anim/soldier/soldier_anim_controller.h"
#include "object/base/object_pool.h"
#include "object/entity/event_receiver.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/anim_event_sink.h"
#include "player/character/character.h"
#include "player/character/soldier.h"
#include "fp_world.h"

namespace {

namespace kc = Kesta::Character;

constexpr uint32_t kSinkSet = 0x5151AA01u;
constexpr uint32_t kSinkEntry = 0x5151AA02u;

struct SinkHeard {
  int32_t id;
  uintptr_t argument;
  bool operator==(const SinkHeard& other) const {
    return id == other.id && argument == other.argument;
  }
};

// What reaches a script holder: the type ids of the messages broadcast to it.
struct SinkHolder {
  class Listener final : public CEventReceiver {
   public:
    void HandleEvent(const CMessage& message) override {
      types.push_back(message.GetTypeId());
      objectMessages += message.GetObjectMessage() != nullptr ? 1 : 0;
    }
    std::vector<uint32_t> types;
    int objectMessages = 0;
  };
  SinkHolder() : holder("SinkHolder") {
    holder.Append(&listener);
    record.m_pHolder = &holder;
    record.m_kind = kScriptKindComponent;
  }
  Listener listener;
  CComponentHolder holder;
  ScriptObject record;
};

// A character that records its script messages; message 51's record is read during the call,
// the only time it is valid.
class SinkCharacter : public CCharacter {
 public:
  void SendScriptMessage(int32_t messageId, uintptr_t data) override {
    if (messageId == 51) {
      const auto* event = reinterpret_cast<const PlaybackTask::AnimEvent*>(data);
      recordOpcodes.push_back(event->type);
      recordParams.push_back(event->MarkerValue());
      heard.push_back({messageId, 0});
      return;
    }
    heard.push_back({messageId, data});
  }
  ScriptObject* GetScriptObjectRef() override { return holder.record.m_pHolder ? &holder.record : nullptr; }
  std::vector<SinkHeard> heard;
  std::vector<uint16_t> recordOpcodes;
  std::vector<uint32_t> recordParams;
  SinkHolder holder;
};

// A node of the scene tree below (or beside) the character, with its own holder.
class SinkNode : public CGameObject {
 public:
  ScriptObject* GetScriptObjectRef() override { return &holder.record; }
  SinkHolder holder;
};

struct SinkRow {
  uint16_t opcode;
  uint16_t low;
  uint16_t high;
  bool handled;
  std::vector<SinkHeard> heard;  // the script messages the row sends
};

// Every row of the table with a parameter that shows how it is read, plus opcodes the table
// lacks. 65,538 = high 1, low 2.
const std::vector<SinkRow>& SinkRows() {
  static const std::vector<SinkRow> rows = {
      {0xC803, 2, 1, true, {{50, 65538}}},
      {0xC804, 7, 0, true, {{49, 0}}},
      {0xC805, 2, 1, true, {{51, 0}}},
      {0xC806, 9, 0, true, {{53, 9}}},
      {0xC807, 1, 0, true, {}},  // arms only
      {0xC808, 0, 0, true, {{64, 1}}},
      {0xC808, 5, 0, true, {{64, 0}}},
      {0xC80B, 1, 0, true, {}},
      {0xC80C, 3, 0, true, {{57, 0}}},
      {0xC80D, 0, 0, true, {}},  // soldier only
      {0xC80E, 0, 0, true, {}},
      {0xC810, 4, 0, true, {{58, 0}}},
      {0xC811, 2, 1, true, {{59, 65538}}},
      {0xC812, 6, 0, true, {{56, 6}}},
      {0xC820, 0, 0, true, {}},
      {0xCA00, 0, 0, true, {}},
      {0xCA0A, 0, 0, true, {}},
      {0xCA13, 0, 0, true, {}},
      {0xCA1E, 2, 0, true, {}},
      {0xCA1E, 3, 0, true, {{61, 0}}},
      {0xCA1E, 3, 1, true, {}},  // 65,539 is not 3
      {0xCA81, 0, 0, true, {{63, 1}}},
      {0xCA81, 0, 1, true, {{63, 0}}},
      {0xCA82, 1, 0, true, {{55, 0}}},
      {0xCAF0, 0, 0, true, {}},
      {0xCB25, 0x77, 0, true, {}},
      {0xCB26, 0x78, 0, true, {}},
      {0xCB27, 0, 0, true, {}},
      {0xCB28, 5, 0, true, {}},
      {0xCB29, 1, 0, true, {{60, 0}}},
      {0xCB30, 0, 0, true, {}},
      {0xCB31, 0, 0, true, {}},
      {0xCB32, 0, 0, true, {}},
      {0x0042, 0, 0, false, {}},
      {0xC809, 1, 0, false, {}},
      {0xCB33, 1, 0, false, {}},
      {0xFFFF, 0, 0, false, {}},
  };
  return rows;
}

PlaybackTask::AnimEvent SinkEvent(uint16_t opcode, uint16_t low, uint16_t high) {
  PlaybackTask::AnimEvent event;
  event.type = opcode;
  event.valueLow = low;
  event.valueHigh = high;
  return event;
}

struct AnimEventSinkTest : ::testing::Test, PlaybackWorld {
  void SetUp() override {
    SceneRoot::ResetScene();
    Start();
    ASSERT_TRUE(pool.Create("AnimEventSinkTest", sizeof(CSoldier) > sizeof(SinkCharacter)
                                                     ? sizeof(CSoldier)
                                                     : sizeof(SinkCharacter),
                            4, 0.0f));
    pool.BuildFreeList();
  }
  void TearDown() override {
    pool.Destroy();
    Stop();
    SceneRoot::ResetScene();
  }
  template <typename T>
  T* Make() {
    T* made = nullptr;
    pool.CreateObject(&made);
    if (made == nullptr) return nullptr;
    made->GetSkeleton()->SetSkeleton(skeleton.get());
    made->SetupSkeleton();
    return made;
  }
  // A bank clip of one second whose event table holds the rows, one frame apart from frame 1,
  // registered under the test's set and entry.
  void RegisterClip(const std::vector<SinkRow>& rows) {
    AnimImageWriter w = AnimRootedWriter();
    const uint32_t at = w.Begin("Kesta::Character::AnimationOperation");
    w.U32(1);
    w.U32(1);
    w.U32(0);
    w.U32(kPlaybackStillClip);
    w.U16(static_cast<uint16_t>(rows.size()));
    uint16_t frame = 1;
    for (const SinkRow& row : rows) {
      const uint16_t record[6] = {frame, row.opcode, row.low, row.high, 0, 0};
      for (uint16_t half : record) w.U16(half);
      // 29 frames hold the table: two rows share a frame past that.
      if (frame < 28) ++frame;
    }
    while (w.Here() < at + 24 + 12 * rows.size()) w.U8(0);
    w.Patch32(0, at);
    w.U32(0);
    image = std::make_unique<std::vector<uint8_t>>(w.bytes);
    walk = std::make_unique<AnimRecordWalk>(WalkAnimRecord(*image));
    ASSERT_TRUE(walk->ok) << walk->error;
    const auto* operation = dynamic_cast<const kc::Operation*>(walk->root);
    ASSERT_NE(operation, nullptr);
    AnimSystem_Get()->RegisterAnimation(kSinkSet, kSinkEntry, operation);
  }

  // Pooled objects: delete runs the destructors, the pool keeps the memory.
  static void Drop(CGameObject* object) { delete object; }

  ObjectPool pool;
  std::unique_ptr<std::vector<uint8_t>> image;
  std::unique_ptr<AnimRecordWalk> walk;
};

TEST_F(AnimEventSinkTest, EveryRowAnswersWhetherTheTableHoldsItsOpcode) {
  SinkCharacter* character = Make<SinkCharacter>();
  ASSERT_NE(character, nullptr);
  AnimEventSink& sink = character->EventSink();
  ASSERT_EQ(sink.owner, character);
  for (const SinkRow& row : SinkRows()) {
    EXPECT_EQ(sink.HandleEvent(SinkEvent(row.opcode, row.low, row.high)), row.handled)
        << std::hex << row.opcode;
  }
  // Without an owner the answer is the same and nothing is sent.
  AnimEventSink lone;
  character->heard.clear();
  EXPECT_TRUE(lone.HandleEvent(SinkEvent(0xC803, 1, 0)));
  EXPECT_FALSE(lone.HandleEvent(SinkEvent(0x0042, 1, 0)));
  EXPECT_TRUE(character->heard.empty());
  Drop(character);
}

TEST_F(AnimEventSinkTest, ABankClipsEventsThroughTheGraphBecomeTheTablesMessages) {
  SinkCharacter* character = Make<SinkCharacter>();
  ASSERT_NE(character, nullptr);
  // The character in the scene with a child (which has a child of its own) and a sibling:
  // the subtree event reaches the character, the child and the grandchild, not the sibling.
  SinkNode child;
  SinkNode grandchild;
  SinkNode sibling;
  QueueAttach(character, nullptr);
  QueueAttach(&sibling, nullptr);
  QueueAttach(&child, character);
  QueueAttach(&grandchild, &child);
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(child.Parent(), character);

  RegisterClip(SinkRows());
  AnimGraphInstance* graph = character->GetAnimGraph();
  graph->PlayByHash(kSinkSet, kSinkEntry, nullptr, nullptr, 0.0f);
  for (int i = 0; i < 70; ++i) graph->Update(1.0f / 59.94f, nullptr, nullptr);

  std::vector<SinkHeard> expected;
  for (const SinkRow& row : SinkRows()) {
    for (const SinkHeard& heard : row.heard) expected.push_back(heard);
  }
  // The first second of the clip: every row once, in table order.
  ASSERT_GE(character->heard.size(), expected.size());
  const std::vector<SinkHeard> first(character->heard.begin(),
                                     character->heard.begin() + static_cast<long>(expected.size()));
  EXPECT_EQ(first, expected);
  ASSERT_FALSE(character->recordOpcodes.empty());
  EXPECT_EQ(character->recordOpcodes[0], 0xC805);
  EXPECT_EQ(character->recordParams[0], 65538u);
  // The object message goes to the character's own holder; the event down the subtree.
  ASSERT_GE(character->holder.listener.types.size(), 2u);
  EXPECT_EQ(character->holder.listener.types[0], 0x77u);
  EXPECT_EQ(character->holder.listener.objectMessages, 1);
  EXPECT_EQ(character->holder.listener.types[1], 0x78u);
  ASSERT_FALSE(child.holder.listener.types.empty());
  EXPECT_EQ(child.holder.listener.types[0], 0x78u);
  ASSERT_FALSE(grandchild.holder.listener.types.empty());
  EXPECT_EQ(grandchild.holder.listener.types[0], 0x78u);
  EXPECT_TRUE(sibling.holder.listener.types.empty());

  QueueDetach(&grandchild);
  QueueDetach(&child);
  QueueDetach(&sibling);
  QueueDetach(character);
  SceneRoot::FlushSceneOps();
  Drop(character);
}

TEST_F(AnimEventSinkTest, TheSoldiersRowsSetItsFlagsAndTheControllersRequestFlag) {
  CSoldier* soldier = Make<CSoldier>();
  ASSERT_NE(soldier, nullptr);
  AnimEventSink& sink = soldier->EventSink();
  kc::SoldierAnimController& controller = *soldier->AnimController();

  struct Step {
    uint16_t opcode;
    uint16_t low;
    bool animEvent;
    bool second;
  };
  // 0xC80D sets the flag to 1 whatever its parameter says.
  const Step steps[] = {{0xC80D, 0, true, false}, {0xCB31, 0, true, true}, {0xC80E, 5, false, true},
                        {0xCB32, 5, false, false}, {0xC80D, 7, true, false}};
  for (const Step& step : steps) {
    EXPECT_TRUE(sink.HandleEvent(SinkEvent(step.opcode, step.low, 0)));
    EXPECT_EQ(soldier->GetAnimEventFlag(), step.animEvent) << std::hex << step.opcode;
    EXPECT_EQ(soldier->SecondAnimFlag(), step.second) << std::hex << step.opcode;
  }
  EXPECT_FALSE(controller.ThirdRequestFlag());
  EXPECT_TRUE(sink.HandleEvent(SinkEvent(0xCB27, 0, 0)));
  EXPECT_TRUE(controller.ThirdRequestFlag());
  controller.RequestState(kSinkSet, kSinkEntry, nullptr, 0.0f);
  EXPECT_FALSE(controller.ThirdRequestFlag()) << "the next state request clears it";

  // A plain character's soldier rows change nothing (and still answer).
  SinkCharacter* character = Make<SinkCharacter>();
  ASSERT_NE(character, nullptr);
  EXPECT_TRUE(character->EventSink().HandleEvent(SinkEvent(0xC80D, 0, 0)));
  EXPECT_TRUE(character->heard.empty());
  Drop(character);
  Drop(soldier);
}

// The arms row on the first-person arms of a player: shown flag and the weapon's bits 0x4 and
// 0x40 follow the parameter; arms under no player, or a player without a weapon, change nothing.
class AnimEventSinkArms : public ::testing::Test {
 protected:
  void SetUp() override { world.SetUp(); }
  void TearDown() override { world.TearDown(); }
  fpworld::World world;
};

TEST_F(AnimEventSinkArms, TheArmsRowShowsThePlayersWeapon) {
  CPlayerArms* arms = world.MakeArms();
  ASSERT_NE(arms, nullptr);
  SceneRoot::FlushSceneOps();
  ASSERT_EQ(arms->Parent(), &world.player());
  AnimEventSink& sink = arms->EventSink();
  // No weapon in the player's hands yet.
  EXPECT_TRUE(sink.HandleEvent(SinkEvent(0xC807, 1, 0)));
  EXPECT_FALSE(arms->WeaponShown());

  CPlayerWeapon* weapon = world.MakeWeapon(fpworld::kGun);
  ASSERT_NE(weapon, nullptr);
  world.player().m_currentWeapon = weapon;
  const uint16_t bits = PlayerWeaponFlag::kHeldHidden | PlayerWeaponFlag::kFollowsEvent;
  const uint16_t others = static_cast<uint16_t>(weapon->Flags() & ~bits);
  struct Step {
    uint16_t low;
    uint16_t high;
    bool on;
  };
  const Step steps[] = {{1, 0, true}, {0, 0, false}, {0, 1, true}, {0, 0, false}};
  for (const Step& step : steps) {
    EXPECT_TRUE(sink.HandleEvent(SinkEvent(0xC807, step.low, step.high)));
    EXPECT_EQ(arms->WeaponShown(), step.on);
    EXPECT_EQ((weapon->Flags() & bits) == bits, step.on);
    EXPECT_EQ(weapon->Flags() & bits, step.on ? bits : 0);
    EXPECT_EQ(static_cast<uint16_t>(weapon->Flags() & ~bits), others) << "no other bit moves";
  }
  world.player().m_currentWeapon = nullptr;
  world.Release(weapon);
  world.Release(arms);
}

}  // namespace
