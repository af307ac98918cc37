/*
 * Runs a level-placed machine gun through four states, Inactive, Active, Mounted and Disabled, by
 * matching events to table rows that call the static handlers of Table. Rig events, player
 * requests and level events all come in through HandleEvent, and the handlers then shift the gun
 * between its rig, its two models and the weapon given to whoever mans it. Start has to run before
 * Activate, because it looks up the definition that the rig, models and weapons are made from.
 * rig_ is a raw pointer to something the rig handler can destroy, so it is checked against the
 * live list before release.
 */
#include "ai/mounted_gun.h"

#include <cmath>

#include "ai/ai_data_types.h"
#include "ai/ai_events.h"
#include "ai/rig_trigger.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "anim/runtime_rigs/rig_user.h"
#include "engine/name_hash.h"
#include "logic/game_mode_services.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/object_message.h"
#include "object/props/static_object.h"
#include "platform/print.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "weapons/weapon.h"

namespace {

namespace GunEv = MountedGunEvent;
namespace GunProp = MountedGunProperty;

constexpr float kGunDefaultYawLimit = 60.0f;
constexpr float kGunDefaultPitchLimit = 40.0f;
constexpr uint32_t kGunRigFlagsSet = 2;
constexpr int32_t kGunAxisTeam = 2;

// The once-only property, the message list and the target list of each use.
struct GunUseSet {
  uint32_t once;
  uint32_t messages;
  uint32_t targets;
};
// Indexed by CMountedGun::Use, so the rows must keep that enum's order: soldier mounts, soldier
// dismounts, player mounts, player dismounts.
constexpr GunUseSet kGunUseSets[CMountedGun::kUses] = {
    {0x93285144u, 0x1e82c2f4u, 0x88541376u},
    {0xf7a0cb19u, 0x0b3c6727u, 0xd9c218feu},
    {0x1a3c114au, 0xf9b3fbb3u, 0x34123e0du},
    {0x179d7de2u, 0x21b37105u, 0x3ef321b9u},
};

// Zero counts as not set, so a level cannot ask for a limit of exactly 0. With a fallback of 60, a
// stored 0 gives 60 and a stored 25 gives 25; a negative number is kept as it is.
float GunLimitOrDefault(FlexPropHandle properties, uint32_t hash, float fallback) {
  const float value = properties != nullptr ? FlexProp_GetFloat(properties, hash) : 0.0f;
  // A limit that is no finite number reads as its default too.
  return value == 0.0f || !std::isfinite(value) ? fallback : value;
}

// The result is dereferenced unchecked, so the owner must belong to a CMountedGun. That holds for
// the handlers below because the gun's constructor is what attaches their state table.
CMountedGun& GunOf(void* owner) { return *CReceiverFirstEntity::FromOwner<CMountedGun>(owner); }

// The rig's soldier events carry the soldier's AI; a bare message of that id carries none.
CSoldierAIInterface* GunSoldierAIOf(const CMessage& message) {
  const auto* rig = dynamic_cast<const RigMessage*>(&message);
  return rig != nullptr ? reinterpret_cast<CSoldierAIInterface*>(rig->Payload()) : nullptr;
}
const CRigUser* GunRigUserOf(const CMessage& message) {
  const auto* rig = dynamic_cast<const RigMessage*>(&message);
  return rig != nullptr ? rig->User() : nullptr;
}

// The handler may have destroyed its live rigs (a level's end) before the gun goes.
bool GunIsLiveRig(const CRuntimeRigHandler* handler, const CRuntimeRig* rig) {
  if (handler == nullptr || rig == nullptr) return false;
  // Only addresses are compared and nothing is read through rig, so a pointer to an already
  // destroyed rig can be passed in.
  for (const CRuntimeRig* r = handler->LiveRigs(); r != nullptr; r = r->nextLive) {
    if (r == rig) return true;
  }
  return false;
}

ObjectFactory gMountedGunFactory;
bool gMountedGunRegistered = false;
// Must stay below the two variables above: the call uses both, and variables in one source file
// are initialised in the order they are declared.
[[maybe_unused]] const bool gMountedGunRegisteredAtStart = MountedGun_RegisterClass();

}  // namespace

