// The join handshake (family 11) on the server's real avatars and a recording sender: what each
// stage sends the sender and in which order, the stages that get nothing, the once-a-second
// answer to repeats, the announcement and the attach once per avatar, the refusal without an
// avatar, and a create with the snapshot in one packet.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "join_snapshot_support.h"
#include "loading/datagen_files.h"
#include "net/game/avatar_manager.h"
#include "net/game/join_handshake.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/server_avatar.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_manager.h"
#include "net_avatar_support.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/base/deferred_release.h"
#include "object/entity/script_object.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/scene_root.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"

namespace {

using net_avatar_test::AvatarTestMessage;
using net_avatar_test::AvatarWorld;

std::vector<int32_t> gHandshakeRefusals;

AvatarTestMessage HandshakeStage(int32_t stage) {
  BitStream s;
  s.WriteRangedInt(kJoinKindStage, 0, 1);
  s.WriteBits(static_cast<uint32_t>(stage), 4);
  return net_avatar_test::Finish(s);
}

AvatarAnnouncement HandshakeCreate(uint32_t owner, const char* name) {
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = (owner << 24) | 19;
  a.infoId = (owner << 24) | 16;
  a.lifeId = (owner << 24) | 17;
  a.damageId = (owner << 24) | 18;
  a.team = 3;
  a.uniform = 7;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "%s", name);
  return a;
}

AvatarTestMessage HandshakeCreateMessage(uint32_t owner, const char* name) {
  BitStream s;
  WriteAvatarAnnouncement(s, HandshakeCreate(owner, name));
  return net_avatar_test::Finish(s);
}

// What one sent message is: "14" for the game events, "8 create" for an announcement, "11 n"
// for a stage n.
std::string HandshakeWhat(const SentMessage& m) {
  AvatarTestMessage body{m.bytes, m.bits};
  BitStream s = net_avatar_test::Message(body);
  if (m.messageId == NetJoinHandshake::kClassId) {
    s.ReadBits(1);
    return "11 " + std::to_string(s.ReadBits(4));
  }
  if (m.messageId == AvatarManager::kClassId) return s.ReadBool() ? "8 create" : "8 remove";
  return std::to_string(m.messageId);
}

class JoinHandshakeTest : public testing::Test {
 protected:
  void SetUp() override {
    gHandshakeRefusals.clear();
    MemoryManager_Startup();
    DeferredRelease::FlushAll();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    InstallServerAvatarServices({});
    InstallServerAvatars();
    ServerAvatars_CreatePool();
    scriptArea_.reset(new std::max_align_t[kScriptObjectPoolBytes / sizeof(std::max_align_t) + 1]);
    ScriptObjectPool_Init(scriptArea_.get(), kScriptObjectPoolBytes);
    CreateNetManagers();
    GetSessionManager().Limiter().Reset();
    NetGameServices services;
    services.refuseJoin = [](int32_t player) { gHandshakeRefusals.push_back(player); };
    // The session's player list stands here as one message each on the game events.
    services.sendPlayerNames = [](int32_t player) { Mark(player, 1); };
    services.sendLevelCode = [](int32_t player) { Mark(player, 2); };
    InstallNetGameServices(services);
  }
  void TearDown() override {
    DestroyNetManagers();
    DestroyAllScriptObjects();
    ScriptObjectPool_Shutdown();
    VolumeTracker_ClearAll();
    InstallServerAvatarFactory({});
    ServerAvatars_DestroyPool();
    InstallServerAvatarServices({});
    DeferredRelease::FlushAll();
    SceneRoot::ResetScene();
    ResetPlayerTuning();
  }
  static void Mark(int32_t player, int32_t code) {
    NetSender* sender = GetNetSender();
    sender->BeginMessage(*GetNetGameEvents(), PeerMaskOf(player)).WriteRangedInt(code, 0, 3);
    sender->SendMessage();
  }

  void Create(uint32_t owner, const char* name) {
    world.Deliver(static_cast<uint8_t>(owner), GetAvatarManager(), HandshakeCreateMessage(owner, name));
  }
  void Ask(uint8_t sender, int32_t stage) {
    world.Deliver(sender, GetNetJoinHandshake(), HandshakeStage(stage));
  }
  // The handshake's answers (families 8, 11 and 14) sent since the last call; each goes to
  // `to` alone but an announcement, which goes to everyone else.
  std::vector<std::string> Sent(uint32_t to, bool announcing = false) {
    std::vector<std::string> out;
    for (const SentMessage& m : world.sent) {
      if (m.messageId != AvatarManager::kClassId && m.messageId != NetJoinHandshake::kClassId &&
          m.messageId != NetGameEvents::kClassId) {
        continue;
      }
      const bool announcement = announcing && m.messageId == AvatarManager::kClassId;
      EXPECT_EQ(m.mask, announcement ? PeerMaskExcept(static_cast<int32_t>(to)) : PeerMaskOf(to))
          << HandshakeWhat(m);
      out.push_back(HandshakeWhat(m));
    }
    world.sent.clear();
    return out;
  }
  static void Seconds(int n) {
    for (int i = 0; i < 30 * n; ++i) GetSessionManager().Limiter().Tick();
  }
  CServerAvatar* AvatarOf(uint32_t owner) {
    ServerAvatar* entry = GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner));
    return entry != nullptr ? dynamic_cast<CServerAvatar*>(entry->avatar) : nullptr;
  }

  AvatarWorld world;
  std::unique_ptr<std::max_align_t[]> scriptArea_;
};

