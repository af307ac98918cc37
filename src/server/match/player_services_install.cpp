#include "server/match/player_services_install.h"

#include <cstdlib>

#include "net/session_info.h"
#include "platform/print.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/match/mp_game_services.h"
#include "server/match/session_services.h"

namespace {

class ServerPlayerServices final : public PlayerServices {
 public:
  bool IsMultiplayer() const override { return GetCoreGame().IsMultiplayer(); }
  bool IsNetworked() const override { return GetCoreGame().IsNetworked(); }
  int32_t GetSlotTeamByte(int32_t slot) const override {
    if (slot < 0 || slot >= kMaxPlayers) return 0;
    return static_cast<int8_t>(GetCoreGame().Settings().slots[slot].side);
  }
  int32_t GetDifficulty() const override { return GetCoreGame().GetDifficulty(); }
  int32_t GetGameMode() const override { return GetCoreGame().GetGameMode(); }
  float GetYawSensitivity() const override {
    return GetCoreGame().GetControlSettings(0).sensitivity[0];
  }
  float GetPitchSensitivity() const override {
    return GetCoreGame().GetControlSettings(0).sensitivity[1];
  }
  // The lobby phase is the main loop's idle level.
  bool IsLobby() const override { return GetGameLoopFlags().idle != 0; }
  bool IsMainLoopIdle() const override { return GetGameLoopFlags().idle != 0; }
  bool IsRoundEndPending() const override { return CurrentMPGameServices().IsRoundEndPending(); }
  bool IsSessionHost() const override {
    const SessionInfo* session = GetSessionInfo();
    return session != nullptr && session->IsServer();
  }
  void PostKillMessage(CGameObject* victim, CGameObject* attacker) override {
    ::PostKillMessage(attacker, victim);
  }
  // Every player update asks for its AI record's update.
  void UpdateAIRecord(CPlayer* player, float /*ticks*/) override {
#if defined(AGFX_TEST_HOOKS)
    ReportTestPlayerUpdates(player);
#else
    (void)player;
#endif
  }

 private:
#if defined(AGFX_TEST_HOOKS)
  // Test builds only: with AGFX_TEST_PLAYER_UPDATES=N set, the N-th update of the first
  // player says once what the player was tuned with, so that the tests of the real program
  // see the level's player built, tuned and updated.
  void ReportTestPlayerUpdates(CPlayer* player) {
    static const long limit = [] {
      const char* text = std::getenv("AGFX_TEST_PLAYER_UPDATES");
      return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    if (limit <= 0 || player == nullptr || player->GetPlayerIndex() != 0) return;
    if (++testUpdates_ != limit) return;
    const PlayerTuning& tuning = GetPlayerTuning();
    PRINT_print(kPrintChannelGeneral,
                "PlayerUpdates - player 0: %ld updates, forward speed %g, medkits %d, "
                "maximum health %g\n",
                limit, static_cast<double>(tuning.forwardSpeed), tuning.medkitMax,
                static_cast<double>(player->GetMaxHealth()));
  }
  long testUpdates_ = 0;
#endif
};

ServerPlayerServices gServerPlayerServices;
bool gPlayerServicesInstalled = false;

}  // namespace

void InstallPlayerServices() {
  SetPlayerServices(&gServerPlayerServices);
  // Asking for the node type keeps the tuning's registration in the link.
  gPlayerServicesInstalled = PlayerTuning_NodeTypeRegistered();
}

bool PlayerServicesInstalled() {
  return gPlayerServicesInstalled && &GetPlayerServices() == &gServerPlayerServices;
}
