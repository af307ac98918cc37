/*
 * Answers the frame update and the multiplayer rules by passing their calls on to the modules
 * concerned, with a harmless result where an optional one is absent. The rules reach it through
 * CurrentMPGameServices, which returns whichever implementation is installed, at first the default
 * object held here. SetMPGameServices swaps that pointer and affects all later calls.
 */
#include "server/match/mp_game_services.h"

#include "logic/bomb_mode.h"
#include "logic/game_modes.h"
#include "net/game/avatar_manager.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "object/entity/world.h"
#include "object/level/script_system.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/player_interface.h"
#include "render/viewport.h"
#include "server/base/frame_clock.h"
#include "server/match/admin_commands.h"
#include "server/match/round_end.h"
#include "server/match/session_services.h"

namespace {

constexpr int32_t kReleasedMessage = 3;

MPGameServices gDefaultMPGameServices;
MPGameServices* gMPGameServices = &gDefaultMPGameServices;

void ClearTally(float tally[3]) { tally[0] = tally[1] = tally[2] = 0.0f; }
void ClearTally(int32_t tally[3]) { tally[0] = tally[1] = tally[2] = 0; }

}  // namespace

MPGameServices& CurrentMPGameServices() { return *gMPGameServices; }

void SetMPGameServices(MPGameServices* services) {
  // The pointer is never null, so CurrentMPGameServices can dereference it unchecked. An installed
  // object is not owned here and must stay alive until it is replaced.
  gMPGameServices = services != nullptr ? services : &gDefaultMPGameServices;
}

void MPGameServices::NetworkTick() {
  // Without a driver there is nothing to tick, so the frame update can call this in any session.
  if (NetDriver* driver = GetNetDriver()) driver->Tick();
}

void MPGameServices::UpdateAvatars() {
  if (AvatarManager* avatars = GetAvatarManager()) avatars->Update(GetFrameDelta());
}

void MPGameServices::SetSharedViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  GetSharedViewport().SetRect(x0, y0, x1, y1);
}

int32_t MPGameServices::PlayerCount() { return GetPlayerCount(); }
PlayerInterface* MPGameServices::PlayerAt(int32_t index) {
  CGameObject* entry = SceneRoot::GetPlayerObject(index);
  // Null stands both for an empty entry and for an object that is no player, so loops up to
  // PlayerCount have to test each result.
  return entry != nullptr ? entry->AsPlayerInterface() : nullptr;
}
bool MPGameServices::IsNetworkClient() {
  const SessionInfo* info = GetSessionInfo();
  // Without session info this side is no client, so MPGameMgr::Update carries out the respawns
  // itself.
  return info != nullptr && info->IsClient();
}
bool MPGameServices::IsPlayerLevelEnding() { return PlayerCode_IsLevelEnding(); }

// The leading :: picks the free function of the same name; without it the method would call itself
// without end. The same holds for the other forwards written this way.
void MPGameServices::PlayAnnouncerNumber(int32_t number) { ::PlayAnnouncerNumber(number); }
void MPGameServices::PlayAnnouncerEvent(int32_t event, int32_t team) {
  ::PlayAnnouncerEvent(event, team);
}
void MPGameServices::PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex) {
  ::PlayAnnouncerTeamEvent(event, playerIndex);
}

void MPGameServices::EndRound(int32_t winningTeam, CGameObject* winner, float delayTicks,
                              uint8_t freeze, uint8_t outcome, uint8_t explicitLevel) {
  ::EndRound(winningTeam, winner, delayTicks, freeze, outcome, explicitLevel);
}
bool MPGameServices::IsRoundEndPending() { return ::IsRoundEndPending(); }
void MPGameServices::SendAllReady() { AdminCommandManager::SendAllReady(); }

int32_t MPGameServices::ModeTimeOutWinner() {
  const MPGameModeBomb* mode = BombGameMode();
  // Without a bomb mode object a fixed winner is returned, so the caller needs no case for its
  // absence.
  return mode != nullptr ? mode->GetTimeoutWinner() : kBombModeTimeoutWinner;
}

void MPGameServices::GetTimerTally(float tally[3]) {
  // Cleared first, so without an active objective mode the caller reads zeros and
  // DecideTimeOutWinner finds a tie instead of uninitialized values. The two tallies below do the
  // same.
  ClearTally(tally);
  if (ObjectiveModeView* mode = ObjectiveModeView::GetActive()) mode->GetTimerTally(tally);
}
void MPGameServices::GetCounterTally(int32_t tally[3]) {
  ClearTally(tally);
  if (ObjectiveModeView* mode = ObjectiveModeView::GetActive()) mode->GetCounterTally(tally);
}
void MPGameServices::GetHeldTally(int32_t tally[3]) {
  ClearTally(tally);
  if (ObjectiveModeView* mode = ObjectiveModeView::GetActive()) mode->GetHeldTally(tally);
}

int32_t MPGameServices::ApplyFriendlyFire(float damage, int32_t attackerIndex,
                                          int32_t victimIndex, float* victimShare,
                                          float* attackerShare) {
  return ::ApplyFriendlyFire(damage, attackerIndex, victimIndex, victimShare, attackerShare);
}

void MPGameServices::WorldFrameServices(float deltaTicks) {
  ScriptSystem_Step(deltaTicks);
  WorldFrameService();
}
void MPGameServices::UpdateWorld(float deltaTicks) { ::UpdateWorld(deltaTicks); }
void MPGameServices::QueueAttach(CGameObject* object) { ::QueueAttach(object, nullptr); }

// The owner's script object hears that it no longer holds the slow motion.
void MPGameServices::ReleaseSlowMotionOwner(ScriptObject* owner) {
  // A null owner means there is nobody to tell.
  if (owner == nullptr) return;
  ScriptObject* const script = owner;
  ScriptObject_SendMessage(&script, kReleasedMessage, 0, 0);
}
