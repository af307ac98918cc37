/*
 * Runs a volume that holds one weapon type, as a root object whose Active and Inactive states
 * share its data. The factory builds it, picks the first state and only then reads the weapon type
 * and shows the pickup. Volume events and the stop and trigger messages reach the current state's
 * handlers, which find the root through StationOf, send the level's lists and switch the state.
 * Each use replaces the held type, so later weapon tests and pickups work with what the last use
 * left. After a kill message the trigger message no longer reopens the station.
 */
#include "logic/weapon_station.h"

#include <new>

#include "engine/localized_text.h"
#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "object/entity/csa_list.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "player/player.h"
#include "player/player_interface.h"

namespace {

using StationActive = PlayerWeaponTrigger::ActiveState;
using StationInactive = PlayerWeaponTrigger::InactiveState;

const NodeStateHandler<PlayerWeaponTrigger> kStationHandlers[] = {
    {kKillMessage, &PlayerWeaponTrigger::OnKill},
    {0, nullptr},
};
// Use and stop are handled only while Active; the trigger message appears only in the Inactive
// table, as it serves to reopen the station.
const NodeStateHandler<StationActive> kStationActiveHandlers[] = {
    {kPlayerEnterEvent, &StationActive::OnPlayerEnter},
    {kPlayerLeaveEvent, &StationActive::OnPlayerLeave},
    {kStationRespawnEvent, &StationActive::OnRespawn},
    {kStationEvent49, &StationActive::OnEvent49},
    {kCSAUseEvent, &StationActive::OnUse},
    {kStopMessage, &StationActive::OnStop},
    {0, nullptr},
};
// Enter and leave stay listed here so that playerInside_ remains right while the station is
// closed; OnTrigger reads it on reopening.
const NodeStateHandler<StationInactive> kStationInactiveHandlers[] = {
    {kPlayerEnterEvent, &StationInactive::OnPlayerEnter},
    {kPlayerLeaveEvent, &StationInactive::OnPlayerLeave},
    {kStationRespawnEvent, &StationInactive::OnRespawn},
    {kTriggerMessage, &StationInactive::OnTrigger},
    {0, nullptr},
};

// The level's own player behind the scene's first entry; none for an avatar.
CPlayer* StationFirstPlayer() {
  // The event's own player is not consulted: whoever caused the event, the offer, the weapon test
  // and the swap concern scene entry 0. An empty scene or an entry without a player interface
  // gives null too, so callers test the result.
  GameModeServices& scene = CurrentGameModeServices();
  if (scene.ScenePlayerCount() <= 0) return nullptr;
  CGameObject* first = scene.ScenePlayer(0);
  PlayerInterface* player = first != nullptr ? first->AsPlayerInterface() : nullptr;
  return player != nullptr ? player->GetLocalPlayer() : nullptr;
}

// Null when the state has no parent or one of another type; each state handler that uses the
// station tests for this first.
PlayerWeaponTrigger* StationOf(const NodeState& state) {
  return dynamic_cast<PlayerWeaponTrigger*>(state.Parent());
}

// A message's sender record and its second word, as an object message carries them.
uintptr_t StationSender(const CMessage& message) {
  // A message that is not an object message gives 0, so the level's list still goes out, with a
  // zero word.
  const CObjectMessage* objectMessage = message.GetObjectMessage();
  return objectMessage != nullptr ? reinterpret_cast<uintptr_t>(objectMessage->m_sender) : 0;
}
uintptr_t StationP2(const CMessage& message) {
  const CObjectMessage* objectMessage = message.GetObjectMessage();
  return objectMessage != nullptr ? objectMessage->m_param2 : 0;
}

}  // namespace

PlayerWeaponTrigger::PlayerWeaponTrigger(FlexPropHandle instance, ScriptObject* object)
    : NodeStateRoot(instance, object) {}

PlayerWeaponTrigger::~PlayerWeaponTrigger() = default;

void PlayerWeaponTrigger::RegisterStates() {
  // The states are members of the station and live as long as it does; StationOf depends on the
  // parent link set here.
  active_.AttachToParent(this);
  inactive_.AttachToParent(this);
}

void PlayerWeaponTrigger::RegisterHandlers() { NodeState_AddHandlers(*this, kStationHandlers); }

void StationActive::RegisterHandlers() { NodeState_AddHandlers(*this, kStationActiveHandlers); }
void StationInactive::RegisterHandlers() {
  NodeState_AddHandlers(*this, kStationInactiveHandlers);
}

