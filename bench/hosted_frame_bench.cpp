// The hosted frame as the server runs it: the program's own wiring, the net driver and session
// manager, the avatar manager with the server avatars' pool, a physics world, the multiplayer
// game manager and the game frame itself. 32 consoles live in this process behind the game
// link's function table: each announces its avatar, then sends its per-tick update every
// frame (movement and aim, a shot every fourth frame) and acknowledges what the server sent.
// Figures: p50 and p99 of the whole frame and of its phases (the network tick, which receives
// every frame and packs and sends on send ticks; the avatars; the script step with the volume
// trackers; the world update with its physics step), beside the same frame with no consoles,
// and the global news per frame after warm-up, which must be none, beside the blocks taken from
// the pools.
// The benchmark's own buffers come from the C runtime, so that they take nothing from the pools.
// With AGFX_BENCH_NEWS_ONLY_COUNTED set, news in a measured frame are reported without failing
// the run; to find them, break on global new in a debugger while gMeasuring is set.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/game_connection.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/ack_window.h"
#include "net/wire/bit_stream.h"
#include "engine/name_hash.h"
#include "object/entity/volume_tracker.h"
#include "object/scene/scene_root.h"
#include "physics/world_physics.h"
#include "physics_kit/physics_kit.h"
#include "server/app/composition_root.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/match/game_frame.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "system/memory_manager.h"

namespace {

template <typename T>
struct RuntimeAllocator {
  using value_type = T;
  RuntimeAllocator() = default;
  template <typename U>
  RuntimeAllocator(const RuntimeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* block = std::malloc(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) { std::free(block); }
  template <typename U>
  bool operator==(const RuntimeAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const RuntimeAllocator<U>&) const { return false; }
};
template <typename T>
using RuntimeVector = std::vector<T, RuntimeAllocator<T>>;

// Every frame's time of one phase.
class PhaseTimes {
 public:
  void Reserve(std::size_t n) { seconds_.reserve(n); }
  void Add(double seconds) { seconds_.push_back(seconds); }
  double Percentile(double fraction) {
    if (seconds_.empty()) return 0.0;
    std::sort(seconds_.begin(), seconds_.end());
    const auto at = static_cast<std::size_t>(static_cast<double>(seconds_.size()) * fraction);
    return seconds_[std::min(seconds_.size() - 1, at)];
  }