using Strings = std::vector<std::string>;

// Each answered stage sends the sender what it needs, then its acknowledgement; the others
// send nothing. Stage 2 leaves the sender's own avatar out.
TEST_F(JoinHandshakeTest, EachStageSendsItsAnswerThenItsAcknowledgement) {
  Create(1, "first");
  Create(2, "second");
  world.sent.clear();
  const struct {
    int32_t stage;
    Strings sent;
  } cases[] = {
      {2, {"8 create", "11 5"}},  // the other avatar, not the sender's own
      {4, {"14", "11 7"}},
      {6, {"14", "11 8"}},
      {9, {"14", "11 10"}},
      {3, {}},
      {11, {"8 create", "11 12"}},
      {0, {}}, {1, {}}, {5, {}}, {7, {}}, {8, {}}, {10, {}}, {12, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    Ask(2, c.stage);
    EXPECT_EQ(Sent(2, c.stage == kJoinStageAnnounce), c.sent);
  }
}

// A stage asked again within a second is dropped (counted by the limiter); a second later it
// is answered again. Each stage has its own budget, and a player who leaves gives up his.
TEST_F(JoinHandshakeTest, ARepeatedStageIsAnsweredAtMostOnceASecond) {
  Create(1, "first");
  world.sent.clear();
  Ask(1, 2);
  Ask(1, 2);
  EXPECT_EQ(Sent(1), (Strings{"11 5"}));
  EXPECT_EQ(GetSessionManager().Limiter().CountersOf(RelayFamily::kJoinAvatars).collapsed, 1u);
  GetSessionManager().Limiter().Tick();
  Ask(1, 2);
  EXPECT_EQ(Sent(1), Strings{}) << "inside the second";
  EXPECT_EQ(GetSessionManager().Limiter().CountersOf(RelayFamily::kJoinAvatars).dropped, 1u);
  Ask(1, 4);
  EXPECT_EQ(Sent(1), (Strings{"14", "11 7"})) << "another stage, another budget";
  Seconds(1);
  Ask(1, 2);
  EXPECT_EQ(Sent(1), (Strings{"11 5"})) << "a second apart";
  GetSessionManager().Limiter().Forget(1);
  Ask(1, 2);
  EXPECT_EQ(Sent(1), (Strings{"11 5"})) << "the index's next player starts afresh";
}

// A console that asked for stages 3 and 11 before its announcement and asks again at once is
// attached and announced all the same: what happens once per avatar is never held back, and
// the announcement brings its acknowledgement. A third ask inside the second gets nothing.
TEST_F(JoinHandshakeTest, AskingTooEarlyNeverCostsTheAttachOrTheAnnouncement) {
  Ask(7, 3);
  Ask(7, 11);
  EXPECT_EQ(gHandshakeRefusals, (std::vector<int32_t>{7}));
  EXPECT_EQ(Sent(7), (Strings{"11 12"}));
  Create(7, "seventh");
  Ask(7, 3);
  Ask(7, 11);
  EXPECT_TRUE(AvatarOf(7)->IsAttached());
  EXPECT_EQ(Sent(7, true), (Strings{"8 create", "11 12"}));
  Ask(7, 11);
  Ask(7, 3);
  EXPECT_EQ(Sent(7), Strings{});
  EXPECT_EQ(gHandshakeRefusals.size(), 1u);
}

// Stage 11 announces the sender's avatar once; a repeat (a second later) is acknowledged only.
TEST_F(JoinHandshakeTest, TheAnnouncementGoesOutOncePerAvatar) {
  Create(3, "third");
  world.sent.clear();
  Ask(3, 11);
  EXPECT_EQ(Sent(3, true), (Strings{"8 create", "11 12"}));
  Seconds(1);
  Ask(3, 11);
  EXPECT_EQ(Sent(3), (Strings{"11 12"}));
  // Without an avatar there is nothing to announce: the acknowledgement alone.
  Ask(5, 11);
  EXPECT_EQ(Sent(5), (Strings{"11 12"}));
}

// Stage 3 registers one player tracker and makes one script object for the avatar, however
// often it comes; the volumes' events carry that object, which names the avatar. Both go when
// the avatar goes back to the pool. Without an avatar: the refusal, nothing attached.
TEST_F(JoinHandshakeTest, TheAttachHappensOnceAndIsUndoneWithTheAvatar) {
  Ask(4, 3);
  EXPECT_EQ(gHandshakeRefusals, (std::vector<int32_t>{4}));
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);

  Create(4, "fourth");
  CServerAvatar* avatar = AvatarOf(4);
  ASSERT_NE(avatar, nullptr);
  EXPECT_FALSE(avatar->IsAttached());
  EXPECT_EQ(static_cast<CGameObject*>(avatar)->GetScriptObjectRef(), nullptr);
  const int32_t scriptsBefore = ScriptObject_LiveCount();
  for (int repeat = 0; repeat < 3; ++repeat) {
    Ask(4, 3);
    Seconds(1);
  }
  EXPECT_EQ(gHandshakeRefusals.size(), 1u);
  EXPECT_TRUE(avatar->IsAttached());
  EXPECT_EQ(VolumeTracker_ActiveCount(), 1u);
  EXPECT_EQ(avatar->Tracker().Kind(), 1) << "a player";
  EXPECT_EQ(avatar->Tracker().Owner(), static_cast<CGameObject*>(avatar));
  EXPECT_EQ(ScriptObject_LiveCount(), scriptsBefore + 1);
  ScriptObject* script = static_cast<CGameObject*>(avatar)->GetScriptObjectRef();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(Handle_GetPlayerBase(script), static_cast<CPlayerBase*>(avatar));

  GetAvatarManager()->Reset();
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(ScriptObject_LiveCount(), scriptsBefore);
}

