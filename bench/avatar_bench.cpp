// The server avatars' costs, each as a share of a 30 Hz frame (33.3 ms): one send tick of a
// full session (32 avatars whose position and angles changed, packed for each of 31 peers; an
// avatar is never packed for its own console), and one frame's update of 32 avatars (their
// smoothers, spawn protection, fall and ground ray, without a physics world).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "net/game/net_avatar.h"
#include "net/game/net_message_ids.h"
#include "net/game/server_avatar.h"
#include "net/objects/net_id_registry.h"
#include "net/objects/net_object.h"
#include "net/session/session_manager.h"
#include "player/player_tuning.h"
#include "system/memory_manager.h"

namespace {

// Each benchmark builds an AvatarBenchSession, which starts the object layer, fills the avatar
// pool and adds the peers, then times one call on it per iteration. Sending goes through a table
// of hooks that discards the packets, so packing is timed but no transport. The constructor pushes
// the initial state out with one untimed SendTick, and the destructor takes the setup down,
// because the library may call a benchmark function several times while it settles on an iteration
// count.
constexpr int kAvatarBenchAvatars = 32;
constexpr int kAvatarBenchPeers = 31;
const NetLevelBounds kAvatarBenchBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                           RQ::Vector3(512.0f, 512.0f, 64.0f)};

// Rate with invert gives elapsed seconds / (iterations / 30), which is the time of one iteration
// over a frame of 1/30 s. An iteration of 1 ms therefore reads as 0.03.
void AvatarBenchFrameShare(benchmark::State& state) {
  state.counters["frame_share"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int32_t AvatarBenchDropSend(NetGameLink*, NetGamePacket*, int32_t) { return 1; }
int32_t AvatarBenchNothing(NetGameLink*, void*, int32_t, int32_t) { return 0; }
const NetLevelBounds* AvatarBenchBoundsHook() { return &kAvatarBenchBounds; }

struct AvatarBenchSession {
  AvatarBenchSession() {
    MemoryManager_Startup();
    GetPlayerTuning().maxHealthMultiplayer = 100.0f;
    // Static, because SetGameLinkOps is given its address and the table is still in use after the
    // constructor returns.
    static const GameLinkOps ops = {&AvatarBenchDropSend, &AvatarBenchNothing, nullptr};
    SetGameLinkOps(&ops);
    SetBaseCompartmentHook(&AvatarBenchBoundsHook);
    RegisterNetMessageIds();
    StartNetworkObjects(GetSessionManager());
    ServerAvatars_CreatePool();
    for (uint32_t owner = 0; owner < kAvatarBenchAvatars; ++owner) {
      NetAvatarCreateRecord r;
      // The owner fills the top byte and the low bits tell its four objects apart, so no two ids
      // collide: owner 2 has avatar id 0x02000013.
      r.avatarId = (owner << 24) | 19;
      r.infoId = (owner << 24) | 16;
      r.lifeId = (owner << 24) | 17;
      r.damageId = (owner << 24) | 18;
      r.alive = true;
      CServerAvatar* avatar = nullptr;
      const_cast<ObjectPool&>(ServerAvatarPool()).CreateObject(&avatar, r);
      // A failed creation only shortens the list; the benchmarks compare its size with 32 before
      // they time anything.
      if (avatar == nullptr) continue;
      avatar->BindOwner();
      RQ::Matrix4 at;
      at.Identity();
      // Avatars stand 3 apart along x, from 0 to 93, well inside the level bounds above.
      at.m[12] = static_cast<float>(owner) * 3.0f;
      at.m[13] = 10.0f;
      avatar->PlaceAt(at);
      avatars.push_back(avatar);
    }
    SessionManager& session = GetSessionManager();
    for (int c = 1; c <= kAvatarBenchPeers; ++c) {
      // The link pointers are just distinct non-null numbers, 0x101 to 0x11F, with no object
      // behind them. The send hook ignores its link, so nothing on this path may start to
      // dereference one.
      const uint32_t id = session.AddConnection(
          PeerLinkRecord{reinterpret_cast<NetGameLink*>(0x100 + c), 0, 0, 0},
          static_cast<uint32_t>(c), c);
      connections.push_back(session.FindGameConnection(id));
      connections.back()->SetLevel(3);
    }
    SendTick();  // every initial mask goes out first
  }
  ~AvatarBenchSession() {
    // Avatars go back while their pool still exists, and the hooks are cleared last.
    for (CServerAvatar* a : avatars) const_cast<ObjectPool&>(ServerAvatarPool()).Release(a);
    avatars.clear();
    GetSessionManager().Reset();
    StopNetworkObjects();
    ServerAvatars_DestroyPool();
    SetBaseCompartmentHook(nullptr);
    SetGameLinkOps(nullptr);
  }
  void SendTick() {
    // The last tick cleared the masks, so the bits are set again or later ticks would have no
    // change to pack.
    for (CServerAvatar* a : avatars) a->dirtyMask |= kAvatarDirtyPosition | kAvatarDirtyAngles;
    SessionManager& session = GetSessionManager();
    for (GameConnection* c : connections) {
      c->SendUpdate(false, session.PacketStream(), session.FrameBuffer());
    }
    // Cleared only after the last peer's send, so that each peer is served with the bits still
    // set.
    for (CServerAvatar* a : avatars) {
      a->ClearDirtyMask();
      a->OnUpdatesSent();
    }
  }
  std::vector<CServerAvatar*> avatars;
  std::vector<GameConnection*> connections;
};

void BM_AvatarSendTick32For31Peers(benchmark::State& state) {
  AvatarBenchSession session;
  if (session.avatars.size() != kAvatarBenchAvatars) state.SkipWithError("no avatar pool");
  for (auto _ : state) session.SendTick();
  AvatarBenchFrameShare(state);
}
BENCHMARK(BM_AvatarSendTick32For31Peers);

void BM_AvatarUpdates32(benchmark::State& state) {
  AvatarBenchSession session;
  if (session.avatars.size() != kAvatarBenchAvatars) state.SkipWithError("no avatar pool");
  for (auto _ : state) {
    for (CServerAvatar* a : session.avatars) a->Update(2.0f);
  }
  AvatarBenchFrameShare(state);
}
BENCHMARK(BM_AvatarUpdates32);

}  // namespace