// Plain static functions that fit the pointer columns of the state rows, nested in the class so
// that they can reach its private members. The two bool functions are conditions that let a row
// apply; the void ones do the work of the transition.
struct CMountedGun::Table {
  using M = const CMessage&;
  using T = const StateTransition&;

  static void Start(void* owner, M, T) { GunOf(owner).Start(); }
  static void Activate(void* owner, M, T) { GunOf(owner).Activate(); }
  static void Shutdown(void* owner, M, T) { GunOf(owner).Shutdown(); }
  static void AnswerGunQuery(void* owner, M message, T) {
    // The answer travels back inside the message. It is stored as a CGameObject pointer because
    // the asker casts the number back to that type before calling FromGameObject. Inactive and
    // Disabled have no query row, so there the answer stays as the asker left it.
    uintptr_t* place = const_cast<CMessage&>(message).GetAnswerPlace();
    if (place != nullptr) *place = reinterpret_cast<uintptr_t>(GunOf(owner).GameObject());
  }
  static void PlayerNear(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    // Set before the rig test, so the player's approach is remembered even when nothing can be
    // offered yet; OnRigLeft and SoldierDismount read it later.
    gun.playerNear_ = 1;
    // Without a rig (the player holds the gun) there is nothing to offer.
    if (gun.rig_ == nullptr) return;
    CRigUser* occupant = gun.rig_->GetOccupant();
    if (occupant == nullptr || gun.IsLocalPlayersUser(occupant)) gun.OfferPlayerAction();
  }
  static void PlayerGone(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    gun.playerNear_ = 0;
    gun.WithdrawPlayerAction();
  }
  static void OnRigEntered(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    if (gun.playerNear_ == 0 || gun.rig_ == nullptr) return;
    // Somebody else now has the spot, so the offer made by PlayerNear no longer holds. When the
    // occupant is the local player's own rig user, the offer stays.
    if (!gun.IsLocalPlayersUser(gun.rig_->GetOccupant())) gun.WithdrawPlayerAction();
  }
  static void OnRigLeft(void* owner, M message, T) {
    CMountedGun& gun = GunOf(owner);
    if (gun.playerNear_ == 0 || gun.rig_ == nullptr || LocalPlayer() == nullptr) return;
    // The user who left is read from the message, not from the rig. A message without one gives
    // null, which counts as somebody other than the player, so the offer is made.
    if (!gun.IsLocalPlayersUser(GunRigUserOf(message))) gun.OfferPlayerAction();
  }
  static void SoldierMount(void* owner, M message, T) {
    CMountedGun& gun = GunOf(owner);
    if (CSoldierAIInterface* ai = GunSoldierAIOf(message)) {
      const ScriptObject* script = gun.GetInstance();
      const WorldEntry* entry = script != nullptr ? script->m_pInstance : nullptr;
      const char* name = entry != nullptr ? entry->GetName() : nullptr;
      PRINT_print(kPrintChannelGeneral, "CMountedGun - '%s' manned by a soldier of team %d\n",
                  name != nullptr ? name : "", static_cast<int>(ai->GetTeam()));
      gun.ArmSoldier(*ai);
    }
    // Hides modelA_ alone; modelB_ stays in view while a soldier mans the gun. This and the
    // messages below happen even when the event carried no AI.
    gun.HideModels(false);
    gun.SendUseMessages(kSoldierMounted);
  }
  static void SoldierDismount(void* owner, M message, T) {
    CMountedGun& gun = GunOf(owner);
    if (CSoldierAIInterface* ai = GunSoldierAIOf(message)) gun.DisarmSoldier(*ai);
    // The rig was kept throughout the soldier's use, so unlike the player's dismount nothing has
    // to be created here.
    gun.ShowModels(true);
    if (gun.playerNear_ != 0) gun.OfferPlayerAction();
    gun.SendUseMessages(kSoldierDismounted);
  }
  // The player's own refusals: the death latch, a gun already in hand, a weapon not ready;
  // no definition, no weapon to give.
  static bool CanPlayerMount(void* owner, M, T) {
    CPlayer* player = LocalPlayer();
    // PlayerMount reads definition_ without a check of its own and relies on this condition having
    // passed.
    return GunOf(owner).definition_ != nullptr && player != nullptr && player->CanUseMountedGun();
  }
  static bool CanPlayerDismount(void* owner, M, T) {
    (void)owner;
    CPlayer* player = LocalPlayer();
    const CPlayerWeapon* weapon = player != nullptr ? player->m_mountedGunWeapon : nullptr;
    return weapon != nullptr && (weapon->Flags() & PlayerWeaponFlag::kActionA) != 0;
  }
  static void PlayerMount(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    gun.HideModels(true);
    CPlayer* player = LocalPlayer();
    const bool mounted =
        player != nullptr && player->MountGun(gun.definition_->playerWeapon, gun.Transform());
    // With the rig gone no soldier can take the gun while the player holds it. This is also why
    // the near and rig handlers test rig_ for null.
    gun.ReleaseRig();
    gun.WithdrawPlayerAction();
    if (!mounted) {
      // Nobody holds it: back to Active with its rig and models.
      gun.HandleEvent(CSimpleMessage(GunEv::kPlayerDismounted));
      // Leaving here skips the messages below, so a failed mount sends nothing and does not use up
      // the once-only mark.
      return;
    }
    gun.SendUseMessages(kPlayerMounted);
  }
  // The player's requested way off: takes the weapon from the player, then rebuilds the rig that
  // PlayerMount released, so that soldiers can use the gun again.
  static void PlayerDismount(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    if (CPlayer* player = LocalPlayer()) player->DismountGun(false);
    gun.CreateRig();
    gun.OfferPlayerAction();
    gun.ShowModels(true);
    gun.SendUseMessages(kPlayerDismounted);
  }
  // Restores the gun's side only. It serves a player who is already off the gun or never got on
  // it, so the player is left alone and no use messages go out.
  static void PlayerDismounted(void* owner, M, T) {
    CMountedGun& gun = GunOf(owner);
    gun.CreateRig();
    gun.ShowModels(true);
  }
};

