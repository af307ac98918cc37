// The player's placement at a start of its group with the script object of its life, the
// loadout of a new round or class, the upgrade weapons, the pause of scripted scenes, and the
// squad and marker records. Main thread only.

#include <cstdint>
#include <limits>

#include "engine/math/scalar.h"
#include "object/data/property_database.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "platform/print.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_squad.h"
#include "player/player_tuning.h"

namespace {

constexpr const char* kPlayerStateClass = "PlayerState";
constexpr int32_t kPlacementActivateMessage = 1;
constexpr uint32_t kPlacementViewSide = 2;
constexpr int32_t kUpgradeAxisTeam = 2;

// The sum is made in 64 bits, so two 32-bit values cannot overflow it, and is then clamped:
// INT32_MAX plus 1 stays INT32_MAX instead of wrapping negative.
int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t sum = static_cast<int64_t>(a) + static_cast<int64_t>(b);
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(sum);
}

// The level warned once that it has no start of a group.
const void* gWarnedLevel = nullptr;

}  // namespace

// ---- placement ----

void CPlayer::PlaceAtStart(int32_t startGroup) {
  PlayerServices& services = GetPlayerServices();
  WorldEntry* chosen = nullptr;
  WorldEntry* first = nullptr;
  // An entry of the group whose start index equals the player's index wins and ends the search.
  // Otherwise the group's first entry in world order serves: player 3 in a group with indices 0
  // and 1 gets whichever of the two comes first.
  for (WorldEntry* entry = World_Begin(); entry != nullptr && entry != World_End(); ++entry) {
    if (!entry->IsPlayer() || entry->instance == nullptr) continue;
    if (FlexProp_GetInt(entry->instance, kStartGroupProperty) != startGroup) continue;
    if (first == nullptr) first = entry;
    if (FlexProp_GetInt(entry->instance, kStartIndexProperty) == m_playerIndex) {
      chosen = entry;
      break;
    }
  }
  if (chosen == nullptr) chosen = first;
  if (chosen != nullptr) {
    RQ::Matrix4 transform;
    chosen->GetTransform(&transform);
    SetWorldMatrix(transform);
    ResetPhysicsPosition();
  } else if (gWarnedLevel != World_Begin()) {
    // The world's first entry stands for the level, so a second failed placement in the same level
    // prints nothing, even for another group.
    gWarnedLevel = World_Begin();
    PRINT_print(kPrintChannelGeneral,
                "WARNING: PlaceAtStart - no player start of group %d; the player stays\n",
                startGroup);
  }
  m_weakRef1.Assign(this);
  // One script object a life: the last one goes once none of its handlers can be running
  // (this may be one of them).
  DestroyRetiredScript();
  // A holder from an older generation is not retired, because its record went with its level and
  // the pointer may no longer be used. A current one waits in m_retiredScript until the next
  // DestroyRetiredScript call.
  if (m_scriptHolder != nullptr && m_scriptGeneration == ScriptObject_Generation()) {
    m_retiredScript = m_scriptHolder;
    m_retiredGeneration = m_scriptGeneration;
  }
  m_scriptHolder = nullptr;
  ScriptObject* script = nullptr;
  ScriptObject_Create(kPlayerStateClass, &script, static_cast<CGameObject*>(this), chosen);
  // Kept beside the holder so that a later placement can tell whether the pointer still belongs to
  // a living generation.
  m_scriptGeneration = ScriptObject_Generation();
  if (chosen != nullptr) {
    RQ::Matrix4 transform;
    chosen->GetTransform(&transform);
    // The heading comes from elements 4 and 5 of the start's matrix. Without a start the player
    // keeps his old yaw.
    m_yaw = RQ::Heading(transform.m[4], transform.m[5]);
  }
  m_scriptHolder = script;
  m_deathLatched = 0;
  // Kits of the start, the difficulty and the unlocks, within the tuning's maximum.
  int32_t kits = chosen != nullptr ? FlexProp_GetInt(chosen->instance, kStartMedkitsProperty) : 0;
  const int32_t difficulty = services.GetDifficulty();
  // Difficulty 0 adds two kits, 1 adds one and any other none. A start with 3 kits at difficulty 0
  // and an unlock bonus of 1 makes 6, which a maximum of 4 cuts to 4.
  kits = SaturatingAdd(kits, difficulty == 0 ? 2 : difficulty == 1 ? 1 : 0);
  kits = SaturatingAdd(kits, services.GetUnlockBonus(0));
  const int32_t maximum = GetPlayerTuning().medkitMax;
  if (kits > maximum) kits = maximum;
  // Checked after the maximum, so even a negative maximum or bonus ends at 0 kits.
  if (kits < 0) kits = 0;
  m_medkitCount = kits;
}

