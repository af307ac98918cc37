// Watching another soldier while waiting to come back: the choice of the next one that may be
// watched and the camera's move onto it.

#include <algorithm>
#include <vector>

#include "object/scene/lod_manager.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"

namespace {

constexpr float kSpectateDistance = 3.5f;
constexpr float kSpectateLodTicks = 59.94f;
constexpr uint32_t kSpectateDeadState = 3;
constexpr uint32_t kSpectateExcludedKind = 3;

}  // namespace

// Accepts living players that are not a CPlayer and living soldiers with an AI; in a team game
// both must share this player's team.
bool CPlayer::IsValidSpectateTarget(CGameObject* entry) const {
  if (entry == nullptr) return false;
  const bool teamGame = GetPlayerServices().IsTeamGame();
  if (entry->AsPlayerBase() != nullptr) {
    const PlayerInterface* player = entry->AsPlayerInterface();
    if (entry->AsPlayer() != nullptr || player == nullptr) return false;
    // Written as a negated comparison so that a health that is not a number is refused too.
    if (!(player->GetHealth() > 0.0f)) return false;
    return !teamGame || player->GetTeam() == GetTeam();
  }
  if (CSoldier* soldier = entry->AsSoldier()) {
    const CSoldierAIInterface* ai = soldier->GetAI();
    if (ai == nullptr) return false;
    if (teamGame && ai->GetTeam() != GetTeam()) return false;
    const CSoldierAIInterface::Status& status = ai->GetStatus();
    if (!(status.health > 0.0f) || status.state == kSpectateDeadState) return false;
    return !ai->IsDead() && ai->KindWord() != kSpectateExcludedKind;
  }
  return false;
}

// Searches once round the list, starting after the current target. With A, B, C, D and current C
// it tries D, A and B, then returns C, even if C itself is no longer valid. A current target
// missing from the list makes the second loop cover the whole list.
CGameObject* CPlayer::FindNextSpectateTarget(CGameObject* current) const {
  std::vector<CGameObject*> list;
  GetPlayerServices().GetScenePlayerList(&list);
  const auto at = std::find(list.begin(), list.end(), current);
  if (current != nullptr && at != list.end()) {
    for (auto it = at + 1; it != list.end(); ++it) {
      if (IsValidSpectateTarget(*it)) return *it;
    }
  }
  for (auto it = list.begin(); it != at; ++it) {
    if (IsValidSpectateTarget(*it)) return *it;
  }
  return current;
}

// Null means there is nobody to watch and pauses the player.
void CPlayer::SetSpectateTarget(CGameObject* target) {
  m_spectateTarget = target;
  if (target == nullptr) {
    SetPaused(true, 1);
    return;
  }
  // Without a camera there is nothing to move; the target is still kept.
  CGameObject* camera = GetCamera();
  if (camera != nullptr) {
    camera->QueueMoveToRoot();
    GetPlayerServices().ReattachCamera(camera);
  }
  SetFlags(PlayerFlag::kHidden);
  m_spectateHeading = target->WorldMatrix().GetHeading();
  m_spectateDistance = kSpectateDistance;
  if (camera != nullptr) {
    // The target's world matrix can serve as a local one only because the camera is sent to the
    // root first.
    camera->SetLocalMatrix(target->WorldMatrix());
    if (CLodManager* lod = CLodManager::Instance()) lod->Update(kSpectateLodTicks);
  }
}
