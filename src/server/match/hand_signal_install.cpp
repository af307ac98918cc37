/*
 * Connects the hand signals to the scene's player table. The hooks list the players and play the
 * sound, while VoiceRelayedHandSignal finds the avatar's place in the same table and starts the
 * voice.
 */
#include "server/match/hand_signal_install.h"

#include <vector>

#include "audio/npc_vocals.h"
#include "net/game/avatar_manager.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/player_interface.h"
#include "server/data/core_game.h"

namespace {

std::vector<MessagePlayer> ScenePlayers() {
  std::vector<MessagePlayer> players;
  for (int32_t i = 0; i < SceneRoot::PlayerCount(); ++i) {
    CGameObject* object = SceneRoot::GetPlayerObject(i);
    PlayerInterface* player = object != nullptr ? object->AsPlayerInterface() : nullptr;
    // The table place i is stored, not the position in this list: if place 0 is empty, the first
    // entry carries 1.
    if (player != nullptr) players.push_back({i, player->GetTeam(), true});
  }
  return players;
}

bool IsTeamGameNow() { return GetCoreGame().IsTeamGame(); }

void PlayHandSignalVoice(int32_t /*player*/, int signal, bool own) { PlayHandSignalSound(signal, own); }

}  // namespace

PlayerMessageHooks HandSignalMessageHooks() {
  PlayerMessageHooks hooks;
  hooks.players = &ScenePlayers;
  hooks.teamGame = &IsTeamGameNow;
  hooks.playHandSignal = &PlayHandSignalVoice;
  return hooks;
}

bool HandSignalMessageHooksInstalled() {
  const PlayerMessageHooks& hooks = GetPlayerMessageHooks();
  // target gives null unless the stored callable has exactly this type, so each pointer is tested
  // before it is compared.
  const auto* play = hooks.playHandSignal.target<void (*)(int32_t, int, bool)>();
  const auto* players = hooks.players.target<std::vector<MessagePlayer> (*)()>();
  return play != nullptr && *play == &PlayHandSignalVoice && players != nullptr && *players == &ScenePlayers;
}

int32_t ScenePlayerIndexOfAvatar(const ServerAvatar& avatar) {
  // Without this test, a null avatar would match the first player who has no net avatar.
  if (avatar.avatar == nullptr) return -1;
  for (int32_t i = 0; i < SceneRoot::PlayerCount(); ++i) {
    CGameObject* object = SceneRoot::GetPlayerObject(i);
    PlayerInterface* player = object != nullptr ? object->AsPlayerInterface() : nullptr;
    if (player != nullptr && player->GetNetAvatar() == avatar.avatar) return i;
  }
  return -1;
}

void VoiceRelayedHandSignal(int32_t signal, const ServerAvatar& avatar) {
  // The index may be -1 here; the team is passed separately and does not depend on it.
  PlayHandSignal(signal, ScenePlayerIndexOfAvatar(avatar), avatar.team);
}
