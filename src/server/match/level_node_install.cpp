#include "server/match/level_node_install.h"

#include "audio/sound_events.h"
#include "logic/level_node_services.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/game_loop_flags.h"

namespace {

class ServerLevelNodeAnswers final : public LevelNodeServices {
 public:
  uint32_t FrameCount() override { return GetFrameCount(); }
  bool IsNetworked() override { return GetCoreGame().IsNetworked(); }
  void SetLevelResult(bool result) override {
    GetCoreGame().Settings().missionResultByte = result ? 1 : 0;
  }
  void SetLevelEnded(bool ended) override { GetGameLoopFlags().SetLevelEnded(ended ? 1 : 0); }
  int32_t PlaySoundAlias(uint32_t aliasHash, const RQ::Vector3&) override {
    SoundAliasEvent event(aliasHash);
    return static_cast<int32_t>(event.Play());
  }
  void StopSound(int32_t handle) override {
    if (handle > 0) StopSoundEvent(static_cast<uint32_t>(handle));
  }
};

ServerLevelNodeAnswers gServerLevelNodeServices;

}  // namespace

LevelNodeServices& ServerLevelNodeServices() { return gServerLevelNodeServices; }

bool LevelNodeServicesInstalled() {
  return &CurrentLevelNodeServices() == &gServerLevelNodeServices;
}
