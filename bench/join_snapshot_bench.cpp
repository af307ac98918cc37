// What a joining player costs the server, beside a send tick: the join snapshot for one joiner
// of a full session (32 players, 30 spawn entries, the largest mode section: the objective
// timers with 15 capture points), the players' names for him (32 names in four messages), and
// one send tick of the session's 32 connections with 32 moving avatars. Counters: the bits
// written, and the share of a 30 Hz frame (33.3 ms).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "logic/game_mode_services.h"
#include "logic/game_modes.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/server_avatar.h"
#include "net/objects/net_id_registry.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "player/player_tuning.h"
#include "server/game_network/player_list_object.h"
#include "system/memory_manager.h"

namespace {

constexpr int kJoinBenchPlayers = 32;
constexpr int kJoinBenchLevel = 142;  // digit 4: the objective timers
constexpr int kJoinBenchMode = 13;
constexpr int32_t kJoinBenchJoiner = 40;  // not in the table: every player is an entry
// Avatars and spawn entries set up below stay inside this box: the last of 32 avatars stands at x
// = 31 * 3 = 93, well under 512.
const NetLevelBounds kJoinBenchBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                         RQ::Vector3(512.0f, 512.0f, 64.0f)};

// A rate counter divides its value by the elapsed time and the invert flag turns the quotient
// over, which gives 30 * time / iterations. An iteration of 1 ms therefore reports 0.03 of a
// frame, and 1.0 means the work fills the whole frame.
void JoinBenchFrameShare(benchmark::State& state) {
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reports a send as done without looking at the packet, so a tick measures the packing and no
// transport.
int32_t JoinBenchDropSend(NetGameLink*, NetGamePacket*, int32_t) { return 1; }
int32_t JoinBenchNothing(NetGameLink*, void*, int32_t, int32_t) { return 0; }
const NetLevelBounds* JoinBenchBoundsHook() { return &kJoinBenchBounds; }

// Fixed answers for the snapshot writer, apart from the players, which it reads live from the
// session's avatar list.
class JoinBenchGame final : public GameModeServices {
 public:
  explicit JoinBenchGame(std::vector<CServerAvatar*>& players) : players_(players) {}
  bool IsRoundIdle() override { return false; }
  int32_t TeamScore(int32_t side) override { return 10 + side; }
  // Gives each slot its own figures: slot 0 has a score of 0 and 31 deaths, slot 31 has 31 and 0.
  // No slot is refused.
  bool PlayerScore(int32_t slot, GameModeScore* out) override {
    out->killScore = slot;
    out->deaths = 31 - slot;
    return true;
  }
  int32_t ScenePlayerCount() override { return static_cast<int32_t>(players_.size()); }
  // The slot is not range checked, so callers must stay below ScenePlayerCount().
  CGameObject* ScenePlayer(int32_t slot) override { return players_[static_cast<size_t>(slot)]; }
  int32_t GameModeCode() override { return kJoinBenchMode; }
  int32_t LevelCode() override { return kJoinBenchLevel; }
  int32_t TimeLimitMinutes() override { return 20; }
  float RoundTicksLeft() override { return 50000.0f; }

 private:
  // A reference and not a copy: the list is still empty when this object is built and fills up
  // afterwards.
  std::vector<CServerAvatar*>& players_;
};

class JoinBenchObjective final : public ObjectiveModeView {
 public:
  void GetTimerTally(float tally[3]) override {
    tally[0] = 600.0f;
    tally[1] = 120.5f;
    tally[2] = 98.25f;
  }
  int32_t ObjectiveCount() const override { return kJoinSnapshotMaxObjectives; }
  // Steps of 1/8 from -1, so the values cross zero: index 0 gives -1.0, index 8 gives 0.0 and
  // index 10 gives 0.25.
  float ObjectiveValue(int32_t i) const override { return -1.0f + 0.125f * static_cast<float>(i); }
  int32_t ObjectiveOwner(int32_t i) const override { return i % 3; }
};

// The names as the player list sends them, into one stream per message.
class JoinBenchNamesSender final : public PlayerListSender {
 public:
  // Every message reuses the one stream, so a message must be finished with SendMessage() before
  // the next begins. The reset makes the position at that moment the length of this message alone.
  BitStream& BeginMessage(uint32_t) override {
    stream_.Reset();
    return stream_;
  }
  void SendMessage() override { bits += stream_.GetPosition(); }
  // Sums over messages until the caller sets it back to zero.
  int64_t bits = 0;

 private:
  BitStream stream_;
};

class JoinBenchNames final : public PlayerListScene {
 public:
  explicit JoinBenchNames(std::vector<CServerAvatar*>& players) : players_(players) {}
  int PlayerCount() const override { return static_cast<int>(players_.size()); }
  uint32_t PlayerNetId(int slot) const override { return players_[static_cast<size_t>(slot)]->NetId(); }
  const char* PlayerName(int slot) const override {
    return players_[static_cast<size_t>(slot)]->GetName();
  }
  int32_t CurrentMapCode() const override { return kJoinBenchLevel; }
  void SetNameOfPlayerIndex(int32_t, const char*) override {}

 private:
  std::vector<CServerAvatar*>& players_;
};

// Builds the full session in its constructor and takes it down in its destructor, so each
// benchmark starts from its own. It works through process-wide state (hooks, pool, managers,
// session manager), so two must not be alive at once.
struct JoinBenchSession {
  JoinBenchSession() : game(avatars), names(avatars) {
    MemoryManager_Startup();
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    static const GameLinkOps ops = {&JoinBenchDropSend, &JoinBenchNothing, nullptr};
    SetGameLinkOps(&ops);
    SetBaseCompartmentHook(&JoinBenchBoundsHook);
    RegisterNetMessageIds();
    StartNetworkObjects(GetSessionManager());
    CreateNetManagers();
    ServerAvatars_CreatePool();
    for (int32_t i = 0; i < 32; ++i) weaponTypes[i] = 0x100u + static_cast<uint32_t>(i);
    SetNetWeaponTypeTable(weaponTypes, 32);
    for (uint32_t owner = 0; owner < kJoinBenchPlayers; ++owner) {
      NetAvatarCreateRecord r;
      // The owner's index fills the top byte and a fixed number the low part, so ids differ
      // between owners: owner 2 gets 0x02000013 here.
      r.avatarId = (owner << 24) | 19;
      r.infoId = (owner << 24) | 16;
      r.lifeId = (owner << 24) | 17;
      r.damageId = (owner << 24) | 18;
      r.alive = true;
      CServerAvatar* avatar = nullptr;
      const_cast<ObjectPool&>(ServerAvatarPool()).CreateObject(&avatar, r);
      // A failed creation only leaves the list shorter; the benchmarks compare its size with the
      // player count and report the error.
      if (avatar == nullptr) continue;
      avatar->BindOwner();
      avatar->SetSlotIndex(static_cast<int32_t>(owner));
      avatar->SetName(("player" + std::to_string(owner)).c_str());
      avatar->GetWeapon().currentType = weaponTypes[owner % 32];
      RQ::Matrix4 at;
      at.Identity();
      at.m[12] = static_cast<float>(owner) * 3.0f;
      at.m[13] = 10.0f;
      avatar->PlaceAt(at);
      avatars.push_back(avatar);
    }
    if (NetSpawnManager* spawns = GetNetSpawnManager()) {
      for (int32_t i = 0; i < NetSpawnManager::kEntries; ++i) {
        NetSpawnManager::Entry& e = spawns->EntryAt(i);
        // Alternates linked and unlinked entries, so both kinds are present in the snapshot.
        e.linked = static_cast<uint8_t>(i % 2);
        e.x = static_cast<float>(i) * 10.0f;
        e.y = -static_cast<float>(i) * 5.0f;
        e.z = 2.0f;
        e.recordId = (255u << 24) | static_cast<uint32_t>(130 + i);
      }
      spawns->entryCount = NetSpawnManager::kEntries;
    }
    SetGameModeServices(&game);
    ObjectiveModeView::SetActive(&objective);
    SessionManager& session = GetSessionManager();
    for (int c = 0; c < kJoinBenchPlayers; ++c) {
      // The send and receive hooks above ignore their link, so a small distinct number serves as
      // the handle and must not be dereferenced.
      const uint32_t id = session.AddConnection(
          PeerLinkRecord{reinterpret_cast<NetGameLink*>(0x100 + c), 0, 0, 0},
          static_cast<uint32_t>(c), c);
      connections.push_back(session.FindGameConnection(id));
      connections.back()->SetLevel(3);
    }
    SendTick();  // every initial mask goes out first
  }
  // The views and the weapon table point into this object, so they are withdrawn first. Avatars go
  // back to the pool before the pool is destroyed, and the link and bounds hooks stay installed
  // until the end of the teardown.
  ~JoinBenchSession() {
    ObjectiveModeView::SetActive(nullptr);
    SetGameModeServices(nullptr);
    SetNetWeaponTypeTable(nullptr, 0);
    for (CServerAvatar* a : avatars) const_cast<ObjectPool&>(ServerAvatarPool()).Release(a);
    avatars.clear();
    DestroyNetManagers();
    GetSessionManager().Reset();
    StopNetworkObjects();
    ServerAvatars_DestroyPool();
    SetBaseCompartmentHook(nullptr);
    SetGameLinkOps(nullptr);
  }
  // Marks position and angles as changed without moving the avatars, so each tick has the same
  // kind of work. The marks are cleared only after the last connection is served: clearing them
  // inside the loop would leave later connections without the update. The connections share the
  // session's packet stream and frame buffer, so they are served one after another.
  void SendTick() {
    for (CServerAvatar* a : avatars) a->dirtyMask |= kAvatarDirtyPosition | kAvatarDirtyAngles;
    SessionManager& session = GetSessionManager();
    for (GameConnection* c : connections) {
      c->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    }
    for (CServerAvatar* a : avatars) {
      a->ClearDirtyMask();
      a->OnUpdatesSent();
    }
  }
  uint32_t weaponTypes[32] = {};
  std::vector<CServerAvatar*> avatars;
  std::vector<GameConnection*> connections;
  // The views below hold references to the avatar list, so it is declared before them: it is
  // constructed earlier and destroyed later.
  JoinBenchGame game;
  JoinBenchObjective objective;
  JoinBenchNames names;
};

void BM_JoinSnapshotFor32Players30Spawns(benchmark::State& state) {
  JoinBenchSession session;
  // An error raised before the loop keeps its body from running, but the lines after it still
  // execute.
  if (session.avatars.size() != kJoinBenchPlayers) state.SkipWithError("no avatar pool");
  BitStream stream;
  for (auto _ : state) {
    // Without the reset each snapshot would be appended to the last; with it, the position read
    // after the loop is the length of one snapshot.
    stream.Reset();
    WriteJoinSnapshot(stream, kJoinBenchJoiner);
    benchmark::DoNotOptimize(stream.GetData());
  }
  if (stream.HasOverflowed()) state.SkipWithError("the snapshot overflowed");
  state.counters["bits"] = static_cast<double>(stream.GetPosition());
  JoinBenchFrameShare(state);
}
BENCHMARK(BM_JoinSnapshotFor32Players30Spawns);

void BM_JoinNamesOf32Players(benchmark::State& state) {
  JoinBenchSession session;
  if (session.avatars.size() != kJoinBenchPlayers) state.SkipWithError("no avatar pool");
  JoinBenchNamesSender sender;
  PlayerListObject list(sender, session.names);
  int64_t bits = 0;
  for (auto _ : state) {
    // Cleared per iteration, so the counter shows one full sending of the names and not the total
    // of the run.
    sender.bits = 0;
    list.SendPlayerNames(3);
    bits = sender.bits;
  }
  state.counters["bits"] = static_cast<double>(bits);
  JoinBenchFrameShare(state);
}
BENCHMARK(BM_JoinNamesOf32Players);

void BM_JoinSendTickOf32Connections(benchmark::State& state) {
  JoinBenchSession session;
  if (session.avatars.size() != kJoinBenchPlayers) state.SkipWithError("no avatar pool");
  // The constructor has already sent one tick, so the timed ones carry the marks set by SendTick()
  // and not the first full state.
  for (auto _ : state) session.SendTick();
  JoinBenchFrameShare(state);
}
BENCHMARK(BM_JoinSendTickOf32Connections);

}  // namespace