namespace mounted_gun_table {

using P = CMountedGun::Table;
enum Index { kInactive, kActive, kMounted, kDisabled, kCount };
// Declared ahead because rows and states point at each other. S() takes only an address, so the
// rows can use it before the array is defined.
extern const StateDef kStates[kCount];
constexpr const StateDef* S(Index i) { return &kStates[i]; }

// Each list ends with an all-zero row. Level start stays in Inactive; a gun that should begin
// active gets there through the kActivate that Start sends.
const StateTransition kInactiveRows[] = {
    {GunEv::kLevelStart, nullptr, S(kInactive), P::Start, 0},
    {GunEv::kActivate, nullptr, S(kActive), P::Activate, 0},
    {GunEv::kDisable, nullptr, S(kDisabled), P::Shutdown, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// kRigEntered only updates the player's offer and stays in Active; kRigTaken is the event that
// arms the soldier and moves to Mounted.
const StateTransition kActiveRows[] = {
    {GunEv::kDeactivate, nullptr, S(kInactive), P::Shutdown, 0},
    {GunEv::kDisable, nullptr, S(kDisabled), P::Shutdown, 0},
    {GunEv::kRigEntered, nullptr, S(kActive), P::OnRigEntered, 0},
    {GunEv::kRigTaken, nullptr, S(kMounted), P::SoldierMount, 0},
    {GunEv::kQuery, nullptr, S(kActive), P::AnswerGunQuery, 0},
    {GunEv::kPlayerNear, nullptr, S(kActive), P::PlayerNear, 0},
    {GunEv::kPlayerGone, nullptr, S(kActive), P::PlayerGone, 0},
    {GunEv::kPlayerMountRequest, P::CanPlayerMount, S(kMounted), P::PlayerMount, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// There is no row for kDeactivate or kDisable, so neither shuts the gun down while it is manned.
// Every way out leads to Active, whether a soldier or the player lets go.
const StateTransition kMountedRows[] = {
    {GunEv::kQuery, nullptr, S(kMounted), P::AnswerGunQuery, 0},
    {GunEv::kRigLeft, nullptr, S(kMounted), P::OnRigLeft, 0},
    {GunEv::kRigLetGo, nullptr, S(kActive), P::SoldierDismount, 0},
    {GunEv::kPlayerDismounted, nullptr, S(kActive), P::PlayerDismounted, 0},
    {GunEv::kPlayerNear, nullptr, S(kMounted), P::PlayerNear, 0},
    {GunEv::kPlayerGone, nullptr, S(kMounted), P::PlayerGone, 0},
    {GunEv::kPlayerDismountRequest, P::CanPlayerDismount, S(kActive), P::PlayerDismount, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

// Must keep the order of Index, which S() uses as the subscript. Disabled has no rows, so no event
// leads out of it.
const StateDef kStates[kCount] = {
    {"Inactive", nullptr, kInactiveRows, nullptr, nullptr, 0},
    {"Active", nullptr, kActiveRows, nullptr, nullptr, 0},
    {"Mounted", nullptr, kMountedRows, nullptr, nullptr, 0},
    {"Disabled", nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace mounted_gun_table

CMountedGun::CMountedGun(ScriptObject* object) : scenePart_(*this) {
  // The object is attached first because Transform() reads the placement through GetInstance().
  Attach(object, &mounted_gun_table::kStates[mounted_gun_table::kInactive]);
  scenePart_.SetWorldMatrix(Transform());
}

CMountedGun::~CMountedGun() {
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  if (GunIsLiveRig(handler, rig_)) {
    // Cleared before the rig is destroyed, so that the handler cannot call back into a gun that is
    // itself being destroyed.
    rig_->SetListener(nullptr);
    handler->DestroyRig(rig_);
  }
  rig_ = nullptr;
  DestroyModels();
}

void CMountedGun::HandleEvent(const CMessage& message) {
  // The answer is written into the caller's own message, for example right 60 and left 40 for yaw
  // limits of +60 and -40. The return keeps this type id away from the state machine.
  if (message.GetTypeId() == CGunArcQuery::kTypeId) {
    if (auto* query = dynamic_cast<const CGunArcQuery*>(&message)) {
      auto& answer = const_cast<CGunArcQuery&>(*query);
      answer.right = yawPlus_;
      answer.left = yawMinus_;
    }
    return;
  }
  CReceiverFirstEntity::HandleEvent(message);
}

uintptr_t CMountedGun::OnRigMessage(const CMessage& message) {
  HandleEvent(message);
  return 0;
}

CMountedGun* CMountedGun::FromGameObject(CGameObject* object) {
  auto* part = dynamic_cast<ScenePart*>(object);
  return part != nullptr ? &part->Gun() : nullptr;
}

RQ::Matrix4 CMountedGun::Transform() const {
  // Starts as identity, so a gun without a level entry gets that instead of an unset matrix.
  RQ::Matrix4 m;
  m.Identity();
  const ScriptObject* script = GetInstance();
  if (script != nullptr && script->m_pInstance != nullptr) script->m_pInstance->GetTransform(&m);
  return m;
}

FlexPropHandle CMountedGun::Properties() const {
  const ScriptObject* script = GetInstance();
  return script != nullptr && script->m_pInstance != nullptr ? script->m_pInstance->instance
                                                             : nullptr;
}

CPlayer* CMountedGun::LocalPlayer() {
  // Looked up anew on each call and never stored, so callers must expect null whenever the scene
  // has no player.
  GameModeServices& scene = CurrentGameModeServices();
  if (scene.ScenePlayerCount() <= 0) return nullptr;
  CGameObject* first = scene.ScenePlayer(0);
  return first != nullptr ? first->AsPlayer() : nullptr;
}

bool CMountedGun::IsLocalPlayersUser(const CRigUser* user) const {
  const CPlayer* player = LocalPlayer();
  return player != nullptr && user != nullptr && player->m_rigUser == user;
}

void CMountedGun::Start() {
  const FlexPropHandle properties = Properties();
  const char* name = properties != nullptr
                         ? FlexProp_GetString(properties, GunProp::kDefinition)
                         : nullptr;
  const uint32_t key = FileBaseNameHash(name);
  definition_ = MMGDefinitionTable::Get().Find(key);
  yawPlus_ = GunLimitOrDefault(properties, GunProp::kYawPlus, kGunDefaultYawLimit);
  yawMinus_ = GunLimitOrDefault(properties, GunProp::kYawMinus, kGunDefaultYawLimit);
  pitchPlus_ = GunLimitOrDefault(properties, GunProp::kPitchPlus, kGunDefaultPitchLimit);
  pitchMinus_ = GunLimitOrDefault(properties, GunProp::kPitchMinus, kGunDefaultPitchLimit);
  scenePart_.SetWorldMatrix(Transform());
  if (properties != nullptr && FlexProp_GetBool(properties, GunProp::kStartActive)) {
    // Sent last, because Activate builds the rig and models at once and needs definition_ to be
    // set by then.
    HandleEvent(CSimpleMessage(GunEv::kActivate));
  }
}

void CMountedGun::Activate() {
  if (rig_ == nullptr) CreateRig();
  const WorldEntry* entry = GetInstance() != nullptr ? GetInstance()->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  const uint32_t key = Properties() != nullptr
                           ? FileBaseNameHash(FlexProp_GetString(Properties(), GunProp::kDefinition))
                           : 0;
  PRINT_print(kPrintChannelGeneral, "CMountedGun - '%s' active, definition 0x%08x %s\n",
              name != nullptr ? name : "", key, definition_ != nullptr ? "found" : "none");
  // Without a definition the gun is still Active but has neither rig nor models, and
  // CanPlayerMount refuses it.
  if (definition_ == nullptr) return;
  const RQ::Matrix4 transform = Transform();
  const uint32_t models[2] = {definition_->modelA, definition_->modelB};
  CWeakRef<CGameObject>* slots[2] = {&modelA_, &modelB_};
  for (int i = 0; i < 2; ++i) {
    // A model hash of 0 means the definition has no such model. A slot that still holds its model
    // is left alone, so activating again spawns no duplicate.
    if (models[i] == 0 || slots[i]->get() != nullptr) continue;
    CStaticObject* model =
        SpawnStaticObjectEx(static_cast<int32_t>(models[i]), -1, -1, 0, 0, -1);
    if (model == nullptr) continue;
    model->SetWorldMatrix(transform);
    *slots[i] = model;
  }
}

// Keeps definition_ and the limits, so a deactivated gun can be activated again without another
// Start.
void CMountedGun::Shutdown() {
  if (rig_ != nullptr) ReleaseRig();
  DestroyModels();
}

void CMountedGun::CreateRig() {
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  // Does nothing when a rig already exists, so a second call cannot leak the first one.
  if (rig_ != nullptr || handler == nullptr || definition_ == nullptr) return;
  rig_ = handler->CreateRig(definition_->rigDefinition);
  if (rig_ == nullptr) return;
  // The listener link brings the rig's events to OnRigMessage, and it is also how a soldier's AI
  // gets from a rig to its gun.
  rig_->SetListener(this);
  rig_->SetTransform(Transform());
  rig_->SetFlags(kGunRigFlagsSet);
}

void CMountedGun::ReleaseRig() {
  CRuntimeRigHandler* handler = RuntimeRig_Handler();
  if (GunIsLiveRig(handler, rig_)) {
    rig_->SetListener(nullptr);
    handler->DestroyRig(rig_);
  }
  // Cleared even when the handler had already destroyed the rig, since CreateRig refuses to work
  // while rig_ is set.
  rig_ = nullptr;
}

void CMountedGun::ShowModels(bool both) {
  if (CStaticObject* a = modelA_.get() != nullptr ? modelA_.get()->AsStaticObject() : nullptr) {
    a->SetVisible(true);
  }
  if (!both) return;
  if (CStaticObject* b = modelB_.get() != nullptr ? modelB_.get()->AsStaticObject() : nullptr) {
    b->SetVisible(true);
  }
}

// Hides without destroying, so ShowModels can bring the same objects back. An empty slot is passed
// over.
void CMountedGun::HideModels(bool both) {
  if (CStaticObject* a = modelA_.get() != nullptr ? modelA_.get()->AsStaticObject() : nullptr) {
    a->SetVisible(false);
  }
  if (!both) return;
  if (CStaticObject* b = modelB_.get() != nullptr ? modelB_.get()->AsStaticObject() : nullptr) {
    b->SetVisible(false);
  }
}

void CMountedGun::DestroyModels() {
  for (CWeakRef<CGameObject>* slot : {&modelA_, &modelB_}) {
    if (CGameObject* model = slot->get()) model->Destroy(0);
    *slot = nullptr;
  }
}

void CMountedGun::OfferPlayerAction() { MountedGun_OfferAction(GetInstance()); }

void CMountedGun::WithdrawPlayerAction() {
  CPlayer* player = LocalPlayer();
  const WorldEntry* entry = GetInstance() != nullptr ? GetInstance()->m_pInstance : nullptr;
  const char* name = entry != nullptr ? entry->GetName() : nullptr;
  if (player == nullptr || name == nullptr) return;
  // The action is removed by the CRC of the level entry's name, which is why a gun without a name
  // returns above.
  player->RemoveCSA(Crc32String(name));
}

void CMountedGun::SendUseMessages(Use use) {
  const FlexPropHandle properties = Properties();
  if (properties == nullptr) return;
  const GunUseSet& set = kGunUseSets[use];
  if (FlexProp_GetBool(properties, set.once)) {
    if (sent_[use] != 0) return;
    // Marked before sending, so a message that leads back to the same use cannot send twice.
    // Without the once-only property the mark stays 0: each call sends, and Sent() keeps answering
    // false.
    sent_[use] = 1;
  }
  Message_SendListToGroup(GetInstance(), FlexProp_GetList(properties, set.messages),
                          FlexProp_GetList(properties, set.targets), 0, 0);
}

// A failed weapon creation skips only the weapon part; the mounted fire direction and the event
// flag are still set.
void CMountedGun::ArmSoldier(CSoldierAIInterface& ai) {
  CSoldier* soldier = ai.GetOwner();
  if (soldier != nullptr && definition_ != nullptr &&
      soldier->CreateWeapon(kMountedGunSoldierSlot, definition_->soldierWeapon)) {
    CWeapon* weapon = soldier->GetWeapon(kMountedGunSoldierSlot);
    weapon->SetUnlimitedAmmo(true);
    if (soldier->AttachAtJoint(weapon, kMountedGunJoint, kMountedGunJointMarker)) {
      soldier->SetupWeaponGrip(weapon, kMountedGunJoint);
    }
  }
  // Without a rig the heading counts as 0, which gives the direction (0, 1); a quarter turn gives
  // (-1, 0).
  const float heading = rig_ != nullptr ? rig_->GetHeading() : 0.0f;
  // (0, 1) turned by the rig's heading.
  ai.SetMountedFire(true, -std::sin(heading), std::cos(heading));
  if (ai.GetTeam() == kGunAxisTeam) AIEventFlags_Set(AIEVT_ALLIED_MMGS);
}

void CMountedGun::DisarmSoldier(CSoldierAIInterface& ai) {
  ai.SetMountedFire(false, 0.0f, 0.0f);
  // Written as a negated comparison so that a health that is not a number also counts as dead.
  const bool dead = ai.IsDead() || ai.DamageState() == 3 || !(ai.Health() > 0.0f);
  CSoldier* soldier = ai.GetOwner();
  // For a dead soldier only the mounted fire is ended; the gun weapon stays in its slot and at its
  // joint.
  if (dead || soldier == nullptr) return;
  if (CWeapon* primary = soldier->GetWeapon(0)) {
    soldier->SetupWeaponGrip(primary, (primary->HandFlags() & 1) != 0 ? "rt_hand" : "lt_hand");
  }
  // Detached before it is destroyed, so that the joint is not left holding a destroyed weapon.
  soldier->DetachAtJoint(kMountedGunJoint);
  soldier->DestroyWeapon(kMountedGunSoldierSlot);
}

bool CMountedGun::MatchesFilter(const FlexPropList* ids) const {
  return RigFilter_Matches(Properties(), ids);
}

bool MountedGun_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                        uintptr_t reserved) {
  return StateMachineEntity_Factory<CMountedGun>(object, classHash, operation, reserved);
}

bool MountedGun_RegisterClass() {
  // The start-up initialiser above and outside callers can both get here, so the flag keeps the
  // class from being registered twice.
  if (!gMountedGunRegistered) {
    ObjectFactory_Register(&gMountedGunFactory, kMountedGunClassHash, MountedGun_Factory, 1);
    gMountedGunRegistered = true;
  }
  return gMountedGunFactory.create == MountedGun_Factory;
}
