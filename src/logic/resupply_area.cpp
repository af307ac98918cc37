/*
 * Heals and rearms the players inside a trigger area. Enter and leave messages add and remove list
 * nodes, and Update works through that list, handing out health, ammunition and grenades on
 * separate clocks. Before serving anyone, Update drops dead or vanished players, and its later
 * loops rely on that. Every area is also kept in a shared registry, so that a player can be
 * removed from all of them at once.
 */
#include "logic/resupply_area.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "logic/game_mode_services.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "platform/print.h"
#include "player/player_interface.h"
#include "player/soldier_spawner.h"
#include "weapons/weapon.h"

namespace {

// Built on first use, so it exists by the time the first area registers. It holds plain pointers;
// the constructor adds each area and the destructor takes it out.
std::vector<CResupplyArea*>& ResupplyAreas() {
  static std::vector<CResupplyArea*> areas;
  return areas;
}

void ResupplyEntered(void* owner, const CMessage& message, const StateTransition&) {
  CResupplyArea::FromOwner(owner)->OnEntered(message);
}
void ResupplyLeft(void* owner, const CMessage& message, const StateTransition&) {
  CResupplyArea::FromOwner(owner)->OnLeft(message);
}

// Trigger and stop messages have rows only in the ready state, so entering before the level starts
// adds nobody.
const StateTransition kResupplyInactiveRows[] = {
    {kLevelStartMessage, nullptr, &CResupplyArea::kReady, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kResupplyReadyRows[] = {
    {kTriggerMessage, nullptr, &CResupplyArea::kReady, ResupplyEntered, 0},
    {kStopMessage, nullptr, &CResupplyArea::kReady, ResupplyLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// The player a trigger's message names: its first word is his script object, read only once
// known live. A dispatcher's 0 or a counter's number names nobody.
CGameObject* ResupplyPlayerOf(const CMessage& message) {
  const CObjectMessage* m = message.GetObjectMessage();
  if (m == nullptr) return nullptr;
  auto* record = reinterpret_cast<ScriptObject*>(m->m_param1);
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  const CObjectHandle handle(record->m_handle);
  auto* object = dynamic_cast<CGameObject*>(handle.Subject());
  // A live object that is not a player is turned away here, so callers can use the player
  // interface of the result without testing it.
  return object != nullptr && object->AsPlayerInterface() != nullptr ? object : nullptr;
}

PlayerInterface* ResupplyInterface(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

// Counts the reserve alone: a half-empty clip does not matter while the reserve is full.
bool ResupplyLacksReserve(const CWeapon* weapon) {
  return weapon != nullptr && weapon->Reserve() < weapon->GetReserveCapacity();
}

// Counts clip and reserve together: with a capacity of 4, a clip of 1 and a reserve of 3 the
// weapon is full.
bool ResupplyNotFull(const CWeapon* weapon) {
  return weapon != nullptr && weapon->GetCapacity() - weapon->Clip() - weapon->Reserve() != 0;
}

// The rounds of `amount` clips, kept within what a count of rounds holds.
int16_t ResupplyClips(int32_t amount, const CWeapon* weapon) {
  // Multiplies in 64 bits and then clamps, so a large amount cannot wrap round to a negative
  // count. Two clips of 30 give 60.
  const int64_t rounds = static_cast<int64_t>(amount) * weapon->Working().clipSize;
  return static_cast<int16_t>(std::min<int64_t>(
      std::max<int64_t>(rounds, std::numeric_limits<int16_t>::min()),
      std::numeric_limits<int16_t>::max()));
}

// The integer part of rate x clock + 0.5: a refill is due once half an interval has passed.
int32_t ResupplyAmount(float rate, float clock) {
  // With an interval of 10 seconds, 5 seconds on the clock gives 0.5 + 0.5, so one refill. A rate
  // of 0 stays at 0.5 and never refills. The negated test also turns NaN into 0, and the upper
  // bound keeps the cast in range.
  const float amount = rate * clock + 0.5f;
  if (!(amount >= 1.0f)) return 0;
  return amount >= 32767.0f ? 32767 : static_cast<int32_t>(amount);
}

// Silent unless it is the weapon in the player's hands.
void ResupplyGive(PlayerInterface* player, CWeapon* weapon, int16_t rounds) {
  weapon->AddAmmo(rounds, weapon != player->GetCurrentWeapon());
}

}  // namespace

const StateDef CResupplyArea::kInactive = {"Inactive", nullptr, kResupplyInactiveRows, nullptr,
                                           nullptr, 0};
const StateDef CResupplyArea::kReady = {"Ready", nullptr, kResupplyReadyRows, nullptr, nullptr,
                                        0};

CResupplyArea::CResupplyArea(ScriptObject* object) : scenePart_(*this) {
  Attach(object, &kInactive);
  CurrentGameModeServices().QueueIntoScene(&scenePart_);
  players_.Reserve(kResupplyListCapacity);
  const FlexPropHandle p = Node_Properties(object);
  WorldEntry* entry = object != nullptr ? object->m_pInstance : nullptr;
  teamFilter_ = entry != nullptr ? entry->GetIdProperty(kResupplyPropTeam) : 0;
  // The property is an amount per second, scaled here to one tick's share.
  healAmount_ = static_cast<float>(FlexProp_GetInt(p, kResupplyPropHeal)) * kResupplySecondsPerTick;
  const int32_t interval = FlexProp_GetInt(p, kResupplyPropInterval);
  // Ammunition and grenades share one interval but have their own clocks. An interval of zero or
  // less gives rate 0, which switches both off and avoids dividing by zero.
  ammoRate_ = grenadeRate_ =
      interval > 0 ? 1.0f / (kNodeTicksPerSecond * static_cast<float>(interval)) : 0.0f;
  const char* model = FlexProp_GetString(p, kResupplyPropSpawnModel);
  if (entry != nullptr && model != nullptr && model[0] != 0) {
    Spawner_HandleMessage(entry, kResupplySpawnMessage, FileBaseNameHash(model));
  }
  ResupplyAreas().push_back(this);
}

// Leaves the registry so that ForgetPlayerEverywhere cannot reach a destroyed area.
CResupplyArea::~CResupplyArea() {
  std::vector<CResupplyArea*>& areas = ResupplyAreas();
  areas.erase(std::remove(areas.begin(), areas.end(), this), areas.end());
  players_.ReleaseAll();
}

CGameObject* CResupplyArea::RecordPlayer(int32_t i) const {
  // The cast only lets a const method walk the list; nothing is changed. An index that is negative
  // or past the end gives null.
  ResupplyList& list = const_cast<ResupplyList&>(players_);
  for (ResupplyList::Node* n = list.First(); n != nullptr; n = list.Next(n), --i) {
    if (i == 0) return n->value.player.get();
  }
  return nullptr;
}

// A filter of 0 admits players of any team.
bool CResupplyArea::Admits(const CGameObject* player) const {
  const PlayerInterface* p = player != nullptr ? player->AsPlayerInterface() : nullptr;
  if (p == nullptr) return false;
  return teamFilter_ == 0 || static_cast<uint32_t>(p->GetTeam()) == teamFilter_;
}

void CResupplyArea::OnEntered(const CMessage& message) {
  if (CGameObject* player = ResupplyPlayerOf(message)) AddPlayer(player);
}

void CResupplyArea::OnLeft(const CMessage& message) {
  if (CGameObject* player = ResupplyPlayerOf(message)) RemovePlayer(player);
}

void CResupplyArea::AddPlayer(CGameObject* player) {
  if (!Admits(player)) return;
  // The list has a fixed capacity, so Acquire can fail. The player is then not served, and
  // toldFull_ keeps the message from being printed at each further entry.
  ResupplyList::Node* node = players_.Acquire();
  if (node == nullptr) {
    if (!toldFull_) {
      toldFull_ = true;
      PRINT_print(kPrintChannelGeneral,
                  "CResupplyArea '%s' - more than %d players inside; the others are not served\n",
                  GetName() != nullptr ? GetName() : "", kResupplyListCapacity);
    }
    return;
  }
  node->value.player = player;
  PlayerInterface* p = player->AsPlayerInterface();
  // The sound plays only if the area has something to offer: health, reserve for the first two
  // slots, or any missing round in the third.
  const bool hurt = p->GetHealth() < p->GetMaxHealth();
  const bool needs = hurt || ResupplyLacksReserve(p->GetSlotWeapon1()) ||
                     ResupplyLacksReserve(p->GetSlotWeapon2()) ||
                     ResupplyNotFull(p->GetSlotWeapon3());
  if (needs) CurrentGameModeServices().PlaySoundEvent(kResupplyEntrySound);
}

void CResupplyArea::RemovePlayer(CGameObject* player) {
  if (!Admits(player)) return;
  // Releases the first matching node and stops, unlike DropForgotten, which removes every match.
  for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
    if (n->value.player.get() == player) {
      n->value.player = nullptr;
      players_.Release(n);
      return;
    }
  }
}

void CResupplyArea::DropForgotten(const CGameObject* player) {
  for (ResupplyList::Node* n = players_.First(); n != nullptr;) {
    // The successor is read first, because releasing the node takes it out of the list being
    // walked.
    ResupplyList::Node* next = players_.Next(n);
    if (n->value.player.get() == player) {
      n->value.player = nullptr;
      players_.Release(n);
    }
    n = next;
  }
}

void CResupplyArea::ForgetPlayerEverywhere(const CGameObject* player) {
  if (player == nullptr) return;
  for (CResupplyArea* area : ResupplyAreas()) area->DropForgotten(player);
}

void CResupplyArea::Update(float ticks) {
  ammoClock_ += ticks;
  grenadeClock_ += ticks;
  // The dead, and players that are gone, leave the list.
  for (ResupplyList::Node* n = players_.First(); n != nullptr;) {
    // From here on each node left in the list holds a living player, so the loops below use the
    // interface without a null check.
    ResupplyList::Node* next = players_.Next(n);
    const PlayerInterface* p = ResupplyInterface(n->value.player.get());
    if (p == nullptr || !(p->GetHealth() > 0.0f)) {
      n->value.player = nullptr;
      players_.Release(n);
    }
    n = next;
  }
  bool anyHurt = false;
  for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
    n->value.healed = 0;
    n->value.refilled = 0;
    const PlayerInterface* p = ResupplyInterface(n->value.player.get());
    // One hurt player is enough to start a round of healing, and everyone in the list then
    // receives it and counts as served.
    if (p->GetHealth() > 0.0f && p->GetHealth() < p->GetMaxHealth()) anyHurt = true;
  }
  if (anyHurt) {
    for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
      PlayerInterface* p = ResupplyInterface(n->value.player.get());
      if (p->GetHealth() == 0.0f) continue;
      p->AddHealth(healAmount_);
      n->value.healed = 1;
    }
  }
  const int32_t ammo = ResupplyAmount(ammoRate_, ammoClock_);
  if (ammo != 0) {
    for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
      PlayerInterface* p = ResupplyInterface(n->value.player.get());
      // The second slot is considered only when the first has a full reserve or no weapon, so each
      // refill goes to one weapon.
      CWeapon* weapon = ResupplyLacksReserve(p->GetSlotWeapon1()) ? p->GetSlotWeapon1()
                                                                  : p->GetSlotWeapon2();
      if (!ResupplyLacksReserve(weapon)) continue;
      // A gap smaller than a clip is filled exactly: with a capacity of 90, a reserve of 80 and
      // clips of 30, the player gets 10 rounds.
      const int32_t missing = weapon->GetReserveCapacity() - weapon->Reserve();
      ResupplyGive(p, weapon,
                   missing < weapon->Working().clipSize ? static_cast<int16_t>(missing)
                                                        : ResupplyClips(ammo, weapon));
      n->value.refilled = 1;
    }
    // The clock restarts even if nobody needed ammunition, so unused refills do not pile up for
    // the next arrival.
    ammoClock_ = 0.0f;
  }
  const int32_t grenades = ResupplyAmount(grenadeRate_, grenadeClock_);
  if (grenades > 0) {
    for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
      PlayerInterface* p = ResupplyInterface(n->value.player.get());
      CWeapon* weapon = p->GetSlotWeapon3();
      // The third slot is judged on clip and reserve together, matching the test that decides the
      // entry sound.
      if (!ResupplyNotFull(weapon)) continue;
      ResupplyGive(p, weapon, ResupplyClips(grenades, weapon));
      n->value.refilled = 1;
    }
    grenadeClock_ = 0.0f;
  }
  // Fairness: who was served goes behind the others, in list order.
  std::vector<ResupplyList::Node*> served;
  // Nodes are gathered before being moved, since moving them to the end during the walk would make
  // the loop meet them again. With A, B, C, D in the list and A and C served, the order becomes B,
  // D, A, C.
  for (ResupplyList::Node* n = players_.First(); n != nullptr; n = players_.Next(n)) {
    if (n->value.healed != 0 || n->value.refilled != 0) served.push_back(n);
  }
  for (ResupplyList::Node* n : served) players_.MoveAfter(n, players_.Last());
}
