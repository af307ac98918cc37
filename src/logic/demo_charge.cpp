/*
 * Runs a demolition charge as a nested state machine. Once enabled it offers the local player a
 * plant action while he is in its volume; using it leads an armed charge through Charging to
 * Charged, where a fuse sets it off, and an unarmed one straight to Sleeping, where it waits for a
 * trigger message. The rows pick the next state, and the free functions hand each event to the
 * DemoCharge methods that do the work. Offer and Withdraw keep the action in step with the state,
 * while planter_ holds the player whose planting flag must be cleared again. Initialise has to run
 * before the charge is enabled, since it reads the fuse and spawns the models.
 */
#include "logic/demo_charge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/localized_text.h"
#include "engine/math/matrix4.h"
#include "engine/name_hash.h"
#include "logic/game_mode_services.h"
#include "logic/level_node_services.h"
#include "object/data/world_entry.h"
#include "object/entity/csa_list.h"
#include "object/entity/gag_registry.h"
#include "object/entity/object_message.h"
#include "object/props/mesh_actor.h"
#include "object/props/static_object.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "weapons/explosion.h"

namespace {

using Rows = StateTransition;

constexpr int32_t kChargeModelKind = 5;
// A fuse that burns for no time would go off inside the entry that lights it.
constexpr float kChargeShortestFuseTicks = 1.0f;

DemoCharge* Charge(void* owner) { return DemoCharge::FromOwner(owner); }

bool ChargeArmed(void* owner, const CMessage&, const StateTransition&) {
  return Charge(owner)->Armed();
}
void ChargeInitialise(void* owner, const CMessage&, const StateTransition&) {
  Charge(owner)->Initialise();
}
void ChargeAbandon(void* owner, const CMessage& event, const StateTransition&) {
  Charge(owner)->Abandon(event);
}
void ChargeInterrupt(void* owner, const CMessage& event, const StateTransition&) {
  Charge(owner)->Interrupt(event);
}
void ChargeProgress(void* owner, const CMessage&, const StateTransition&) {
  Charge(owner)->CountProgress();
}
void ChargeDetonate(void* owner, const CMessage&, const StateTransition&) {
  Charge(owner)->Detonate();
}

void ChargeEnterEnabled(void* owner, const CMessage&, const StateTransition&) {
  Charge(owner)->ShowReady();
}
// Clean-up shared by the states under Enabled: when the charge is disabled or killed, no action,
// visible model or planting flag stays behind.
void ChargeExitEnabled(void* owner, const CMessage&, const StateTransition&) {
  DemoCharge* charge = Charge(owner);
  charge->Withdraw();
  charge->HideModels();
  charge->ReleasePlanter();
}
void ChargeEnterReady(void* owner, const CMessage&, const StateTransition&) {
  Charge(owner)->Offer();
}
void ChargeEnterCharging(void* owner, const CMessage& event, const StateTransition&) {
  Charge(owner)->TakePlanter(event);
}
// The planter gets his weapon back first, then the fuse is lit. The action is withdrawn so that a
// charge already burning cannot be planted again.
void ChargeEnterCharged(void* owner, const CMessage&, const StateTransition&) {
  DemoCharge* charge = Charge(owner);
  charge->ReleasePlanter();
  charge->Arm();
  charge->Withdraw();
  charge->SendPlanted();
  charge->ShowPlanted();
}
// Reached from Ready by the use event itself, without passing through Charging, so planter_ was
// not set for this use; the player is taken from the event instead.
void ChargeEnterSleeping(void* owner, const CMessage& event, const StateTransition&) {
  DemoCharge* charge = Charge(owner);
  charge->ReleaseEventPlayer(event);
  charge->Withdraw();
  charge->SendPlanted();
  charge->ShowPlanted();
}

// Parent of Disabled and, through Enabled, of the working states, so a kill is heard in each of
// them.
const Rows kChargeListeningRows[] = {
    {kKillMessage, nullptr, &DemoCharge::kDeafState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kChargeDisabledRows[] = {
    {kInitialiseEvent, nullptr, &DemoCharge::kDisabledState, ChargeInitialise, 0},
    {kEnableMessage, nullptr, &DemoCharge::kEnabledState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kChargeEnabledRows[] = {
    {kPlayerEnterEvent, nullptr, &DemoCharge::kReadyState, nullptr, 0},
    {kDisableMessage, nullptr, &DemoCharge::kDisabledState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The order of the two use rows matters: the guarded one must come first, or an armed charge would
// go to Sleeping too and its fuse would never be lit.
const Rows kChargeReadyRows[] = {
    {kCSAUseEvent, ChargeArmed, &DemoCharge::kChargingState, nullptr, 0},
    {kCSAUseEvent, nullptr, &DemoCharge::kSleepingState, nullptr, 0},
    {kPlayerLeaveEvent, nullptr, &DemoCharge::kEnabledState, ChargeAbandon, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The three abort events keep the charge in Ready, as the player is still in the volume; leaving
// the volume goes back to Enabled. The timer event here means that the plant is complete, whereas
// in Charged the same event means that the fuse has run out.
const Rows kChargeChargingRows[] = {
    {kCSAProgressEvent, nullptr, &DemoCharge::kChargingState, ChargeProgress, 0},
    {kCSAAbortEvent1, nullptr, &DemoCharge::kReadyState, ChargeInterrupt, 0},
    {kCSAAbortEvent2, nullptr, &DemoCharge::kReadyState, ChargeInterrupt, 0},
    {kCSAAbortEvent3, nullptr, &DemoCharge::kReadyState, ChargeInterrupt, 0},
    {kPlayerLeaveEvent, nullptr, &DemoCharge::kEnabledState, ChargeAbandon, 0},
    {kTimerEvent, nullptr, &DemoCharge::kChargedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// The enter row looks idle but covers the one in Enabled, which would send a burning charge back
// to Ready when a player walks in.
const Rows kChargeChargedRows[] = {
    {kTimerEvent, nullptr, &DemoCharge::kDeafState, ChargeDetonate, 0},
    {kPlayerEnterEvent, nullptr, &DemoCharge::kChargedState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// As in Charged, the enter row keeps a planted charge from being offered again.
const Rows kChargeSleepingRows[] = {
    {kTriggerMessage, nullptr, &DemoCharge::kDeafState, ChargeDetonate, 0},
    {kPlayerEnterEvent, nullptr, &DemoCharge::kSleepingState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Narrow level text into the action's wide text (the levels write plain ASCII).
void WidenText(const char* text, char16_t* out, std::size_t capacity) {
  // Room is kept for the terminator: a capacity of 4 turns "abcdef" into "abc". The capacity must
  // be at least 1 and the text not null.
  std::size_t i = 0;
  for (; text[i] != '\0' && i + 1 < capacity; ++i) {
    // The step through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
    // 0x00E9 and not 0xFFE9.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  out[i] = u'\0';
}

// Gives null when the level names no model or the spawn fails, so users of the result must allow
// for null. The model starts hidden until ShowReady or ShowPlanted picks it.
CStaticObject* SpawnChargeModel(FlexPropHandle properties, uint32_t nameHash,
                                const RQ::Matrix4& transform) {
  const char* name = FlexProp_GetString(properties, nameHash);
  if (name == nullptr || name[0] == '\0') return nullptr;
  CStaticObject* model = SpawnStaticObjectEx(static_cast<int32_t>(FileBaseNameHash(name)),
                                             kChargeModelKind, -1, 0, 0, -1);
  if (model == nullptr) return nullptr;
  model->SetWorldMatrix(transform);
  model->SetVisible(false);
  return model;
}

void SetModelVisible(CStaticObject* model, bool visible) {
  if (model != nullptr) model->SetVisible(visible);
}

}  // namespace

// The end state: it has no rows and no parent, so a charge that went off or was killed reacts to
// nothing more.
const StateDef DemoCharge::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef DemoCharge::kListeningState = {"Listening", nullptr, kChargeListeningRows,
                                              nullptr, nullptr, 0};
const StateDef DemoCharge::kDisabledState = {"Disabled", &kListeningState, kChargeDisabledRows,
                                             nullptr, nullptr, 0};
const StateDef DemoCharge::kEnabledState = {"Enabled", &kListeningState, kChargeEnabledRows,
                                            ChargeEnterEnabled, ChargeExitEnabled, 0};
const StateDef DemoCharge::kReadyState = {"Ready", &kEnabledState, kChargeReadyRows,
                                          ChargeEnterReady, nullptr, 0};
const StateDef DemoCharge::kChargingState = {"Charging", &kEnabledState, kChargeChargingRows,
                                             ChargeEnterCharging, nullptr, 0};
const StateDef DemoCharge::kChargedState = {"Charged", &kEnabledState, kChargeChargedRows,
                                            ChargeEnterCharged, nullptr, 0};
const StateDef DemoCharge::kSleepingState = {"Sleeping", &kEnabledState, kChargeSleepingRows,
                                             ChargeEnterSleeping, nullptr, 0};

// Gives the player a volume event is about, or null for other events and for objects that are no
// player. The test relies on the ids from kCharacterEnterEvent to kPlayerLeaveEvent being
// consecutive.
PlayerInterface* Node_EventPlayer(const CMessage& message) {
  const uint32_t id = message.GetTypeId();
  // Only the volume events carry an object record; the context-action events' words are
  // plain values.
  const bool volumeEvent = (id >= kCharacterEnterEvent && id <= kPlayerLeaveEvent) ||
                           id == kObjectEnterEvent || id == kObjectLeaveEvent;
  if (!volumeEvent) return nullptr;
  CPlayerBase* base = Handle_GetPlayerBase(Node_EventObject(message));
  return base != nullptr ? dynamic_cast<PlayerInterface*>(base) : nullptr;
}

// Starts in Disabled even if the level wants it enabled; the initialise event comes first and
// Initialise then posts the enable message.
DemoCharge::DemoCharge(ScriptObject* object) { Attach(object, &kDisabledState); }

DemoCharge::~DemoCharge() {
  fuseTimer_.Stop();
  // The wreck goes back to its pool if it came from one; when the pool refuses it, it is destroyed
  // directly.
  if (wreck_ != nullptr && !ReleasePooledObject(wreck_)) wreck_->Destroy(0);
  wreck_ = nullptr;
}

// Derived from the node's name, so Offer and Withdraw agree on the id without storing it. Nodes
// with the same name get the same id.
uintptr_t DemoCharge::ActionId() const {
  const char* name = GetName();
  return Crc32String(name != nullptr ? name : "");
}

RQ::Vector3 DemoCharge::Position() const {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  if (const WorldEntry* entry = GetWorldEntry()) entry->GetPosition(&position);
  return position;
}

// Looks at the first scene player alone, and gives null when the scene is empty or that entry is
// no local player. Callers then skip their work.
CPlayer* DemoCharge::LocalPlayer() const {
  GameModeServices& scene = CurrentGameModeServices();
  if (scene.ScenePlayerCount() <= 0) return nullptr;
  CGameObject* first = scene.ScenePlayer(0);
  PlayerInterface* player = first != nullptr ? first->AsPlayerInterface() : nullptr;
  return player != nullptr ? player->GetLocalPlayer() : nullptr;
}

void DemoCharge::Initialise() {
  const FlexPropHandle properties = GetProperties();
  if (FlexProp_GetBool(properties, kChargePropArmed)) {
    // The fuse time is read for an armed charge only; an unarmed one waits for a trigger and has
    // no use for it.
    armed_ = 1;
    fuseSeconds_ = static_cast<float>(FlexProp_GetInt(properties, kChargePropFuseSeconds));
  }
  alias_ = FlexProp_GetInt(properties, kChargePropAlias);
  RQ::Matrix4 transform;
  transform.Identity();
  if (const WorldEntry* entry = GetWorldEntry()) entry->GetTransform(&transform);
  readyModel_ = SpawnChargeModel(properties, kChargePropReadyModel, transform);
  plantedModel_ = SpawnChargeModel(properties, kChargePropPlantedModel, transform);
  if (plantedModel_ != nullptr) CurrentGameModeServices().QueueIntoScene(plantedModel_);
  const char* wreckName = FlexProp_GetString(properties, kChargePropWreck);
  const uint32_t wreckHash =
      wreckName != nullptr && wreckName[0] != '\0' ? FileBaseNameHash(wreckName) : 0;
  // The wreck is optional: a missing name gives hash 0, and a name that the gag registry does not
  // know creates nothing. Detonate copes with null.
  if (wreckHash != 0 && ScriptedGag_Exists(wreckHash)) {
    wreck_ = MeshActorType_Create(wreckHash, 0, 0);
  }
  if (FlexProp_GetBool(properties, kNodePropStartsEnabled)) {
    // Enabling goes by message through the same row as an enable from the level, so ShowReady runs
    // after the models have been spawned.
    Node_PostCode(GetReceiver(), kEnableMessage);
  }
}

void DemoCharge::Offer() {
  CPlayer* player = LocalPlayer();
  if (player == nullptr) return;
  const FlexPropHandle properties = GetProperties();
  char16_t text[kCSAEntryTextLength] = {};
  const char* own = FlexProp_GetString(properties, kChargePropActionText);
  // The level's own text is used when the alias asks for it and the text is not empty. Otherwise a
  // non-zero alias is looked up as localised text, and if that fails too the action is offered
  // with an empty label.
  if (static_cast<uint32_t>(alias_) == kChargeOwnTextAlias && own != nullptr && own[0] != '\0') {
    WidenText(own, text, kCSAEntryTextLength);
  } else if (alias_ != 0) {
    if (const char16_t* localised = GetLocalizedString(static_cast<uint32_t>(alias_))) {
      std::size_t i = 0;
      for (; localised[i] != u'\0' && i + 1 < kCSAEntryTextLength; ++i) text[i] = localised[i];
      text[i] = u'\0';
    }
  }
  const CSAEntry entry(ActionId(), kChargeActionPriority, text, kChargeActionHash, 1,
                       kChargeActionFlagB, kChargeActionKind, Position(),
                       RQ::Vector3(0.0f, 1.0f, 0.0f), 0.0f, GetScriptObject());
  CurrentLevelNodeServices().OfferAction(*player, entry);
}

void DemoCharge::Withdraw() {
  if (CPlayer* player = LocalPlayer()) CurrentLevelNodeServices().WithdrawAction(*player, ActionId());
}

// Undoes TakePlanter: clears the planting flag and tells the player's object to restore the
// weapon. planter_ is cleared even when the given player is null, so a second ReleasePlanter finds
// nobody and does nothing.
void DemoCharge::Release(PlayerInterface* player) {
  if (player != nullptr) {
    player->ClearFlags(kPlayerPlantingFlag);
    if (CGameObject* object = player->GetPlayerObject()) {
      object->SendScriptMessage(kWeaponRestoreMessage, 0);
    }
  }
  planter_ = nullptr;
}

void DemoCharge::ReleasePlanter() { Release(planter_); }

PlayerInterface* DemoCharge::EventPlayer(const CMessage& event) const {
  const uint32_t id = event.GetTypeId();
  if (id == kPlayerEnterEvent || id == kPlayerLeaveEvent) return Node_EventPlayer(event);
  // A use names no object: the action was offered to the local player alone.
  if (id == kCSAUseEvent) return LocalPlayer();
  // A broken-off plant is the planter's; leaving it set would keep his weapon planting.
  return planter_;
}

void DemoCharge::ReleaseEventPlayer(const CMessage& event) { Release(EventPlayer(event)); }

void DemoCharge::TakePlanter(const CMessage& event) {
  // On a use this is the local player. For an event that names nobody EventPlayer hands back
  // planter_, so the current planter is kept.
  planter_ = EventPlayer(event);
  if (planter_ != nullptr) planter_->SetFlags(kPlayerPlantingFlag);
}

// For a player who leaves the volume, in Ready or in mid-plant: the action is withdrawn because he
// can no longer reach the charge.
void DemoCharge::Abandon(const CMessage& event) {
  if (sound_ > 0) CurrentLevelNodeServices().StopSound(sound_);
  // Cleared so that a later break-off does not stop the same handle twice.
  sound_ = 0;
  Withdraw();
  ReleaseEventPlayer(event);
}

// For a plant broken off inside the volume: unlike Abandon it ends by offering the action again,
// so the player can start over.
void DemoCharge::Interrupt(const CMessage& event) {
  if (sound_ > 0) CurrentLevelNodeServices().StopSound(sound_);
  sound_ = 0;
  ReleaseEventPlayer(event);
  Offer();
}

void DemoCharge::Arm() {
  if (armed_ == 0) return;
  const FlexPropHandle properties = GetProperties();
  const int32_t size = static_cast<int32_t>(FlexProp_GetUInt(properties, kChargePropSize));
  // The danger is posted with the radius for the same size property that Detonate uses for the
  // blast, and with the fuse as its time, so the warning matches the explosion to come.
  CurrentLevelNodeServices().PostDanger(Position(), CExplosion::ExplosionRadiusForSize(size),
                                        Crc32String("DemoCharge"), fuseSeconds_, plantedModel_);
  // A fuse of 0 seconds, or a negative one, is raised to 1 tick, so that the timer event arrives
  // after Charged has been entered.
  const float ticks = std::max(Node_SecondsToTicks(fuseSeconds_), kChargeShortestFuseTicks);
  // The event goes to the node's own receiver, where the timer row of Charged runs Detonate.
  fuseTimer_.StartTimer(ticks, kTimerEvent, &GetReceiver());
  if (!FlexProp_GetBool(properties, kChargePropShowOnHud)) return;
  GameModeServices& scene = CurrentGameModeServices();
  CGameObject* first = scene.ScenePlayerCount() > 0 ? scene.ScenePlayer(0) : nullptr;
  if (PlayerInterface* player = first != nullptr ? first->AsPlayerInterface() : nullptr) {
    player->SetHudTimer(fuseSeconds_);
  }
}

void DemoCharge::SendPlanted() {
  Node_SendListToTargets(GetScriptObject(), kChargePropPlantedMessages, kChargePropPlantedTargets);
}

void DemoCharge::ShowReady() {
  SetModelVisible(readyModel_, true);
  SetModelVisible(plantedModel_, false);
}

void DemoCharge::ShowPlanted() {
  SetModelVisible(readyModel_, false);
  SetModelVisible(plantedModel_, true);
}

void DemoCharge::HideModels() {
  SetModelVisible(readyModel_, false);
  SetModelVisible(plantedModel_, false);
}

// Runs on the way to Deaf, from the fuse in Charged or a trigger in Sleeping, so a charge goes off
// once. The level's messages are sent before the blast is made.
void DemoCharge::Detonate() {
  Node_SendListToTargets(GetScriptObject(), kChargePropDetonatedMessages,
                         kChargePropDetonatedTargets);
  HideModels();
  const int32_t size = static_cast<int32_t>(FlexProp_GetUInt(GetProperties(), kChargePropSize));
  const RQ::Vector3 position = Position();
  CExplosion explosion = CExplosion::CExplosionOfSize(size, position);
  LevelNodeServices& services = CurrentLevelNodeServices();
  services.Explode(explosion);
  services.PlaySoundAlias(Crc32String("explo_grenade"), position);
  if (wreck_ != nullptr) {
    // The wreck takes the planted model's place and rotation; without such a model it keeps the
    // transform it was created with.
    if (plantedModel_ != nullptr) wreck_->SetWorldMatrix(plantedModel_->WorldMatrix());
    wreck_->Activate();
  }
  ReleasePlanter();
}
