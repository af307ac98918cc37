// One frame of a networked 32-player team round on an empty level, as a fraction of the
// 33.333 ms frame budget. The clock is a manual one moved a whole frame ahead before each
// frame, so the pacing never sleeps and only the frame's own work is measured.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/clock.h"
#include "host/time_source.h"
#include "net/net_avatar.h"
#include "player/player.h"
#include "server/match/core_game.h"
#include "server/app/frame_clock.h"
#include "server/match/game_frame.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"

namespace {

class BenchAvatar : public NetAvatar {
 public:
  explicit BenchAvatar(int32_t index) : index_(index) {}
  int32_t GetPlayerIndex() const override { return index_; }

 private:
  int32_t index_;
};

class BenchPlayer : public CPlayer {
 public:
  BenchPlayer(int32_t index, int32_t team) : index_(index), team_(team), avatar_(index) {}
  NetAvatar* GetNetAvatar() override { return &avatar_; }
  int32_t GetIndex() const override { return index_; }
  int32_t GetTeam() const override { return team_; }
  float GetHealth() const override { return 100.0f; }

 private:
  int32_t index_;
  int32_t team_;
  BenchAvatar avatar_;
};

// The real services, with the scene's players and its walk over the game manager, which the
// scene module does not provide yet.
class BenchServices : public MPGameServices {
 public:
  BenchServices(std::vector<std::unique_ptr<BenchPlayer>>& players, MPGameMgr& mgr)
      : players_(players), mgr_(mgr) {}
  int32_t PlayerCount() override { return static_cast<int32_t>(players_.size()); }
  CPlayer* PlayerAt(int32_t i) override { return players_[static_cast<std::size_t>(i)].get(); }
  void UpdateWorld(float delta) override {
    MPGameServices::UpdateWorld(delta);
    mgr_.Update(delta);
  }
  void QueueAttach(CGameObject*) override {}

 private:
  std::vector<std::unique_ptr<BenchPlayer>>& players_;
  MPGameMgr& mgr_;
};

void BM_UpdateGameFrame32Players(benchmark::State& state) {
  ManualTimeSource clock(kNanosecondsPerSecond);
  SetTimeSource(&clock);
  RQ::Clock_Init();

  std::vector<std::unique_ptr<BenchPlayer>> players;
  for (int32_t i = 0; i < 32; ++i) {
    players.push_back(std::make_unique<BenchPlayer>(i, i % 2 == 0 ? kTeamAllied : kTeamAxis));
  }
  MPGameMgr mgr;
  BenchServices services(players, mgr);
  SetMPGameServices(&services);

  CCoreGame& core = GetCoreGame();
  core.Settings().networked = 1;
  core.Settings().isServer = 1;
  core.SetMultiplayer(true);
  core.SetTeamGame(true);
  core.SetGameMode(2);
  mgr.Reset(true, 10.0f, -1, -1, -1);
  for (auto& player : players) mgr.AddPlayer(player.get());
  StartFrameClock();

  for (auto _ : state) {
    // A round that never runs out, so that every frame does the same work.
    GetRoundState().timeLeftTicks = 10.0f * kTicksPerMinute;
    clock.Advance(kFramePeriodNanoseconds);
    UpdateGameFrame();
  }
  // Seconds per frame over the budget of 1/30 s.
  state.counters["budget_fraction"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 30.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

  SetMPGameServices(nullptr);
  SetTimeSource(nullptr);
  RQ::Clock_Init();
}
BENCHMARK(BM_UpdateGameFrame32Players);

}  // namespace