// The member is cleared before the destroy call, so a nested call would find nothing left to
// destroy. A pointer from an older generation is only dropped; destroying it would touch a record
// that is already gone.
void CPlayer::DestroyRetiredScript() {
  ScriptObject* retired = m_retiredScript;
  m_retiredScript = nullptr;
  // A level end destroyed every record of its generation already.
  if (retired != nullptr && m_retiredGeneration == ScriptObject_Generation()) {
    ScriptObject_Destroy(retired);
  }
}

// ---- loadout ----

void CPlayer::ResetForSpawn(int32_t classValue, bool giveLoadout, bool refillHealth) {
  m_classIndex = classValue;
  if (m_hasBody != 0) m_body.SetSkin(classValue);
  if (refillHealth) {
    SetHealth(GetMaxHealth());
    ApplyClassTuning();
  }
  // Skin, class and health are done by now; a caller that passes false keeps the arms and
  // inventory as they are.
  if (!giveLoadout) return;
  PlayerServices& services = GetPlayerServices();
  if (m_arms == nullptr) {
    CreateArms(ArmsTypeForUniform(services.GetSlotUniform(GetPlayerIndex())), true);
  }
  ClearInventory();
  // Tries the default type when there are still no arms, so that the loadout is not given without
  // this second attempt.
  if (m_arms == nullptr) CreateArms(kDefaultArmsType, true);
  GiveLoadout();
  SendScriptMessage(kPlacementActivateMessage, reinterpret_cast<uintptr_t>(this));
}

// Off-line the whole reset happens in the first branch, which returns early. In multiplayer a
// player with a class and arms has his inventory reset in place, while one with class -1 or no
// arms goes through a full ResetForSpawn with his slot's class value.
void CPlayer::ResetLoadout() {
  PlayerServices& services = GetPlayerServices();
  if (m_isMultiplayer == 0) {
    SetHealth(GetMaxHealth());
    ApplyClassTuning();
    ClearInventory();
    if (m_arms == nullptr) CreateArms(kDefaultArmsType, true);
    GiveLoadout();
    SendScriptMessage(kPlacementActivateMessage, reinterpret_cast<uintptr_t>(this));
    return;
  }
  if (m_hasBody != 0) m_body.RemoveHeldWeapon();
  if (m_classIndex != -1 && m_arms != nullptr) {
    SetHealth(GetMaxHealth());
    ApplyClassTuning();
    ResetInventory();
  } else {
    ResetForSpawn(services.GetSlotClassValue(GetPlayerIndex()), true, true);
  }
  m_spectateTarget = nullptr;
  m_classChanged = 0;
  m_classWeaponsPending = 0;
  m_bodyFlagA = 0;
  m_bodyFlagB = 0;
  m_viewSide = kPlacementViewSide;
}

void CPlayer::RebuildForClass(int32_t classValue) {
  PlayerServices& services = GetPlayerServices();
  // A new body for the new class; only a multiplayer player has one.
  if (m_isMultiplayer != 0) CreateAvatarBody();
  // The old arms are released before the pointer is cleared, since the pointer is the only thing
  // here that names them.
  if (m_arms != nullptr) ReleaseHeldObject(m_arms);
  m_arms = nullptr;
  if (services.IsNetworked() && AsNetworkPlayer() != nullptr) {
    services.SendClassChange(this, m_classChangeNotice);
  }
  CreateArms(ArmsTypeForUniform(static_cast<uint32_t>(classValue)), true);
  ClearInventory();
  if (m_arms == nullptr) CreateArms(kDefaultArmsType, true);
  // The new arms, the class's or the default ones, start hidden when asked.
  if (m_arms != nullptr && m_hideNewArms != 0) m_arms->SetHidden(true);
  GiveLoadout();
  SendScriptMessage(kPlacementActivateMessage, reinterpret_cast<uintptr_t>(this));
  m_classIndex = 0;
  if (m_hasBody != 0) m_body.SetSkin(0);
  if (m_currentWeapon != nullptr && m_hideNewArms != 0) {
    m_currentWeapon->SetFlagBits(PlayerWeaponFlag::kHeldHidden, true);
  }
}