bool PlayerWeaponTrigger::Flag(uint32_t hash) const {
  return FlexProp_GetBool(Node_Properties(GetScriptObject()), hash);
}

bool PlayerWeaponTrigger::ListEmpty(uint32_t hash) const {
  // Decides whether a one-shot station has used its shot: sending an empty list does not count.
  return Node_ListIsEmpty(Node_GetList(GetScriptObject(), hash));
}

void PlayerWeaponTrigger::Send(uint32_t listHash, uintptr_t p1, uintptr_t p2) {
  ScriptObject* self = GetScriptObject();
  Message_SendListToGroup(self, Node_GetList(self, listHash), Node_GetList(self, kNodePropGroup),
                          p1, p2);
}

void PlayerWeaponTrigger::Note(bool inside, const CMessage& event) {
  // This is a flag, not a count: after two enter events a single leave event already clears it.
  playerInside_ = inside;
  lastEventData_ = Node_EventData(event);
}

bool PlayerWeaponTrigger::PlayerHasWeapon() const {
  CPlayer* player = StationFirstPlayer();
  // Without a player the answer is no, so OnRespawn then shows the pickup and stays Active.
  return player != nullptr && CurrentLevelNodeServices().HasStationWeapon(*player, weaponType_);
}

void PlayerWeaponTrigger::Offer() {
  CPlayer* player = StationFirstPlayer();
  if (player == nullptr) return;
  // The zeroed buffer supplies the terminator. The loop copies at most kCSAEntryTextLength - 1
  // characters, so a longer text is cut and a missing one leaves the label empty.
  char16_t text[kCSAEntryTextLength] = {};
  if (const char16_t* localised = GetLocalizedString(kStationTextId)) {
    int32_t i = 0;
    for (; localised[i] != u'\0' && i + 1 < kCSAEntryTextLength; ++i) text[i] = localised[i];
  }
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetPosition(&position);
  }
  // The script object's address identifies the offer. Withdraw passes the same address, so the two
  // must change together.
  const CSAEntry entry(reinterpret_cast<uintptr_t>(GetScriptObject()), kStationActionPriority,
                       text, kStationActionHash, 1, 0, 0, position,
                       RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f, GetScriptObject());
  CurrentLevelNodeServices().OfferAction(*player, entry);
}

void PlayerWeaponTrigger::Withdraw() {
  if (CPlayer* player = StationFirstPlayer()) {
    CurrentLevelNodeServices().WithdrawAction(*player,
                                              reinterpret_cast<uintptr_t>(GetScriptObject()));
  }
}

void PlayerWeaponTrigger::SpawnPickup() {
  // A station that holds nothing shows nothing.
  if (weaponType_ == 0) return;
  RQ::Matrix4 transform;
  // Identity is the fallback for an object without an instance.
  transform.Identity();
  if (const ScriptObject* object = GetScriptObject()) {
    if (object->m_pInstance != nullptr) object->m_pInstance->GetTransform(&transform);
  }
  CurrentLevelNodeServices().SpawnStationPickup(weaponType_, transform, GetScriptObject());
}

void PlayerWeaponTrigger::SetWeaponTypeFromLevel() {
  const ScriptObject* object = GetScriptObject();
  weaponType_ = object != nullptr && object->m_pInstance != nullptr
                    ? object->m_pInstance->GetIdProperty(kStationPropWeaponType)
                    : 0;
  SpawnPickup();
}

void PlayerWeaponTrigger::OnKill(const CMessage&) {
  // The flag is never set back to true here, and OnTrigger tests it before reopening.
  reactivatable_ = false;
  ChangeState(NodeState_InactiveId());
}

void StationActive::OnPlayerEnter(const CMessage& event) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr) return;
  // The enter list goes out even when the player already carries the weapon; only the offer
  // depends on that test.
  station->Send(kStationPropEnterList, Node_EventData(event), Node_EventObjectWord(event));
  station->Note(true, event);
  if (station->PlayerHasWeapon()) {
    station->ChangeState(NodeState_InactiveId());
    return;
  }
  station->Offer();
  // With one-shot set and two ids in the list, the first entry closes the station; with an empty
  // list it stays Active and offers again at the next entry.
  if (station->Flag(kNodePropOneShot) && !station->ListEmpty(kStationPropEnterList)) {
    station->ChangeState(NodeState_InactiveId());
  }
}