 private:
  RuntimeVector<double> seconds_;
};

// The frame clock moved by the benchmark; the frame's pacing never waits for it.
class BenchClock final : public TimeSource {
 public:
  explicit BenchClock(int64_t start) : now_(start) {}
  int64_t MonotonicNanoseconds() override { return now_; }
  void SleepUntil(int64_t deadline) override { now_ = std::max(now_, deadline); }
  int64_t UtcSeconds() override { return 1'800'000'000 + now_ / kNanosecondsPerSecond; }
  void Advance(int64_t nanoseconds) { now_ += nanoseconds; }

 private:
  int64_t now_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr int kMaxConsoles = 32;
constexpr int kWarmUpFrames = 90;
// Frames kept per run: a run ends there, so that its figures stay a few seconds' worth.
constexpr std::size_t kMaxFrames = 20000;
const NetLevelBounds kBenchBounds = {RQ::Vector3(-256.0f, -256.0f, -32.0f),
                                     RQ::Vector3(256.0f, 256.0f, 64.0f)};
const NetLevelBounds* BenchBounds() { return &kBenchBounds; }

// One console: its link handle is its own address. What it sends waits in `inbox`; what the
// server sent is only acknowledged.
struct Console {
  int index = 0;
  uint8_t playerIndex = 0;
  uint32_t sequence = 0;
  AckWindow received;
  uint8_t inbox[kGameFrameBytes] = {};
  int32_t inboxBytes = 0;
  int64_t framesSent = 0;
  int64_t packetsFromServer = 0;
};

RuntimeVector<Console>* gConsoles = nullptr;
int64_t gSendCalls = 0;
// Set while a measured frame runs (a debugger can break on global new under it).
volatile bool gMeasuring = false;

Console* ConsoleOf(NetGameLink* link) { return reinterpret_cast<Console*>(link); }

// The server's packet: the frame head, the payload head {0, CRC}, then the data, whose first
// 32 bits are its sequence.
int32_t BenchSend(NetGameLink* link, NetGamePacket* packets, int32_t) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(packets);
  const int32_t length = bytes[4] | bytes[5] << 8;
  Console* console = ConsoleOf(link);
  ++gSendCalls;
  if (length >= kGamePayloadHead + 4) {
    static BitStream stream;
    stream.Reset();
    for (int i = 0; i < 4; ++i) stream.WriteBits(bytes[kGameFrameHead + kGamePayloadHead + i], 8);
    stream.SetPosition(0);
    uint32_t sequence = 0;
    if (stream.ReadBits(sequence, 32)) console->received.Advance(sequence);
    ++console->packetsFromServer;
  }
  return kGameFrameHead + length;
}

int32_t BenchRecv(NetGameLink* link, void* buffer, int32_t, int32_t capacity) {
  Console* console = ConsoleOf(link);
  if (console->inboxBytes == 0 || console->inboxBytes > capacity) return 0;
  std::memcpy(buffer, console->inbox, static_cast<std::size_t>(console->inboxBytes));
  const int32_t bytes = console->inboxBytes;
  console->inboxBytes = 0;
  return bytes;
}

int32_t BenchQueued(NetGameLink* link) { return ConsoleOf(link)->inboxBytes; }

uint32_t AvatarIdOf(const Console& c) { return (uint32_t{c.playerIndex} << 24) | 19; }

// The console's packet of this frame: its sequence and window, then its entries; framed with
// the CRC as the link hands it over.
void BuildConsolePacket(Console& c, int64_t frame, uint32_t managerId) {
  static BitStream s;
  s.Reset();
  s.WriteU32(++c.sequence);
  c.received.Write(s);
  s.WriteBool(false);
  const bool announce = frame < 3;
  s.WriteBits(announce ? 2u : 1u, 7);
  if (announce) {
    AvatarAnnouncement a;
    a.create = true;
    a.avatarId = AvatarIdOf(c);
    a.infoId = (uint32_t{c.playerIndex} << 24) | 16;
    a.lifeId = (uint32_t{c.playerIndex} << 24) | 17;
    a.damageId = (uint32_t{c.playerIndex} << 24) | 18;
    a.team = c.index % 2 == 0 ? 1 : 2;
    a.uniform = 0;
    a.alive = true;
    std::snprintf(a.name, sizeof a.name, "console%02d", c.index % 100);
    s.WriteNetId(managerId);
    WriteAvatarAnnouncement(s, a);
  }
  using W = NetAvatarWire;
  s.WriteNetId(AvatarIdOf(c));
  s.WriteBits(uint32_t{kNetAvatarUpdate}, 2);
  const bool absolute = frame % 60 == 0;
  s.WriteBool(absolute);
  s.WriteBool(true);
  const float phase = static_cast<float>((frame / 30) % 2 == 0 ? 1 : -1);
  if (absolute) {
    const RQ::Vector3 at(static_cast<float>(c.index % 8) * 6.0f - 20.0f,
                         static_cast<float>(c.index / 8) * 6.0f - 10.0f, 1.0f);
    s.WriteQuantizedVector(at, W::kPositionBits, kBenchBounds.min, kBenchBounds.max);
    s.WriteBool(true);
    s.WriteBits(EncodeAvatarYaw(0.1f * static_cast<float>(c.index)), 8);
    s.WriteBits(EncodeAvatarPitch(0.0f), 5);
  } else {
    s.WriteQuantizedFloat(0.15f * phase, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
    s.WriteQuantizedFloat(0.05f, W::kDeltaXYBits, W::kDeltaXYMin, W::kDeltaXYMax);
    s.WriteQuantizedFloat(0.0f, W::kDeltaZBits, W::kDeltaZMin, W::kDeltaZMax);
    s.WriteBool(true);
    s.WriteQuantizedFloat(0.05f * phase, W::kDeltaYawBits, W::kDeltaYawMin, W::kDeltaYawMax);
    s.WriteQuantizedFloat(0.0f, W::kDeltaPitchBits, W::kDeltaPitchMin, W::kDeltaPitchMax);
  }
  const bool shot = !absolute && (frame + c.index) % 4 == 0;
  s.WriteBool(shot);
  if (shot) {
    s.WriteBool(false);  // one bullet
    s.WriteBool(false);  // normal precision
    s.WriteQuantizedFloat(0.0f, 8, -3.14159265f / 2, 3.14159265f / 2);
    s.WriteQuantizedFloat(0.5f, 9, -3.14159265f, 3.14159265f);
    const RQ::Vector3 muzzle(static_cast<float>(c.index % 8) * 6.0f - 20.0f,
                             static_cast<float>(c.index / 8) * 6.0f - 10.0f, 1.5f);
    s.WriteQuantizedVector(muzzle, W::kPositionBits, kBenchBounds.min, kBenchBounds.max);
  }
  s.WriteBool(false);  // fire stopped
  s.WriteBool(false);  // event A
  s.WriteBool(false);  // strike
  s.WriteBool(false);  // no lean
  const int data = s.GetByteLength();
  if (kGameFrameHead + kGamePayloadHead + data > kGameFrameBytes) return;
  uint8_t* frameBytes = c.inbox;
  const uint32_t payload = static_cast<uint32_t>(kGamePayloadHead + data);
  const uint32_t size = payload + kGameFrameHead;
  std::memset(frameBytes, 0, kGameFrameHead + kGamePayloadHead);
  std::memcpy(frameBytes, &size, 4);
  frameBytes[4] = static_cast<uint8_t>(payload);
  frameBytes[5] = static_cast<uint8_t>(payload >> 8);
  frameBytes[6] = kGameFrameKind;
  const uint32_t crc = Crc32Update(s.GetData(), static_cast<std::size_t>(data), 0);
  std::memcpy(frameBytes + kGameFrameHead + 4, &crc, 4);
  std::memcpy(frameBytes + kGameFrameHead + kGamePayloadHead, s.GetData(),
              static_cast<std::size_t>(data));
  c.inboxBytes = static_cast<int32_t>(size);
  ++c.framesSent;
}

// The server's own services, each phase of the frame timed.
class TimedServices : public MPGameServices {
 public:
  void NetworkTick() override {
    const auto start = std::chrono::steady_clock::now();
    MPGameServices::NetworkTick();
    network = SecondsSince(start);
  }
  void UpdateAvatars() override {
    const auto start = std::chrono::steady_clock::now();
    MPGameServices::UpdateAvatars();
    avatars = SecondsSince(start);
  }
  void WorldFrameServices(float delta) override {
    const auto start = std::chrono::steady_clock::now();
    MPGameServices::WorldFrameServices(delta);
    scripts = SecondsSince(start);
  }
  void UpdateWorld(float delta) override {
    const auto start = std::chrono::steady_clock::now();
    MPGameServices::UpdateWorld(delta);
    if (MPGameMgr* manager = MPGameMgr::Instance()) manager->Update(delta);
    world = SecondsSince(start);
  }
  double network = 0;
  double avatars = 0;
  double scripts = 0;
  double world = 0;
};

void BuildPhysicsWorld() {
  ::CreatePhysicsWorld(LevelWorldInfo());
  PhysicsKit::AddBox({200.0f, 200.0f, 0.5f}, {0.0f, 0.0f, -0.5f}, PhysicsKit::Quat{}, 0.0f);
  for (int i = 0; i < 200; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {static_cast<float>(i % 20) * 4.0f - 40.0f,
                                            static_cast<float>(i / 20) * 4.0f + 30.0f, 0.5f},
                       PhysicsKit::Quat{}, 0.0f);
  }
  for (int i = 0; i < 20; ++i) {
    PhysicsKit::AddBox({0.5f, 0.5f, 0.5f}, {static_cast<float>(i) * 3.0f - 30.0f, -40.0f, 3.0f},
                       PhysicsKit::Quat{}, 1.0f);
  }
}

void Report(benchmark::State& state, const char* name, PhaseTimes& times) {
  state.counters[std::string(name) + "_p50_us"] = times.Percentile(0.5) * 1e6;
  state.counters[std::string(name) + "_p99_us"] = times.Percentile(0.99) * 1e6;
}

void BM_HostedFrame32(benchmark::State& state) {
  const int consoleCount = static_cast<int>(state.range(0));
  MemoryManager_Startup();
  static const bool wired = (WireProgram(), true);
  (void)wired;
  SetBaseCompartmentHook(&BenchBounds);
  NetGameServices rules = GetNetGameServices();
  rules.isUniformAllowed = [](uint32_t) { return true; };
  InstallNetGameServices(rules);

  BenchClock clock(10 * kNanosecondsPerSecond);
  SetTimeSource(&clock);
  RuntimeVector<Console> consoles(kMaxConsoles);
  gConsoles = &consoles;
  static const GameLinkOps ops = {&BenchSend, &BenchRecv, &BenchQueued};
  SetGameLinkOps(&ops);

  CCoreGame& core = GetCoreGame();
  core.Settings().networked = 1;
  core.Settings().isServer = 1;
  core.SetMultiplayer(true);
  core.SetTeamGame(true);
  core.SetGameMode(2);

  SceneRoot::ResetScene();
  ResetMPSession();
  BuildPhysicsWorld();
  MPGameMgr::Create();
  if (MPGameMgr* manager = MPGameMgr::Instance()) manager->Reset(true, 10.0f, -1, -1, -1);
  GetSessionManager().Reset();
  NetDriver* driver = CreateNetDriver();
  driver->Start();
  GetSessionInfo()->SetServer();
  CreateNetManagers();
  AvatarManager* avatars = GetAvatarManager();
  if (avatars == nullptr) {
    state.SkipWithError("no avatar manager");
    return;
  }
  avatars->PrepareAvatarPool();
  for (int i = 0; i < consoleCount; ++i) {
    Console& c = consoles[static_cast<std::size_t>(i)];
    c.index = i;
    const PeerLinkRecord peer{reinterpret_cast<NetGameLink*>(&c), 0, 0,
                              static_cast<uint32_t>(1000 + i)};
    char persona[24];
    std::snprintf(persona, sizeof persona, "console%02d", i % 100);
    const uint32_t id = AddPeerConnection(peer, static_cast<uint32_t>(1000 + i), persona);
    GameConnection* connection = GetSessionManager().FindConnection(id);
    if (connection == nullptr) {
      state.SkipWithError("a console could not join");
      return;
    }
    connection->SetLevel(3);
    c.playerIndex = connection->PlayerIndex();
  }
  TimedServices services;
  SetMPGameServices(&services);
  StartFrameClock();
  const uint32_t managerId = avatars->NetId();

  int64_t frame = 0;
  auto runFrame = [&] {
    for (int i = 0; i < consoleCount; ++i) {
      BuildConsolePacket(consoles[static_cast<std::size_t>(i)], frame, managerId);
    }
    // A round that never runs out, so that every frame does the same work.
    GetRoundState().timeLeftTicks = 10.0f * kTicksPerMinute;
    clock.Advance(kFramePeriodNanoseconds);
    ++frame;
  };
  for (int i = 0; i < kWarmUpFrames; ++i) {
    runFrame();
    UpdateGameFrame();
    // The join's stage 3 brings each avatar among the level's objects (its volume tracker).
    if (i == 5) {
      for (int c = 0; c < consoleCount; ++c) {
        ServerAvatar* entry =
            avatars->FindByPlayerIndex(consoles[static_cast<std::size_t>(c)].playerIndex);
        if (entry != nullptr && entry->avatar != nullptr) entry->avatar->AttachToScene();
      }
    }
  }

  PhaseTimes whole, network, avatarTimes, scripts, world;
  for (PhaseTimes* t : {&whole, &network, &avatarTimes, &scripts, &world}) t->Reserve(kMaxFrames);
  uint64_t news = 0;
  uint64_t poolBlocks = 0;
  int64_t measured = 0;
  const int64_t sendsBefore = gSendCalls;
  for (auto _ : state) {
    runFrame();
    gMeasuring = true;
    const uint64_t newsBefore = GlobalNewCallsOnThisThread();
    const uint64_t poolBlocksBefore = PoolAllocCallsOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    UpdateGameFrame();
    const double seconds = SecondsSince(start);
    news += GlobalNewCallsOnThisThread() - newsBefore;
    poolBlocks += PoolAllocCallsOnThisThread() - poolBlocksBefore;
    gMeasuring = false;
    if (static_cast<std::size_t>(measured) < kMaxFrames) {
      whole.Add(seconds);
      network.Add(services.network);
      avatarTimes.Add(services.avatars);
      scripts.Add(services.scripts);
      world.Add(services.world);
    }
    ++measured;
  }
  Report(state, "frame", whole);
  Report(state, "network", network);
  Report(state, "avatars", avatarTimes);
  Report(state, "scripts", scripts);
  Report(state, "world", world);
  int liveAvatars = 0;
  for (int i = 0; i < consoleCount; ++i) {
    if (avatars->FindByPlayerIndex(consoles[static_cast<std::size_t>(i)].playerIndex) != nullptr) {
      ++liveAvatars;
    }
  }
  state.counters["avatars"] = liveAvatars;
  state.counters["connections"] = GetSessionManager().ConnectionCount();
  state.counters["trackers"] = static_cast<double>(VolumeTracker_ActiveCount());
  state.counters["news_per_frame"] =
      measured > 0 ? static_cast<double>(news) / static_cast<double>(measured) : 0.0;
  // Pool blocks taken within a frame (global new's among them), which the news do not show.
  state.counters["pool_blocks_per_frame"] =
      measured > 0 ? static_cast<double>(poolBlocks) / static_cast<double>(measured) : 0.0;
  state.counters["sends_per_frame"] =
      measured > 0 ? static_cast<double>(gSendCalls - sendsBefore) / static_cast<double>(measured)
                   : 0.0;

  SetMPGameServices(nullptr);
  DestroyNetManagers();
  DestroyNetDriver();
  GetSessionManager().Reset();
  MPGameMgr::Delete();
  SceneRoot::ResetScene();
  ::ReleasePhysicsWorld();
  SetGameLinkOps(nullptr);
  gConsoles = nullptr;
  SetTimeSource(nullptr);
  if (news != 0 && std::getenv("AGFX_BENCH_NEWS_ONLY_COUNTED") == nullptr) {
    state.SkipWithError("the hosted frame allocated after warm-up");
  }
}
BENCHMARK(BM_HostedFrame32)->Arg(0)->Arg(32)->ArgNames({"consoles"})->Iterations(1500);

}  // namespace