// A console's create and its stage 4 in one packet: the avatar's entry in the scene's table is
// still queued, so the receiver is not among the scene's players; the count names the entries
// that follow (the other player), and the snapshot reads whole.
TEST_F(JoinHandshakeTest, ACreateAndTheSnapshotInOnePacketCountTheEntriesThatFollow) {
  Create(0, "earlier");
  ASSERT_EQ(SceneRoot::PlayerCount(), 1);
  world.sent.clear();
  SceneRoot::BeginDeferral();
  Create(6, "newcomer");
  Ask(6, 4);
  EXPECT_EQ(SceneRoot::PlayerCount(), 1) << "the newcomer's entry waits";
  ASSERT_EQ(Sent(6), (Strings{"14", "11 7"}));
  SceneRoot::FlushSceneOps();
  EXPECT_EQ(SceneRoot::PlayerCount(), 2);
}

// The snapshot's bytes of that test, read.
TEST_F(JoinHandshakeTest, TheSnapshotOfACreateInTheSamePacketNamesTheOtherPlayerOnly) {
  Create(0, "earlier");
  world.sent.clear();
  SceneRoot::BeginDeferral();
  Create(6, "newcomer");
  Ask(6, 4);
  const SentMessage* found = nullptr;
  for (const SentMessage& m : world.sent) {
    if (found == nullptr && m.messageId == NetGameEvents::kClassId) found = &m;
  }
  ASSERT_NE(found, nullptr);
  const SentMessage snapshot = *found;
  SceneRoot::FlushSceneOps();
  AvatarTestMessage body{snapshot.bytes, snapshot.bits};
  BitStream s = net_avatar_test::Message(body);
  GameEventMessage m;
  ASSERT_TRUE(ReadGameEvent(s, nullptr, &m));
  EXPECT_EQ(s.GetPosition(), snapshot.bits);
  ASSERT_EQ(m.snapshot.playerCount, 1);
  EXPECT_EQ(m.snapshot.players[0].owner, 0u);
}

// Kind 1 (the round settings) is read and ignored; stages 13-15 name no stage and end the
// packet (counted); a message to no object is read and dropped.
TEST_F(JoinHandshakeTest, RoundSettingsAndImpossibleStagesChangeNothing) {
  Create(1, "first");
  world.sent.clear();
  BitStream settings;
  settings.WriteRangedInt(kJoinKindRoundSettings, 0, 1);
  settings.WriteBits(3u, 4);
  settings.WriteBits(0xAAu, 8);
  settings.WriteBits(0x55u, 8);
  world.Deliver(1, GetNetJoinHandshake(), net_avatar_test::Finish(settings));
  const uint32_t refused = GetJoinChannelCounters().stagesRefused;
  for (int32_t stage : {13, 14, 15}) {
    const AvatarTestMessage m = HandshakeStage(stage);
    BitStream s = join_test::LoadedStream(m.bytes);
    NetJoinHandshake::OnMessage(1, &s, GetNetJoinHandshake(), false);
    EXPECT_TRUE(s.HasReadError()) << stage;
  }
  EXPECT_EQ(GetJoinChannelCounters().stagesRefused, refused + 3);
  BitStream s = net_avatar_test::Message(HandshakeStage(2));
  NetJoinHandshake::OnMessage(1, &s, nullptr, false);
  EXPECT_EQ(s.GetPosition(), 5);
  EXPECT_TRUE(world.sent.empty());
}

