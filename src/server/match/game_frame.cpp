/*
 * Runs the server's frame in a fixed order: network, game time, round rules, a pending level end,
 * the world, then pacing and the tick tasks. The round rules share gRoundState, which other code
 * reaches through GetRoundState, and the core's roundWaiting flag, which holds the clock until a
 * team round may start. ResetMPSession prepares the services and the countdown for a new session.
 */
#include "server/match/game_frame.h"

#include "anim/anim_system.h"
#include "anim/level_anim.h"
#include "audio/sound_session.h"
#include "engine/resource_table.h"
#include "object/compartments/world_session.h"
#include "physics/world_physics.h"
#include "platform/sync_task.h"
#include "player/bot_spawner.h"
#include "player/controller.h"
#include "player/player.h"
#include "render/viewport.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/game_loop_flags.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/mp_game_services.h"
#include "server/match/mp_rules.h"
#include "server/match/round_end.h"
#include "server/match/session_services.h"
#include "server/match/slow_motion.h"

namespace {

// Countdown cues by stage: the seconds below which each plays and its announcer number.
struct CountdownCue {
  float secondsBelow;
  int32_t announcerNumber;
};
// Ordered from the longest time to the shortest, because countdownStage walks it one entry at a
// time. A round that begins with 20 seconds left plays 4 and 5 in its first two frames, then waits
// for 11 seconds.
constexpr CountdownCue kCountdownCues[] = {{61.0f, 4}, {31.0f, 5}, {11.0f, 6}, {6.0f, 7}};
constexpr int32_t kCountdownStages = sizeof kCountdownCues / sizeof kCountdownCues[0];

RoundState gRoundState;
// A networked team round starts only once both sides have a player.
void StartTeamRoundWhenBothSidesPlay(CCoreGame& core, MPGameServices& services) {
  // Offline games and games without teams stop here, so this function never clears roundWaiting
  // for them.
  const SCoreGameSettings& settings = core.Settings();
  if (!(settings.networked != 0 && settings.isServer != 0 && core.IsTeamGame())) return;
  if (core.roundWaiting == 0) return;

  int32_t allied = 0;
  int32_t axis = 0;
  const int32_t count = services.PlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    PlayerInterface* player = services.PlayerAt(i);
    if (player == nullptr) continue;
    if (player->GetTeam() == kTeamAllied) ++allied;
    if (player->GetTeam() == kTeamAxis) ++axis;
  }
  if (allied == 0 || axis == 0) return;

  // A mass respawn resets the players before the round opens. The character is fetched after the
  // reset, so WantsRespawn is asked of the state the reset left behind.
  if (core.massRespawn != 0) {
    for (int32_t i = 0; i < count; ++i) {
      PlayerInterface* player = services.PlayerAt(i);
      if (player == nullptr) continue;
      player->ResetAndRespawn();
      CCharacter* character = player->GetCharacter();
      if (character != nullptr && character->WantsRespawn()) character->SetRespawnAtOnce();
    }
  }
  // Clearing roundWaiting keeps this from running again next frame and lets RunRoundClock, called
  // right after it, count from this same frame.
  core.massRespawn = 0;
  core.roundWaiting = 0;
  services.SendAllReady();
}

void RunRoundClock(CCoreGame& core, MPGameServices& services, float deltaTicks) {
  RoundState& round = gRoundState;
  // Written as "not greater than zero" so that 0 (no limit) and -1 (already timed out) both leave
  // the clock stopped.
  if (!(round.timeLeftTicks > 0.0f) || services.PlayerCount() < 1 || core.roundWaiting != 0) {
    return;
  }
  round.timeLeftTicks -= deltaTicks;
  // By the header's 119.88 ticks for 2 seconds, 3596.4 ticks are 60 seconds, which is below 61 and
  // so due for the first cue.
  const float secondsLeft = round.timeLeftTicks * kSecondsPerTick;
  // One cue a frame, each once a round.
  if (round.countdownStage >= 0 && round.countdownStage < kCountdownStages) {
    const CountdownCue& cue = kCountdownCues[round.countdownStage];
    if (secondsLeft < cue.secondsBelow) {
      services.PlayAnnouncerNumber(cue.announcerNumber);
      ++round.countdownStage;
    }
  }

  if (round.timeLeftTicks > 0.0f) return;
  // The negative mark makes the test at the top return from now on, so one time-out calls EndRound
  // once.
  round.timeLeftTicks = -1.0f;
  const TimeOutResult result = DecideTimeOutWinner();
  // A draw needs both answers empty: a winning player without a winning team still counts as a
  // win.
  core.DrawFlag() = (result.team == kTeamNone && result.winner == nullptr) ? 1 : 0;
  core.SetLastWinningTeam(result.team);
  services.EndRound(result.team, result.winner, kTimeOutRoundEndDelayTicks, 1, 1, 0);
}