void StationActive::OnPlayerLeave(const CMessage& event) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr) return;
  station->Send(kStationPropLeaveList, Node_EventData(event), Node_EventObjectWord(event));
  station->Note(false, event);
  station->Withdraw();
  if (station->Flag(kNodePropOneShot) && !station->ListEmpty(kStationPropLeaveList)) {
    station->ChangeState(NodeState_InactiveId());
  }
}

void StationActive::OnRespawn(const CMessage&) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr) return;
  // Same test as on entry: a player who already carries the held type closes the station, and no
  // pickup is made.
  if (station->PlayerHasWeapon()) {
    station->ChangeState(NodeState_InactiveId());
  } else {
    station->SpawnPickup();
  }
}

void StationActive::OnEvent49(const CMessage& event) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr) return;
  station->Send(kStationPropEventList, Node_EventData(event), Node_EventObjectWord(event));
  if (station->Flag(kNodePropOneShot) && !station->ListEmpty(kStationPropEventList)) {
    station->ChangeState(NodeState_InactiveId());
  }
}

void StationActive::OnUse(const CMessage& event) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr) return;
  CPlayer* player = StationFirstPlayer();
  // Type 0 names no weapon: nothing is made or given.
  if (player != nullptr && station->weaponType_ != 0) {
    // The held type must be given before it is overwritten below. If the station holds A and the
    // event data is B, the player gets A and the station keeps B. No pickup is made here; a later
    // respawn event shows the new type.
    CurrentLevelNodeServices().GiveStationWeapon(*player, station->weaponType_);
  }
  // The station now holds what the player gave up.
  station->weaponType_ = static_cast<uint32_t>(Node_EventData(event));
}

void StationActive::OnStop(const CMessage& message) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr || !station->Flag(kStationPropControllable)) return;
  // The leave list is sent only when the player is outside and the send-on-stop flag is set;
  // otherwise the station closes without a message.
  if (station->playerInside_ || !station->Flag(kStationPropSendOnStop)) {
    station->ChangeState(NodeState_InactiveId());
    return;
  }
  station->Send(kStationPropLeaveList, StationSender(message), StationP2(message));
  if (!station->ListEmpty(kStationPropLeaveList) && station->Flag(kNodePropOneShot)) return;
  station->ChangeState(NodeState_InactiveId());
}

void StationInactive::OnPlayerEnter(const CMessage& event) {
  if (PlayerWeaponTrigger* station = StationOf(*this)) station->Note(true, event);
}

void StationInactive::OnPlayerLeave(const CMessage& event) {
  if (PlayerWeaponTrigger* station = StationOf(*this)) station->Note(false, event);
}

void StationInactive::OnTrigger(const CMessage& message) {
  PlayerWeaponTrigger* station = StationOf(*this);
  if (station == nullptr || !station->Flag(kStationPropControllable) ||
      !station->reactivatable_) {
    return;
  }
  // The player entered while the station was closed, when the enter list was not sent, so it can
  // go out now with the message's own words. For a one-shot station a non-empty list uses the
  // shot, and the station stays Inactive.
  if (station->playerInside_ && station->Flag(kStationPropSendOnActivate)) {
    station->Send(kStationPropEnterList, StationSender(message), StationP2(message));
    if (!station->ListEmpty(kStationPropEnterList) && station->Flag(kNodePropOneShot)) return;
  }
  station->ChangeState(NodeState_ActiveId());
}

bool PlayerWeaponTrigger_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    auto* station = new (std::nothrow) PlayerWeaponTrigger(Node_Properties(object), object);
    if (station != nullptr) {
      station->StartAsRoot(station);
      const FlexPropHandle properties = Node_Properties(object);
      // Only a controllable station may start Inactive, because OnTrigger ignores the others and
      // could not open them. Not controllable and not starting enabled therefore still gives
      // Active.
      const bool held = FlexProp_GetBool(properties, kStationPropControllable) &&
                        !FlexProp_GetBool(properties, kNodePropStartsEnabled);
      station->ChangeState(held ? NodeState_InactiveId() : NodeState_ActiveId());
      // Runs for both starting states, so a station that starts Inactive shows its pickup too.
      station->SetWeaponTypeFromLevel();
    }
    holder->Append(station);
  } else if (operation == kFactoryRelease) {
    delete dynamic_cast<PlayerWeaponTrigger*>(holder->Get(0));
  }
  return true;
}