// A basic trigger's sphere at (10, 0, 0), radius 2, in the one cell of a generated tree.
const char* const kJoinVolumeDatabase = R"({"classes": [{"name": "BasicTrigger", "properties": [
    {"name": "Shape", "type": 3, "offset": 0}, {"name": "Radius", "type": 4, "offset": 4}]}],
  "instances": [{"name": "base", "class": "BasicTrigger",
    "transform": [1,0,0, 0,1,0, 0,0,1, 10,0,0], "values": {"Shape": 0, "Radius": 2.0},
    "size": 88}]})";
const char* const kJoinVolumeTree = R"({"tree": {"split": 0.0, "axis": 0,
  "left": {"box": [-100, 0, -100, 100, -100, 100], "entries": []},
  "right": {"box": [0, 100, -100, 100, -100, 100], "entries": [0]}}})";

struct JoinVolumeSent {
  int32_t id;
  ScriptObject* value;
};
std::vector<JoinVolumeSent> gJoinVolumeSent;
WorldEntry gJoinVolumeEntry;

// An attached avatar moved into and out of a level volume: one enter and one leave, each
// naming its script object; back in its pool, it leaves neither tracker nor script object.
TEST_F(JoinHandshakeTest, AnAttachedAvatarIsHeardByTheLevelsVolumes) {
  std::vector<uint8_t> database =
      datagen::GenerateBlocks("flexprop", {{"db", kJoinVolumeDatabase}})["db"];
  std::vector<uint8_t> tree = datagen::GenerateBlocks("scriptdata", {{"t", kJoinVolumeTree}})["t"];
  ASSERT_TRUE(FlexProp_LoadDatabase(database.data(), database.size(), nullptr, 0));
  gJoinVolumeEntry = WorldEntry{0, nullptr, FlexProp_GetInstance(0)};
  gJoinVolumeSent.clear();
  VolumeTrackerWorld volumes;
  volumes.entry = [](uint32_t index) -> WorldEntry* {
    return index == 0 ? &gJoinVolumeEntry : nullptr;
  };
  volumes.send = [](WorldEntry*, int32_t id, CVolumeTracker*, ScriptObject* value) {
    gJoinVolumeSent.push_back({id, value});
  };
  VolumeTracker_InstallWorld(volumes);
  ASSERT_TRUE(VolumeTree_Set(tree.data(), tree.size(), false, 1));

  const int32_t scriptsBefore = ScriptObject_LiveCount();
  Create(4, "fourth");
  CServerAvatar* avatar = AvatarOf(4);
  ASSERT_NE(avatar, nullptr);
  avatar->SetPosition(RQ::Vector3(40.0f, 0.0f, 0.0f));
  Ask(4, 3);
  ASSERT_TRUE(avatar->IsAttached());
  ScriptObject* script = static_cast<CGameObject*>(avatar)->GetScriptObjectRef();
  ASSERT_NE(script, nullptr);
  const struct {
    float x;
    std::vector<int32_t> ids;
  } steps[] = {{40.0f, {}}, {10.5f, {kVolumeEnterKind1}}, {10.0f, {}}, {9.0f, {}},
               {40.0f, {kVolumeLeaveKind1}}, {40.0f, {}}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.x);
    gJoinVolumeSent.clear();
    avatar->SetPosition(RQ::Vector3(step.x, 0.0f, 0.0f));
    VolumeTracker_UpdateAll();
    ASSERT_EQ(gJoinVolumeSent.size(), step.ids.size());
    for (size_t i = 0; i < step.ids.size(); ++i) {
      EXPECT_EQ(gJoinVolumeSent[i].id, step.ids[i]);
      EXPECT_EQ(gJoinVolumeSent[i].value, script);
    }
  }
  GetAvatarManager()->Reset();
  EXPECT_EQ(VolumeTracker_ActiveCount(), 0u);
  EXPECT_EQ(ScriptObject_LiveCount(), scriptsBefore);
  VolumeTree_Clear();
  VolumeTracker_InstallWorld(VolumeTrackerWorld());
  FlexProp_UnloadDatabase();
}

}  // namespace