void RespawnFirstPlayerOnRequest(CCoreGame& core, MPGameServices& services) {
  if (services.PlayerCount() < 1) return;
  PlayerInterface* player = services.PlayerAt(0);
  if (player == nullptr) return;
  CCharacter* character = player->GetCharacter();
  // The slot indexes the core's slot table below, so a negative one has to be turned away first.
  const int32_t slot = GetPlayerSlotIndex(player);
  if (character == nullptr || slot < 0 || !character->WantsRespawn()) return;
  character->RespawnFromSlot(core.GetPlayerSlots()[slot]);
}

// A delay of 0 means nothing is pending. With a delay of 3 ticks and frames of 2, the first frame
// leaves 1 and the second ends the level.
void RunPendingLevelEnd(CCoreGame& core, float deltaTicks) {
  GameLoopFlags& flags = GetGameLoopFlags();
  if (!(flags.pendingLevelEndDelayTicks > 0.0f)) return;
  flags.pendingLevelEndDelayTicks -= deltaTicks;
  if (flags.pendingLevelEndDelayTicks > 0.0f) return;
  // The outcome is stored before the level is flagged as ended, so code that sees the flag finds
  // the outcome in place.
  core.SetOutcome(flags.pendingOutcome);
  flags.SetLevelEnded(1);
  flags.pendingLevelEndDelayTicks = 0.0f;
}

}  // namespace

RoundState& GetRoundState() { return gRoundState; }

void UpdateGameFrame() {
  CCoreGame& core = GetCoreGame();
  MPGameServices& services = CurrentMPGameServices();
  SetGamePhase(kPhaseFrameUpdate);
  const bool servesSession = core.IsMultiplayer() && core.IsNetworked();
  const bool lobbyIdle = GetGameLoopFlags().idle != 0 && core.IsLobbyGameRunning();
  if (servesSession || lobbyIdle) {
    // Also the online server's update: else a lost service connection would go unnoticed
    // for the whole session.
    services.NetworkTick();
    services.UpdateAvatars();
  }

  CountFrame();
  AnimFrame_Begin();
  services.SetSharedViewport(0, 0, kScreenWidth, kScreenHeight);

  float delta = GetFrameDelta();
  AdvanceGameTime(delta);
  UpdateSlowMotion(delta);

  if (core.IsMultiplayer()) {
    StartTeamRoundWhenBothSidesPlay(core, services);
    RunRoundClock(core, services, delta);
    // This comes after the clock and looks at the first player alone; the mass respawn above
    // handles the others.
    RespawnFirstPlayerOnRequest(core, services);
  }

  RunPendingLevelEnd(core, delta);

  services.WorldFrameServices(delta);
  // The pad (a test build's scripted one; the server attaches none) before the players read.
  Controller::Get().UpdatePad(static_cast<double>(delta) * CPlayer::kSecondsPerTick);
  services.UpdateWorld(delta);

  // The delta is measured after the pacing, at the end of the frame; the frame's own work used the
  // value read near the top.
  PaceFrame();
  MeasureFrameDelta();
  SYNCTASK_run(0);
}

void ResetMPSession() {
  SoundSession_Reset();
  CLodManager::Create(GetCoreGame().IsNetworked());
  PhysicsMemory_Create();
  PhysicsKit_Start();
  ResourceTable::Create();
  AnimSession_Reset();
  CCoreGame& core = GetCoreGame();
  if (core.IsMultiplayer()) {
    ResetTeamTable();
    // Back to the first cue, so the new session hears the countdown again. timeLeftTicks is not
    // touched here.
    gRoundState.countdownStage = 0;
    CreateTeamObjectiveLists();
    ClearRoundEndPending();
    if (!core.IsNetworked()) CBotSpawner::Create();
  }
  AnimStore_Create();
}