void CPlayer::GiveUpgradeWeapons() {
  // Stands before the multiplayer check, so the loop sound is stopped off-line too.
  if (m_loopSoundKeep == 0 && m_loopSound != 0) StopSoundCue(26);
  if (m_isMultiplayer == 0 || m_classWeaponsPending == 0) return;
  // The pending flag is still set on this return, so the upgrade waits for a later call in which
  // the current weapon has kActionB.
  if (m_currentWeapon == nullptr ||
      (m_currentWeapon->Flags() & PlayerWeaponFlag::kActionB) == 0) {
    return;
  }
  // Cleared before the record lookup, so a class without a tuning record is not tried again.
  m_classWeaponsPending = 0;
  const PlayerClassTuning* record = GetPlayerTuning().Class(m_classIndex);
  if (record == nullptr) return;
  const bool axis = GetTeam() == kUpgradeAxisTeam;
  const uint32_t first = axis ? record->axisWeaponUpgrade1 : record->alliedWeaponUpgrade1;
  const uint32_t second = axis ? record->axisWeaponUpgrade2 : record->alliedWeaponUpgrade2;
  const uint32_t grenade = axis ? record->axisGrenadeUpgrade : record->alliedGrenadeUpgrade;
  // -1 rounds is the full load.
  if (first != 0) ReplaceSlotWeapon(first, true, kFullAmmo);
  if (second != 0) ReplaceSlotWeapon(second, false, kFullAmmo);
  if (grenade != 0) ReplaceGrenade(grenade);
}

void CPlayer::SetPaused(bool on, uint32_t value) {
  if (on && m_shellShock.phase != 0) m_shellShock.phase = 0;
  if (m_isMultiplayer != 0) {
    if (on) m_spectateTarget = nullptr;
    if (CAvatarBody* body = m_hasBody != 0 ? m_body.Body() : nullptr) body->SetSkinHidden(on);
  }
  // Only the step from running to paused moves the camera to the root and hides the player. A
  // repeated pause still stores its new value and places the scripted camera again.
  if (on && m_paused == 0) {
    if (CGameObject* camera = GetCamera()) {
      camera->QueueMoveToRoot();
      RQ::Matrix4 identity;
      identity.Identity();
      camera->SetWorldMatrix(identity);
      GetPlayerServices().StopCameraShake(camera);
    }
    SetFlags(PlayerFlag::kHidden);
  }
  m_paused = on ? 1 : 0;
  m_pauseValue = value;
  if (on) PlaceScriptedCamera();
}

// ---- squad ----

void PlayerSquad::SetSquad(CSquad* next) {
  if (next == squad) return;
  PlayerServices& services = GetPlayerServices();
  // The old squad is let go before the new one is stored, because Release works on the member and
  // sets it to null.
  if (squad != nullptr) Release();
  squad = next;
  if (CPlayer* first = GetPlayerByIndex(0)) {
    if (next != nullptr) {
      services.SquadSetLeader(next, first->AsPlayer());
      // The follow order carries no position: the squad reads none for it.
      services.SquadIssueOrder(next, kFollowOrder, RQ::Vector3(0.0f, 0.0f, 0.0f));
    }
    follow = 1;
  }
}

bool PlayerSquad::Contains(CGameObject* soldier) const {
  if (squad == nullptr || soldier == nullptr) return false;
  const void* ai = soldier->GetAI();
  return ai != nullptr && GetPlayerServices().SquadHasMember(squad, ai);
}

// The soldiers stop following before the squad loses its leader. Clearing the pointer makes a
// second call do nothing.
void PlayerSquad::Release() {
  if (squad == nullptr) return;
  PlayerServices& services = GetPlayerServices();
  services.SquadStopFollowing(squad);
  services.SquadSetLeader(squad, nullptr);
  squad = nullptr;
}

// ---- markers ----

int32_t PlayerMarkers::Add(const RQ::Vector3& position) {
  // The lowest free slot is taken and its number is the index plus one, which leaves 0 to mean
  // that all are in use. With slots 0 and 2 taken, the new marker is number 2.
  for (int32_t i = 0; i < kMarkers; ++i) {
    if (markers[i].used != 0) continue;
    markers[i].used = 1;
    markers[i].position = position;
    return i + 1;
  }
  return 0;
}

void PlayerMarkers::Remove(int32_t number) {
  // Also turns away the 0 that a failed Add returned.
  if (number < 1 || number > kMarkers) return;
  markers[number - 1].used = 0;
}

void PlayerMarkers::Clear() {
  for (Marker& marker : markers) {
    marker.used = 0;
    marker.position = RQ::Vector3(0.0f, 0.0f, 0.0f);
  }
}

bool PlayerMarkers::AddRevives(int32_t n) {
  // At the maximum the call is refused whatever n is. Below it the result is clamped and true
  // returned: 2 of 5 plus 10 gives 5, and 2 plus -7 gives 0.
  if (m_reviveCount >= m_reviveMax) return false;
  int32_t count = SaturatingAdd(m_reviveCount, n);
  if (count < 0) count = 0;
  if (count > m_reviveMax) count = m_reviveMax;
  m_reviveCount = count;
  return true;
}
