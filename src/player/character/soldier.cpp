/*
 * Runs an AI-driven soldier from set-up to removal: its collision proxy, animation, weapon slots,
 * drops, name and the hits it takes. UpdateBudgeted or UpdateOverBudget steps the AI, Update
 * stands the soldier where the proxy ends up, and PostPhysicsUpdate moves attachments and starts
 * the drop during a fade-out. A bullet enters at OnHitBy, which scales the damage and sends a
 * message that the Receiver hands to m_pAI; the step from alive to dead is then reported. m_pAI
 * falls back to the embedded m_leastAI, so it is used without null checks. m_dropDone is shared by
 * the fade and the script message, so the two do not both drop.
 */
#include "player/character/soldier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/name_hash.h"
#include "engine/random.h"
#include "object/collision/collision_shapes.h"
#include "object/collision/contact_list.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/entity/damage_message.h"
#include "object/props/static_object.h"
#include "object/scene/projectile.h"
#include "object/scene/scene_root.h"
#include "object/spawning/spawned_objects.h"
#include "physics/collision_queries.h"
#include "platform/print.h"
#include "player/character/ai_tracked_character.h"
#include "player/character/soldier_services.h"
#include "player/hit_zones.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "player/soldier_spawner.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

// The zone's share of a hit on a soldier, heads aside: arms, legs, and the rest (hips too).
float SoldierZoneFactor(HitZoneIndex zone, const PlayerTuning& tuning) {
  // The ranges are inclusive: zones 3 to 8 take factor 1, 13 to 18 take factor 2, and the rest,
  // such as zone 10, take factor 4. OnHitBy asks here only after IsHeadHitZone has said no, since
  // heads use factor 3.
  if (zone >= 3 && zone <= 8) return tuning.soldierHitFactor1;
  if (zone >= 13 && zone <= 18) return tuning.soldierHitFactor2;
  return tuning.soldierHitFactor4;
}

// Kept by pointer and read at construction and again in DestroyAI, so the maker must stay
// installed as long as a soldier holds an AI it made.
const SoldierAIMaker* gSoldierAIMaker = nullptr;

// Statistics of the level's player a soldier counts.
constexpr int32_t kStatEnemyKilled = 7;
constexpr int32_t kStatSquadLost = 9;
constexpr int32_t kStatEnemySpawned = 12;
constexpr int32_t kStatOtherKilled = 13;

// The joints DropHeldObjects empties, matched by the hash of the name. JO_lumbar1 is not among
// them: what StowOnBack hangs there goes through DestroyLumbarObject.
constexpr const char* kHeldJoints[] = {"lt_hand",     "rt_hand",     "JO_prop", "JO_gun",
                                       "JO_object_R", "JO_object_L", "JO_csw"};

// The archetypes' name and rank string ids.
struct SoldierNameRow {
  uint32_t archetype, name, rank;
};
// A rank of 0 means no id: SoldierText answers null for it and SetNameAndRank then stores
// kDefaultRank. An archetype without a row gets its name from ChooseNameLazily instead.
constexpr SoldierNameRow kSoldierNames[] = {
    {0xEFFD269Eu, 0x0EE91DE4u, 0}, {0xAF48E054u, 0x6D55E219u, 0xBB0F74FAu},
    {0x0DF4325Eu, 0x0DF4325Eu, 0}, {0xFCC383F8u, 0xFCC383F8u, 0},
    {0x7EFA489Eu, 0x7EFA489Eu, 0}, {0xB032C730u, 0xB032C730u, 0},
    {0x9866DF5Eu, 0x9866DF5Eu, 0}, {0x05A47766u, 0x05A47766u, 0},
};

const char16_t kDefaultName[] = u"DefaultName";
const char16_t kDefaultRank[] = u"DefaultRank";
const char16_t kFallbackName[] = u"Smith";
const char16_t kEmptyText[] = u"";

// The answer is null for id 0 and while no look-up is installed, so callers need a text of their
// own to fall back on.
const char16_t* SoldierText(uint32_t id) {
  const SoldierServices& services = Soldier_Services();
  return id != 0 && services.localisedText != nullptr ? services.localisedText(id) : nullptr;
}

// One bad component rejects the whole vector. It is asked before a place is written to the soldier
// or the proxy, because a NaN stored there would be read back on the next update.
bool SoldierFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Null, and an object that is no static object, are passed over silently, so callers may hand in
// an empty weapon slot or attachment.
void SoldierShow(CGameObject* object, bool visible) {
  if (CStaticObject* prop = object != nullptr ? object->AsStaticObject() : nullptr) {
    prop->SetVisible(visible);
  }
}

bool SoldierMultiplayer() { return GetPlayerServices().IsMultiplayer(); }

// TODO(pending): an object's bounds come with its model's shape instance. What the soldier hangs
// at a joint needs one, so an object without gets a box of the size.
void SoldierGiveBounds(CStaticObject& object, const RQ::Vector3& halfExtents) {
  if (object.GetCollisionShape() != nullptr) return;
  if (CollisionOBB* box = CollisionOBB::CreateBox()) {
    box->SetHalfExtents(halfExtents);
    object.SetBoundShapes(box, nullptr);
  }
}

}  // namespace

// Multiplayer is tested first, so the side has no say there and the layer is the one side 3 has in
// single player. A side outside 1 to 3 gets 0.
uint8_t SoldierLayerForSide(int32_t side, bool multiplayer) {
  if (multiplayer) return 15;
  switch (side) {
    case 1:
      return 6;
    case 2:
      return 3;
    case 3:
      return 15;
    default:
      return 0;
  }
}

// Only sides 1 and 2 in single player have a group of their own. SetTeam and the set-up take both
// this and the layer from the side, so a new side needs an entry in each function.
uint32_t SoldierGroupForSide(int32_t side, bool multiplayer) {
  if (!multiplayer && side == 1) return 17;
  if (!multiplayer && side == 2) return 14;
  return kCharacterPhantomGroup;
}

void SoldierAI_InstallMaker(const SoldierAIMaker* maker) { gSoldierAIMaker = maker; }
const SoldierAIMaker* SoldierAI_Maker() { return gSoldierAIMaker; }

// ---- the least AI ----

void CSoldierAIInterface::TakeDamage(float amount) {
  // Health stops at zero. If kLeastHealth were 100, a hit of 30 from full health would leave 70
  // and a value of 0.7, and a further 90 would leave 0, not -20.
  m_status.health = std::max(0.0f, m_status.health - amount);
  // The record's value is its share of health left, as the full AI's damage record keeps it.
  m_status.value = m_status.health / kLeastHealth;
}

void CSoldierLeastAI::Init(CSoldier* owner, uint32_t squadHash, uint32_t archetypeKey) {
  m_owner = owner;
  m_squad = squadHash;
  m_archetype = archetypeKey;
  m_status.health = kLeastHealth;
  m_status.value = 1.0f;
}

void CSoldierLeastAI::GetEffectivePosition(RQ::Vector3& out) {
  if (m_owner != nullptr) out = m_owner->FootPosition();
}

// Reads the translation, elements 12 to 14, of the head's world matrix. Without an owner or a head
// joint out keeps what it held, so the caller should fill it first.
void CSoldierLeastAI::GetHeadPosition(RQ::Vector3& out) {
  RQ::Matrix4 head;
  if (m_owner != nullptr && m_owner->GetHeadMatrix(head)) {
    out = RQ::Vector3(head.m[12], head.m[13], head.m[14]);
  }
}

void CSoldierAIInterface::OnMessage(const CMessage& message) {
  // The cast rests on the type id alone: a message that carries this id must really be a
  // CDamageMessage. Other messages are ignored.
  if (message.GetTypeId() == CDamageMessage::kTypeId) {
    TakeDamage(static_cast<const CDamageMessage&>(message).amount);
  }
}

void CSoldierAIInterface::SetOrderWords(uint32_t a, uint32_t b) {
  m_orderWords[0] = a;
  m_orderWords[1] = b;
}

// ---- messages ----

void CSoldier::Receiver::HandleEvent(const CMessage& message) {
  CSoldier& soldier = *m_owner;
  switch (message.GetTypeId()) {
    case kAttachObjectMessage: {
      auto* object = reinterpret_cast<CGameObject*>(message.GetAssociatedObject());
      if (object == nullptr) return;
      RQ::Matrix4 identity;
      identity.Identity();
      QueueReparent(object, &soldier, 0, true, identity);
      return;
    }
    case kOrderMessage: {
      // The id is shared: the AI's own order, or a message whose associated object points at
      // the words. Any other message of the id carries none.
      SoldierOrderWords order;
      if (const auto* own = dynamic_cast<const CSoldierOrderMessage*>(&message)) {
        order.words[0] = own->words[0];
        order.words[1] = own->words[1];
        order.flag = own->flag;
      } else if (const auto* carried =
                     reinterpret_cast<const SoldierOrderWords*>(message.GetAssociatedObject())) {
        order = *carried;
      } else {
        return;
      }
      // The words are stored and the old flag cleared before React, so that the reaction meets the
      // new order and not the last one.
      soldier.m_pAI->SetOrderWords(order.words[0], order.words[1]);
      soldier.m_pAI->ClearOrderFlag();
      if (order.flag != 0) soldier.m_pAI->React();
      return;
    }
    case CDamageMessage::kTypeId:
    case kFloatMessage: {
      // Death is found by comparing IsDead before and after. A message to a soldier already dead
      // still reaches the AI but is not reported again. A killing message that is no
      // CDamageMessage gives a null cause, which is logged as kind 0.
      const bool wasDead = soldier.m_pAI->IsDead();
      soldier.m_pAI->OnMessage(message);
      if (!wasDead && soldier.m_pAI->IsDead()) {
        soldier.ReportDeath(dynamic_cast<const CDamageMessage*>(&message));
      }
      return;
    }
    case kDropPointMessage:
      // The matrix is kept for DropWeapon, which then starts from this place instead of from where
      // the soldier stands when the drop comes.
      GetPlayerServices().FireSoldierVoiceEvent(kVoiceDropPoint, &soldier);
      soldier.m_storedWorld = soldier.GetWorldMatrix();
      return;
    default:
      return;
  }
}

// ---- life ----

CSoldier::CSoldier() : m_receiver(this), m_controller(this) {
  m_gripOffset.Identity();
  // An identity matrix has no translation, which DropWeapon reads as no drop point stored yet.
  m_storedWorld.Identity();
  if (gSoldierAIMaker != nullptr && gSoldierAIMaker->make != nullptr) {
    if (CSoldierAIInterface* made = gSoldierAIMaker->make(this)) m_pAI = made;
  }
}

// The embedded least AI is a member and is never handed to the maker. m_pAI is left pointing at
// it, so that later calls through the pointer still find an object.
void CSoldier::DestroyAI() {
  if (m_pAI != &m_leastAI && gSoldierAIMaker != nullptr && gSoldierAIMaker->release != nullptr) {
    gSoldierAIMaker->release(m_pAI);
  }
  m_pAI = &m_leastAI;
}

CSoldier::~CSoldier() {
  PlayerServices& services = GetPlayerServices();
  // Deaths are counted when the soldier is removed, not when he dies, and only outside
  // multiplayer. This has to come before DestroyAI: afterwards m_pAI is the least AI, which knows
  // nothing of the team and health of the AI that was released.
  if (m_pAI->IsDead() && !services.IsMultiplayer()) {
    if (m_pAI->GetTeam() == 1) {
      services.AddPlayerStat(0, kStatEnemyKilled, 0, 1);
      CPlayer* player = GetPlayerByIndex(0);
      if (player != nullptr && player->Squad().Contains(this)) {
        services.AddPlayerStat(0, kStatSquadLost, 0, 1);
      }
    } else {
      services.AddPlayerStat(0, kStatOtherKilled, 0, 1);
    }
  }
  m_pAI->UnregisterTracked(nullptr);
  m_pAI->ClearPaths();
  for (int32_t slot = 0; slot < kWeaponSlots; ++slot) DestroyWeapon(slot);
  // Trackers that target the soldier drop it now, while its AI still answers.
  delete m_aiTracked;
  m_aiTracked = nullptr;
  DestroyAI();
  // The proxy, the owned joint's object and the owned prop go with the skinned part.
}

CAITrackedObject* CSoldier::GetAITrackable() { return m_aiTracked; }

// GetName may choose and store the name on first use, so writing a log line can settle what the
// soldier is called.
void CSoldier::NameForLog(char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const char16_t* text = GetName();
  size_t n = 0;
  // The test n + 1 < size keeps room for the terminator: "Smith" into 4 bytes gives "Smi". A unit
  // outside printable ASCII becomes '?', one for each UTF-16 unit, so a surrogate pair gives two.
  for (; text != nullptr && text[n] != u'\0' && n + 1 < size; ++n) {
    out[n] = text[n] >= 0x20 && text[n] < 0x7F ? static_cast<char>(text[n]) : '?';
  }
  out[n] = '\0';
}

// Called by the Receiver and by both AI updates, each of which compares IsDead around its own call
// to the AI. The cause may be null.
void CSoldier::ReportDeath(const CDamageMessage* cause) {
  char name[64];
  NameForLog(name, sizeof name);
  const RQ::Vector3 at = FootPosition();
  PRINT_print(kPrintChannelGeneral,
              "CSoldier - '%s' health 0 at (%.2f, %.2f, %.2f), last damage of kind %u\n", name,
              at.x, at.y, at.z, cause != nullptr ? cause->kind : 0u);
  SpawnedSoldier_OnDied(this, cause);
}

void CSoldier::OnReleased() {
  if (CPlayer* player = GetPlayerByIndex(0)) player->ForgetTarget(this);
  CSkinnedCharacter::OnReleased();
}

RQ::Vector3& CSoldier::GetPosition(RQ::Vector3& out) const {
  // A proxy's centre counts only once Update has placed it. Before that, or when the centre is not
  // finite, the middle is estimated as the foot position raised by kProxyMidHeight.
  if (m_proxyPlaced != 0 && m_proxy.Live()) {
    const PhysicsKit::Vec3 centre = m_proxy.GetCentre();
    const RQ::Vector3 middle(centre.x, centre.y, centre.z);
    if (SoldierFinite(middle)) {
      out = middle;
      return out;
    }
  }
  out = FootPosition();
  out.z += kProxyMidHeight;
  return out;
}

int32_t CSoldier::SideProperty() const {
  // The property of the placed instance wins over the AI's team, so for a soldier with such an
  // instance SetTeam does not change this answer.
  const WorldEntry* entry = m_pScriptHolder != nullptr ? m_pScriptHolder->m_pInstance : nullptr;
  if (entry != nullptr && entry->instance != nullptr) {
    return FlexProp_GetInt(entry->instance, kSideProperty);
  }
  return m_pAI->GetTeam();
}

void CSoldier::SetupSkeleton() {
  // The factory gave the controller's skeleton the record's data; a soldier without one keeps
  // an empty controller.
  if (const Kesta::Character::Skeleton* data = m_controller.Skeleton().GetSkeleton()) {
    m_controller.Init(data);
  }
  CSkinnedCharacter::SetupSkeleton();
  // The controller's graph is the one that runs: its events reach the soldier's sink.
  m_controller.Graph().m_eventListener = &m_eventSink;
  Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
  m_rightHandJoint = skeleton->FindJointByName("JO_object_R");
  m_ownedJoint = skeleton->FindJointByHash(kCharacterOwnedAttachmentJoint);
  for (CWeakRef<CWeapon>& weapon : m_weapons) weapon = nullptr;
  m_pAI->RegisterTracked(nullptr);
  CreateProxy(true);
  m_gripSet = 0;
  m_timer = 0.0f;
  m_timerCompanion = 0;
  m_highlightAlpha = 0.0f;
  m_volumeTracker.SetOwner(this, 0);
  m_controller.Graph().PlayState(nullptr, 0);
  m_storedWorld.Identity();
  // This reads the AI's team as it stands now; a later SetTeam does not take the soldier out of
  // the count or add him to it.
  if (!SoldierMultiplayer() && m_pAI->GetTeam() != 1) {
    GetPlayerServices().AddPlayerStat(0, kStatEnemySpawned, 0, 1);
  }
}

bool CSoldier::CreateProxy(bool collide) {
  // m_collisionLayer is kept equal to the layer the proxy was made with. Calling this again makes
  // the proxy anew, and GetPosition goes back to the estimate from the feet until the next
  // placing.
  const uint8_t layer =
      collide ? SoldierLayerForSide(SideProperty(), SoldierMultiplayer()) : kCharacterNoLayer;
  m_collisionLayer = layer;
  // A new proxy stands at the origin until the soldier's update places it.
  m_proxyPlaced = 0;
  return m_proxy.Create(this, layer);
}

void CSoldier::CreatePhysicsPhantom(const CharacterShapeSet* shapeSet) {
  const uint32_t group = SoldierGroupForSide(SideProperty(), SoldierMultiplayer());
  CSkinnedCharacter::CreatePhysicsPhantom(shapeSet);
  // The filter word is written on the phantom the base has just made, so it must follow the base
  // call; the pointer may still be null then.
  if (m_pPhantom != nullptr) m_pPhantom->SetCollisionFilterWord(group);
}

void CSoldier::SetTeam(int32_t team) {
  m_pAI->SetTeam(team);
  // The layer, the proxy's kind and the phantom's group follow the side, as they would have at
  // set-up had the side been known then.
  const bool multiplayer = SoldierMultiplayer();
  const int32_t side = m_pScriptHolder != nullptr && m_pScriptHolder->m_pInstance != nullptr
                           ? SideProperty()
                           : team;
  // A live proxy is made again, since its layer is given at creation. Without one only the layer
  // is noted. The phantom keeps its identity and just takes a new filter word.
  if (m_proxy.Live()) {
    CreateProxy(true);
  } else {
    m_collisionLayer = SoldierLayerForSide(side, multiplayer);
  }
  if (m_pPhantom != nullptr) {
    m_pPhantom->SetCollisionFilterWord(SoldierGroupForSide(side, multiplayer));
  }
}

// ---- the frame ----

void CSoldier::ChooseProxyMode() {
  const CSoldierRigUser* user = m_pAI->GetRigUser();
  const CRuntimeRig* rig = user != nullptr ? user->GetRig() : nullptr;
  // Only a rig of another kind than melee sets the mode. In a melee rig the proxy keeps following
  // the ground, though the rig's flag below still decides whether it collides.
  m_rigMode = rig != nullptr && rig->GetDefinitionType() != kMeleeRigKind ? 1 : 0;
  // The proxy meets the players' proxies while the soldier's record lives and, in a rig, while
  // the rig lets players collide; otherwise it meets nothing. The proxy rewrites its filter
  // word only when the mode changes, so the side's layer holds until then.
  const bool collides = m_pAI->RecordValue() > 0.0f &&
                        (rig == nullptr || (rig->GetFlags() & RigFlag::kPlayerCollision) != 0);
  MovementDriver* driver = gGroundFollowDriver;
  if (m_rigMode != 0) driver = gNullMovementDriver;
  m_proxy.SetDriver(driver, collides ? kProxyModeCollides : kProxyModeNothing);
}

void CSoldier::Update(float ticks) {
  // This comes first because m_rigMode, chosen here, decides at the end of the update whether the
  // proxy places the soldier or the soldier places the proxy.
  ChooseProxyMode();
  // The animation's place (UpdateAnimation) and the fader.
  CSkinnedCharacter::Update(ticks);
  // A non-finite step leaves the window as it is rather than poisoning it.
  if (ticks > 0.0f) m_hitCountWindow = std::max(0.0f, m_hitCountWindow - ticks);
  UpdateWeapons(ticks);
  // m_timer is in seconds, hence the conversion from ticks. The update that takes it below zero
  // leaves it negative; the next one sets it to 0 and clears the companion value.
  if (m_timer > 0.0f) {
    m_timer -= ticks * kCharacterTickSeconds;
  } else if (m_timer < 0.0f) {
    m_timer = 0.0f;
    m_timerCompanion = 0;
  }
  // While the AI wants the highlight it is worked out afresh here, and display modes 3 and 4 or a
  // spent health record turn it off. Otherwise m_highlight keeps its last value, such as the 1
  // InitAI may set.
  if (m_pAI->WantsHighlight()) {
    RenderNode* node = GetRenderNode();
    const SkinnedRenderNode* skinned = node != nullptr ? node->AsSkinnedNode() : nullptr;
    const int32_t mode = skinned != nullptr ? skinned->DisplayMode() : 0;
    m_highlight = mode != 3 && mode != 4 && m_pAI->RecordValue() > 0.0f ? 1 : 0;
  }
  // The proxy follows the ground under the place the animation gave, and the soldier stands
  // where the proxy is; in a rig the rig's animation places the soldier, and the proxy, which
  // has no driver then, is put where the soldier stands.
  const RQ::Vector3 wanted = FootPosition();
  if (m_proxy.Live() && SoldierFinite(wanted)) {
    const PhysicsKit::Vec3 target{wanted.x, wanted.y, wanted.z};
    if (m_rigMode != 0) {
      m_proxy.SetPosition(target);
      m_proxyPlaced = 1;
    } else if (ticks > 0.0f) {
      m_proxy.Drive(ticks, target);
      const PhysicsKit::Vec3 at = m_proxy.GetPosition();
      const RQ::Vector3 stand(at.x, at.y, at.z);
      if (SoldierFinite(stand)) SetPosition(stand);
      m_proxyPlaced = 1;
    }
  }
  m_drift = 0.0f;
  m_pAI->SetBlendWeight(1.0f);
}

void CSoldier::UpdateWeapons(float ticks) {
  if (CWeapon* primary = m_weapons[0].get()) {
    primary->HolderUpdate(ticks);
    // Taken after the weapon has followed its holder. DropWeapon divides the distance moved from
    // here by m_lastTicks to get the speed the weapon leaves with.
    primary->GetPosition(m_previousWeaponPosition);
  }
  CWeapon* secondary = m_weapons[1].get();
  // A hidden second or third weapon is not stepped; the first has no such test.
  if (secondary != nullptr && m_leftHidden == 0) secondary->HolderUpdate(ticks);
  CWeapon* third = m_weapons[2].get();
  if (third != nullptr && m_heavyHidden == 0) third->HolderUpdate(ticks);
}

bool CSoldier::AnyWeaponBusy(float) const {
  for (const CWeakRef<CWeapon>& held : m_weapons) {
    const CWeapon* weapon = held.get();
    if (weapon != nullptr && (weapon->FlagsA() & CWeapon::kReloading) != 0) return true;
  }
  return false;
}

// Shows the soldier once two things have happened, in either order: an AI update within budget
// (half 0) and an animation update (half 1). Only the call that completes the pair gets past the
// return below. Later calls do nothing more, so a weapon hidden afterwards is not shown again from
// here.
void CSoldier::SetVisibleLatch(int half) {
  const uint8_t before = half == 0 ? m_visibleOnce : m_visible;
  const uint8_t other = half == 0 ? m_visible : m_visibleOnce;
  if (half == 0) {
    m_visibleOnce = 1;
  } else {
    m_visible = 1;
  }
  if (before != 0 || other == 0) return;
  if (RenderNode* node = GetRenderNode()) node->SetConstructorByte(1);
  SoldierShow(m_weapons[0].get(), true);
  if (m_leftHidden == 0) SoldierShow(m_weapons[1].get(), true);
  if (m_heavyHidden == 0) SoldierShow(m_weapons[2].get(), true);
}

bool CSoldier::UpdateBudgeted(float ticks) {
  SetVisibleLatch(0);
  if (m_stunTimer > 0.0f) m_stunTimer = std::max(0.0f, m_stunTimer - ticks);
  const bool wasDead = m_pAI->IsDead();
  m_pAI->Update(ticks);
  // The AI's hit reaction may find the soldier dead in its own update, after the damage.
  if (!wasDead && m_pAI->IsDead()) ReportDeath(m_pAI->LastDamage());
  return true;
}

void CSoldier::UpdateOverBudget(float ticks) {
  // The stun timer runs here as in UpdateBudgeted, so the hold lasts the same number of ticks
  // either way. The visible latch is not set, so a soldier whose AI has only had reduced updates
  // is not shown by it.
  if (m_stunTimer > 0.0f) m_stunTimer = std::max(0.0f, m_stunTimer - ticks);
  const bool wasDead = m_pAI->IsDead();
  m_pAI->UpdateReduced(ticks);
  if (!wasDead && m_pAI->IsDead()) ReportDeath(m_pAI->LastDamage());
}

void CSoldier::TakeAnimationPlace(const float position[3], float heading) {
  // One value that is not finite rejects all four, so the last good place and heading stay
  // together.
  if (!std::isfinite(position[0]) || !std::isfinite(position[1]) || !std::isfinite(position[2]) ||
      !std::isfinite(heading)) {
    return;
  }
  SetHeading(heading);
  SetPosition(RQ::Vector3(position[0], position[1], position[2]));
}

void CSoldier::UpdateAnimation(float ticks) {
  SetVisibleLatch(1);
  UpdateInactive(ticks);
}

void CSoldier::UpdateInactive(float ticks) {
  float position[3];
  // The base is asked by name because this class's own GetPosition answers the middle of the body.
  // The controller changes the position and heading in place, and both are then written back.
  CCharacter::GetPosition(position);
  float heading = m_heading;
  m_controller.Update(ticks * kCharacterTickSeconds, position, &heading);
  TakeAnimationPlace(position, heading);
}

float SoldierNearFade(float distance) {
  // Phrased with a negation so that a NaN distance answers 1, full detail. Under 1 the factor
  // falls in a straight line: 0.75 gives 0.5, and 0.5 or nearer gives 0.
  if (!(distance < 1.0f)) return 1.0f;
  return std::max(0.0f, 2.0f * (distance - 0.5f));
}

void CSoldier::UpdateNearFade() {
  const SoldierServices& services = Soldier_Services();
  RQ::Vector3 camera;
  if (services.cameraPosition == nullptr || !services.cameraPosition(&camera)) return;
  if (!SoldierFinite(camera)) return;
  const RQ::Vector3 foot = GetWorldMatrix().Row(3);
  // The nearest point of the soldier's band from its feet up 2 m.
  RQ::Vector3 nearest = foot;
  // The camera's height is clamped into the band. With the feet at z 10, a camera at 11.5 is
  // measured at its own height, so only the level distance counts; one at 15 is measured from 12
  // and one at 8 from 10.
  nearest.z = std::min(std::max(camera.z, foot.z), foot.z + 2.0f);
  const float distance = std::sqrt((camera - nearest).LengthSq());
  const float factor = SoldierNearFade(distance);
  if (factor == m_nearFade) return;
  m_nearFade = factor;
  // TODO(pending): the weapons' and attached objects' render nodes take the factor once their
  // nodes carry a transparency; the soldier answers it as its detail scale.
}

void CSoldier::PostPhysicsUpdate(float ticks) {
  UpdateNearFade();
  // Set before the drop below, since DropWeapon uses it as the time step for the weapon's speed.
  m_lastTicks = ticks;
  if (m_fader.IsPastDelay() && m_dropDone == 0 && m_fader.IsPastMidpoint()) {
    // DropWeapon reads the type and place of the weapon in slot 0, which DropHeldObjects then
    // releases, so the two cannot change places. Both run before UpdateWeapons at the end, which
    // would overwrite the earlier weapon position the speed is measured from.
    DropWeapon();
    DropHeldObjects();
    m_dropDone = 1;
  }
  const SoldierServices& services = Soldier_Services();
  const bool switch8 = services.gameSwitch8 != nullptr && services.gameSwitch8();
  const bool highlighted = !switch8 && m_highlight != 0;
  // The attached objects follow their joints; none shows before the soldier is made visible.
  const uint8_t dropDone = m_dropDone;
  // The flag reads 1 only during the base's update, so a kDropMessage that reaches
  // SendScriptMessage meanwhile does nothing. The true value is put back afterwards, and a drop
  // still to come is not lost.
  m_dropDone = 1;
  CSkinnedCharacter::PostPhysicsUpdate(ticks);
  m_dropDone = dropDone;
  m_ownRenderNodeVisible = highlighted;
  if (highlighted) {
    m_ownRenderNode.SetColour(m_highlightAlpha, 128, 32, 32);
    m_ownRenderNode.SetTransform(GetWorldMatrix());
  }
  // This follows the base's update so that hiding has the last word over anything shown there.
  if (m_visible == 0 || m_visibleOnce == 0) {
    for (CharacterAttachment& record : m_attachments) SoldierShow(record.object.get(), false);
  }
  const bool idleFlag = services.idleFlag != nullptr && services.idleFlag();
  // The timer runs down in seconds and is drawn afresh between 1 and 2.5 when it reaches zero.
  // While the AI's record is of kind 3 it goes on below zero instead, and a set idle flag draws a
  // new value on each call.
  if (!idleFlag && (m_idleTimer > 0.0f || m_pAI->RecordKind() == 3)) {
    m_idleTimer -= ticks * kCharacterTickSeconds;
  } else {
    m_idleTimer = RandomRangeFloat(1.0f, 2.5f);
  }
  UpdateWeapons(ticks);
}

void CSoldier::SendScriptMessage(int32_t messageId, uintptr_t data) {
  if (messageId != kDropMessage) {
    CSkinnedCharacter::SendScriptMessage(messageId, data);
    return;
  }
  // Either this message or the fade in PostPhysicsUpdate may come first; the flag makes the other
  // one do nothing.
  if (m_dropDone != 0) return;
  DropWeapon();
  DropHeldObjects();
  m_dropDone = 1;
}

void CSoldier::AddLight(int32_t lightIndex) {
  CSkinnedCharacter::AddLight(lightIndex);
  for (const CWeakRef<CWeapon>& held : m_weapons) {
    CWeapon* weapon = held.get();
    if (weapon != nullptr) weapon->AddLight(lightIndex);
  }
}

void CSoldier::RemoveLight(int32_t lightIndex) {
  CSkinnedCharacter::RemoveLight(lightIndex);
  for (const CWeakRef<CWeapon>& held : m_weapons) {
    CWeapon* weapon = held.get();
    if (weapon != nullptr) weapon->RemoveLight(lightIndex);
  }
}

void CSoldier::FadeOut(float duration) { m_fader.StartFadeOut(duration, 0.5f); }

// ---- weapons ----

SoldierMarkerAnswer SoldierFindMarker(const CWeapon& weapon, uint32_t hash) {
  SoldierMarkerAnswer answer;
  answer.matrix.Identity();
  const SoldierServices& services = Soldier_Services();
  // TODO(pending): the weapon models' marker tables come with their shape instances; until then
  // the installed look-up answers, and without one a model has no markers.
  if (services.weaponMarker == nullptr) return answer;
  // The sign carries the answer: above zero the marker was found, below zero the model has markers
  // but not this one, and zero means it has none. SetupWeaponGrip treats the last two differently.
  const int32_t found = services.weaponMarker(&weapon, hash, &answer.matrix);
  answer.kind = found > 0   ? SoldierMarkerAnswer::kFound
                : found < 0 ? SoldierMarkerAnswer::kMissing
                            : SoldierMarkerAnswer::kNoMarkers;
  return answer;
}

bool CSoldier::CreateWeapon(int32_t slot, uint32_t typeId) {
  if (slot < 0 || slot >= kWeaponSlots) return false;
  // The new weapon is made before the old one is let go, so a type that cannot be made leaves the
  // slot as it was.
  CWeapon* weapon = ::CreateWeapon(typeId, this, kWeaponRounds);
  if (weapon == nullptr) return false;
  SoldierGiveBounds(*weapon, RQ::Vector3(0.06f, 0.5f, 0.1f));
  if (m_weapons[slot].get() != nullptr) ReleaseWeapon(m_weapons[slot].get());
  m_weapons[slot] = weapon;
  return true;
}

void CSoldier::DestroyWeapon(int32_t slot) {
  if (slot < 0 || slot >= kWeaponSlots || m_weapons[slot].get() == nullptr) return;
  CWeapon* weapon = m_weapons[slot].get();
  // The slot and any attachment record are cleared first, so that nothing here still refers to the
  // weapon when it is released.
  m_weapons[slot] = nullptr;
  for (CharacterAttachment& record : m_attachments) {
    if (record.object.get() == weapon) record.Clear();
  }
  ReleaseWeapon(weapon);
}

CWeapon* CSoldier::GetWeapon(int32_t slot) const {
  return slot >= 0 && slot < kWeaponSlots ? m_weapons[slot].get() : nullptr;
}

CWeapon* CSoldier::GetWeaponForState() const {
  // The AI's damage state serves as a slot number. A state past the last slot is no error and
  // answers null.
  const uint32_t slot = m_pAI->DamageState();
  return slot < static_cast<uint32_t>(kWeaponSlots) ? m_weapons[slot].get() : nullptr;
}

bool CSoldier::IsOwnWeapon(const CGameObject* object) const {
  if (object == nullptr) return false;
  for (const CWeakRef<CWeapon>& held : m_weapons) {
    const CWeapon* weapon = held.get();
    if (weapon != nullptr && weapon == object) return true;
  }
  return false;
}

void CSoldier::DetachAndDestroy(const char* jointName) {
  CGameObject* object = DetachAtJoint(jointName);
  // A weapon from the soldier's own slots is only detached: its slot still holds it, and
  // DropHeldObjects or DestroyWeapon releases it later.
  if (object != nullptr && !IsOwnWeapon(object)) object->Destroy(0);
}

CGameObject* CSoldier::DetachAtJoint(const char* jointName) {
  if (jointName == nullptr) return nullptr;
  // The record is looked up before the base detaches, while it can still be matched to the joint.
  // Its distance from the start of m_attachments is its index, which is how the grip names its
  // record.
  CharacterAttachment* record = FindAttachment(Crc32String(jointName));
  const bool gripped = record != nullptr && record - m_attachments == m_gripRecord;
  CGameObject* object = CSkinnedCharacter::DetachAtJoint(jointName);
  if (gripped) m_gripSet = 0;
  // Out from under the soldier, to the scene root.
  if (object != nullptr) QueueAttach(object, nullptr);
  return object;
}

const char* CSoldier::PrimaryHand() const {
  // Bit 0 of the hand flags picks the right hand. An empty first slot answers the left hand.
  const CWeapon* primary = m_weapons[0].get();
  return primary != nullptr && (primary->HandFlags() & 1) != 0 ? "rt_hand" : "lt_hand";
}

void CSoldier::AttachWeaponsToHands() {
  const char* hand = PrimaryHand();
  // The hand is emptied first so that the joint is free. A prop found there is destroyed, while a
  // weapon of the soldier's own is only detached and may be attached again just below.
  CGameObject* held = GetAttachedObject(hand);
  if (held != nullptr) {
    DetachAtJoint(hand);
    if (!IsOwnWeapon(held)) held->Destroy(0);
  }
  CWeapon* primary = m_weapons[0].get();
  if (primary != nullptr && AttachAtJoint(primary, hand, kPrimaryHandMarker)) {
    SetupWeaponGrip(primary, hand);
  }
  if (CWeapon* secondary = m_weapons[1].get()) {
    if (AttachAtJoint(secondary, "JO_object_L", kLeftHandMarker)) {
      SetupWeaponGrip(secondary, "JO_object_L");
    }
    SetLeftHandHidden(true);
  }
  // The weapons start hidden. SetVisibleLatch shows the first when its second half arrives, and
  // the others only if their hidden flags are clear by then.
  for (const CWeakRef<CWeapon>& held : m_weapons) SoldierShow(held.get(), false);
}

void CSoldier::SetupWeaponGrip(CWeapon* weapon, const char* jointName) {
  if (weapon == nullptr || jointName == nullptr) return;
  CharacterAttachment* record = FindAttachment(Crc32String(jointName));
  if (record == nullptr || record->object.get() == nullptr) return;
  const uint32_t marker = weapon->TypeId() == kLeftGripWeapon ? kLeftHandMarker : kGripMarker;
  const SoldierMarkerAnswer found = SoldierFindMarker(*weapon, marker);
  // A model without markers leaves an earlier grip alone, while one that lacks just this marker
  // clears it. The soldier keeps a single grip, so a marker found for a second weapon replaces
  // that of the first.
  if (found.kind == SoldierMarkerAnswer::kNoMarkers) return;
  if (found.kind == SoldierMarkerAnswer::kMissing) {
    m_gripRecord = 0;
    m_gripSet = 0;
    return;
  }
  m_gripRecord = static_cast<int32_t>(record - m_attachments);
  RQ::Matrix4 offset;
  offset.Identity();
  if ((record->flags & CharacterAttachment::kMarkerValidBit) != 0) offset = record->markerOffset;
  // The result is relative to the joint and holds for as long as the weapon hangs there;
  // GetGripWorldMatrix adds the joint's current pose on each call.
  RQ::Matrix4::Product(offset, found.matrix, m_gripOffset);
  m_gripSet = 1;
}

bool CSoldier::GetGripWorldMatrix(RQ::Matrix4& out) {
  // The record is checked on every call because it can be emptied after the grip was set, for
  // instance by DestroyWeapon, which leaves m_gripSet alone.
  if (m_gripSet == 0 || m_gripRecord < 0 || m_gripRecord >= kCharacterAttachmentCount) return false;
  const CharacterAttachment& record = m_attachments[m_gripRecord];
  if (record.object.get() == nullptr || record.joint < 0) return false;
  const float* joint = GetSkeleton()->MatrixOf(static_cast<uint32_t>(record.joint));
  if (joint == nullptr) return false;
  RQ::Matrix4 jointMatrix;
  std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
  // Row vectors: the offset in the joint's frame, the joint's in the soldier's, then the world.
  RQ::Matrix4 step;
  RQ::Matrix4::Product(jointMatrix, GetWorldMatrix(), step);
  RQ::Matrix4::Product(m_gripOffset, step, out);
  return true;
}

bool CSoldier::GetHeadMatrix(RQ::Matrix4& out) {
  Kesta::Character::SkeletonInstance* skeleton = GetSkeleton();
  const int32_t head = skeleton->FindJointByHash(kHeadJoint);
  const float* joint = head >= 0 ? skeleton->MatrixOf(static_cast<uint32_t>(head)) : nullptr;
  // On false out is untouched, and GetHeadPosition relies on the answer before it reads the
  // matrix.
  if (joint == nullptr) return false;
  RQ::Matrix4 jointMatrix;
  std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
  RQ::Matrix4::Product(jointMatrix, GetWorldMatrix(), out);
  return true;
}

void CSoldier::SetLeftHandHidden(bool hidden) {
  CSkinnedCharacter::SetLeftHandHidden(hidden);
  m_leftHidden = hidden ? 1 : 0;
}

void CSoldier::SetHeavyWeaponHidden(bool hidden) {
  CSkinnedCharacter::SetHeavyWeaponHidden(hidden);
  m_heavyHidden = hidden ? 1 : 0;
}

void CSoldier::SetUsingMountedGun(bool on) {
  m_mountedGun = on ? 1 : 0;
  // Leaving the gun clears the aim, holder and value together. Taking it up sets only the flag;
  // the holder comes through SetMountedGunLink.
  if (!on) {
    m_mountedGunAim[0] = 0.0f;
    m_mountedGunAim[1] = 0.0f;
    m_mountedGunHolder = nullptr;
    m_mountedGunValue = 0;
  }
}

void CSoldier::SetMountedGunLink(CGameObject* holder, uint32_t value) {
  m_mountedGunHolder = holder;
  m_mountedGunValue = value;
}

void CSoldier::SetCombatLevel(int32_t level) {
  // A flagged record or a running stun forces 0, and only then does multiplayer cap the level at
  // 1. A request for 2 thus gives 0 while stunned and 1 in multiplayer, where this method
  // therefore leaves the weapons' aiming bit off.
  if (m_pAI->RecordFlagged() || m_stunTimer > 0.0f) level = 0;
  if (SoldierMultiplayer()) level = std::min(level, 1);
  m_pAI->SetCombatLevel(level);
  for (const CWeakRef<CWeapon>& held : m_weapons) {
    CWeapon* weapon = held.get();
    if (weapon != nullptr) weapon->SetAimingBit(level > 1);
  }
}

void CSoldier::InitAI(uint32_t squadHash, uint32_t archetypeKey) {
  // The side the spawner gave stays; without one, the AI's Init reads the instance's.
  const int32_t team = m_pAI->GetTeam();
  // Tracked before the AI's Init: its target tracker's owner is this.
  if (m_aiTracked == nullptr) {
    m_aiTracked = new CAITrackedCharacter(this);
  } else {
    AITracked_AddIfAbsent(m_aiTracked);
  }
  m_pAI->Init(this, squadHash, archetypeKey);
  if (team != CSoldierAIInterface::kTeamUnset) m_pAI->SetTeam(team);
  const SoldierServices& services = Soldier_Services();
  // The test uses the side read before Init. A soldier whose side came only from his instance is
  // not highlighted here.
  if (team == 2 && !SoldierMultiplayer() && services.highlightEnemies != nullptr &&
      services.highlightEnemies()) {
    m_highlight = 1;
  }
}

// ---- drops ----

void CSoldier::DropHeldObjects() {
  // The joints come first: props on them are destroyed and the soldier's weapons merely detached.
  // The loop below then releases the weapons, including any that hung at no listed joint, emptying
  // each slot before the release.
  for (const char* joint : kHeldJoints) DetachAndDestroy(joint);
  for (CWeakRef<CWeapon>& slot : m_weapons) {
    CWeapon* held = slot.get();
    if (held == nullptr) continue;
    slot = nullptr;
    ReleaseWeapon(held);
  }
}

void CSoldier::SpawnDrop(const RQ::Matrix4& at, uint32_t item, uint32_t amount, uint32_t kind) {
  SpawnedSlot* slot = SpawnedObjectPool::Spawn(at, static_cast<int32_t>(item), false, false, 0,
                                               amount, kind, false, nullptr, true);
  CStaticObject* object = slot != nullptr ? slot->Object() : nullptr;
  if (object == nullptr) return;
  object->StartFade(kPickupFade, kPickupFadeDelay);
  // TODO(pending): the side-2 mark of a pickup comes with the pickups' side rules.
}

uint32_t CSoldier::DroppedWeaponOf(const CWeapon* weapon) const {
  const EnemyWeaponType* record =
      weapon != nullptr ? EnemyWeaponType::Find(weapon->TypeId()) : nullptr;
  // Zero means the weapon has no enemy record; DropWeapon takes a zero model as nothing to spawn.
  if (record == nullptr) return 0;
  return SoldierMultiplayer() ? record->droppedMPPlayerWeapon : record->droppedPlayerWeapon;
}

bool CSoldier::DropItem(const RQ::Matrix4& matrix) {
  // The answer tells DropWeapon what to do with the soldier's own weapon: after true it falls as a
  // plain prop, after false its player version becomes the pickup. A choice with no case spawns
  // nothing and still answers true.
  const int32_t side = m_pAI->GetTeam();
  const uint32_t sideHash = side == 1 ? Crc32String("Allied") : side == 2 ? Crc32String("Axis") : 0;
  const SoldierServices& services = Soldier_Services();
  uint32_t tableItem = 0;
  const int32_t choice =
      services.dropChoice != nullptr ? services.dropChoice(sideHash, &tableItem) : 0;
  switch (choice) {
    case 1: {
      // A fraction of 0.25 becomes an amount of 25. A negative or non-finite amount is turned into
      // 0 first, since converting such a float to an unsigned integer is undefined.
      const float amount =
          services.commonAmount != nullptr ? services.commonAmount() * 100.0f : 0.0f;
      SpawnDrop(matrix, kAmmoItem,
                std::isfinite(amount) && amount > 0.0f ? static_cast<uint32_t>(amount) : 0u, 1);
      return true;
    }
    case 2: {
      const uint32_t weapon =
          services.playerWeaponType != nullptr ? services.playerWeaponType() : 0;
      if (weapon == 0) return false;
      // The cast drops the fraction, so a draw of 0.7 gives an amount of 1 and one of 1.4 gives 2.
      SpawnDrop(matrix, weapon, 1u + static_cast<uint32_t>(RandomRangeFloat(0.0f, 2.0f)), 10);
      return true;
    }
    case 3: {
      const uint32_t dropped = DroppedWeaponOf(m_weapons[0].get());
      // If the player can carry what this soldier's weapon leaves, the table's item is skipped and
      // the weapon itself becomes the pickup.
      if (PlayerWeaponType::FindRecord(dropped) != nullptr) return false;
      SpawnDrop(matrix, tableItem, 0, 3);
      return true;
    }
    case 4:
      SpawnDrop(matrix, tableItem, 0, 3);
      return true;
    default:
      return true;
  }
}

RQ::Vector3 SoldierDropVelocity(const RQ::Vector3& now, const RQ::Vector3& before, float lastTicks,
                                float cap) {
  const RQ::Vector3 zero(0.0f, 0.0f, 0.0f);
  // The negated test also catches a NaN step. Without it a step of zero would divide by zero
  // below.
  if (!(lastTicks > 0.0f) || !std::isfinite(lastTicks)) return zero;
  RQ::Vector3 velocity = (now - before) * (1.0f / (lastTicks * kCharacterTickSeconds));
  if (!SoldierFinite(velocity)) return zero;
  const float lengthSq = velocity.LengthSq();
  // Finite components can still overflow when squared: 1e20 squared is past the range of a float.
  if (!std::isfinite(lengthSq)) return zero;
  // The direction is kept and the length cut to the cap: with a cap of 4, (0, 8, 0) has a squared
  // length of 64, is scaled by 4 / 8 and becomes (0, 4, 0).
  if (lengthSq > cap * cap) velocity = velocity * (cap / std::sqrt(lengthSq));
  return velocity;
}

void CSoldier::DropWeapon() {
  RQ::Vector3 point = m_storedWorld.Row(3);
  // A stored place within a millimetre of the origin counts as never stored, and the soldier's
  // present matrix is taken instead.
  if (point.LengthSq() < 0.000001f) {
    m_storedWorld = GetWorldMatrix();
    point = m_storedWorld.Row(3);
  }
  const SoldierServices& services = Soldier_Services();
  if (services.nearestRegion != nullptr) {
    RQ::Vector3 placed = point;
    // An answer that is not finite is discarded and the point found so far stands. The same holds
    // for the ground below.
    if (services.nearestRegion(&placed) && SoldierFinite(placed)) point = placed;
  }
  // An installed probe that finds no ground leaves the point as it is; ProbeGround is tried only
  // when none is installed.
  if (services.groundProbe != nullptr) {
    RQ::Vector3 ground;
    if (services.groundProbe(point, kDropProbeDepth, &ground) && SoldierFinite(ground))
      point = ground;
  } else if (SoldierFinite(point)) {
    // The physics world's own probe serves where nothing above answers.
    float ground[3] = {point.x, point.y, point.z};
    if (ProbeGround(ground, kDropProbeDepth, kDropProbeFilter)) {
      point.Set(ground[0], ground[1], ground[2]);
    }
  }
  point.z += kDropLift;
  // Only the translation is replaced, so the stored facing stays. The item and a weapon set down
  // at this point share the place.
  m_storedWorld.m[12] = point.x;
  m_storedWorld.m[13] = point.y;
  m_storedWorld.m[14] = point.z;

  PlayerServices& game = GetPlayerServices();
  bool itemMade = false;
  // Multiplayer that is not networked skips the item, so the weapon's own drop record decides
  // there.
  if (!game.IsMultiplayer() || game.IsNetworked()) itemMade = DropItem(m_storedWorld);
  CWeapon* weapon = m_weapons[0].get();
  if (weapon == nullptr) return;
  const uint32_t model = itemMade ? weapon->TypeId() : DroppedWeaponOf(weapon);
  if (model == 0) return;
  RQ::Vector3 position;
  weapon->GetPosition(position);
  SpawnedSlot* slot = nullptr;
  const bool pickup = !itemMade;
  // A weapon hanging below the lifted drop point is set down at that point without speed.
  // Otherwise it leaves from its own place with the speed it had in the hand, cut to
  // kDropSpeedCap.
  if (position.z < point.z) {
    slot = SpawnedObjectPool::Spawn(m_storedWorld, static_cast<int32_t>(model), false, true, 0, 0,
                                    kSpawnKindPhysicsFollower, false, nullptr, pickup);
  } else {
    const RQ::Vector3 velocity =
        SoldierDropVelocity(position, m_previousWeaponPosition, m_lastTicks, kDropSpeedCap);
    slot = SpawnedObjectPool::Spawn(weapon->WorldMatrix(), static_cast<int32_t>(model), false, true,
                                    0, 0, kSpawnKindPhysicsFollower, false, &velocity, pickup);
  }
  CStaticObject* object = slot != nullptr ? slot->Object() : nullptr;
  if (object == nullptr) return;
  if (pickup) {
    object->StartFade(kPickupFade, kPickupFadeDelay);
  } else {
    object->StartFade(kPropFade, kPropFadeDelay);
  }
}

bool CSoldier::DropHeldItem(const RQ::Vector3& velocity) {
  // The model is thrown at most once. A toss that fails leaves the flag clear, so a later head hit
  // can try again.
  if (m_dropModel == 0 || m_dropThrown != 0) return false;
  if (!TossDropModel(m_dropModel, velocity)) return false;
  m_dropThrown = 1;
  return true;
}

// ---- special mode, names ----

void CSoldier::SetSpecialKind(uint32_t kind) {
  if (SoldierMultiplayer()) m_specialKind = kind;
}

int32_t CSoldier::FindFreeAttachmentIndex() const {
  for (int32_t i = 0; i < kCharacterAttachmentCount; ++i) {
    if (m_attachments[i].IsFree()) return i;
  }
  return -1;
}

uint32_t SoldierBackModel(uint32_t kind) {
  switch (kind) {
    case 6:
      return 0xDA9B5D5Fu;
    case 8:
      return 0x644C7E5Du;
    case 9:
      return 0x2A05B3E8u;
    // Kinds without a model give 0, which StowOnBack takes as nothing to stow.
    default:
      return 0;
  }
}

void CSoldier::StowOnBack(uint32_t modelId) {
  if (modelId == 0) return;
  AttachModel(modelId, "JO_lumbar1", 0);
  CharacterAttachment* record = FindAttachment(Crc32String("JO_lumbar1"));
  if (record == nullptr) return;
  RQ::Matrix4 offset;
  offset.Identity();
  // The angles are in radians, so 3.14 is about half a turn. The offset is in the joint's frame,
  // and the local rotations are applied after the shift, so changing their order changes the pose.
  offset.Translate(RQ::Vector3(0.1f, -0.12f, 0.1f));
  RQ::Matrix4::RotateLocalZ(offset, 3.14f);
  RQ::Matrix4::RotateLocalX(offset, -0.22f);
  RQ::Matrix4::RotateLocalY(offset, -0.4f);
  // AttachModel was given no marker, so the offset is put in the record by hand. The flag must go
  // with it: SetupWeaponGrip, for one, ignores an offset without that bit.
  record->markerOffset = offset;
  record->flags |= CharacterAttachment::kMarkerValidBit;
  CGameObject* object = record->object.get();
  const float* joint =
      record->joint >= 0 ? GetSkeleton()->MatrixOf(static_cast<uint32_t>(record->joint)) : nullptr;
  // The pose is also applied at once, so the object does not have to wait for the next attachment
  // update to sit right.
  if (object != nullptr && joint != nullptr) {
    RQ::Matrix4 jointMatrix;
    std::memcpy(jointMatrix.m, joint, sizeof(jointMatrix.m));
    RQ::Matrix4 local;
    RQ::Matrix4::Product(offset, jointMatrix, local);
    object->SetLocalMatrix(local);
  }
}

bool CSoldier::AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash) {
  CStaticObject* prop = SpawnStaticObjectEx(static_cast<int32_t>(modelId), 0, -1, 0, 0, -1);
  if (prop == nullptr) return false;
  SoldierGiveBounds(*prop, RQ::Vector3(0.1f, 0.1f, 0.1f));
  if (AttachAtJoint(prop, jointName, markerHash)) return true;
  // Refused: the prop would otherwise stand in the pool with nobody to free it.
  prop->Destroy(0);
  return false;
}

void CSoldier::DestroyLumbarObject() { DetachAndDestroy("JO_lumbar1"); }

void CSoldier::SetSpecialMode(bool on) {
  if (!SoldierMultiplayer()) return;
  m_specialMode = on ? 1 : 0;
  const SoldierServices& services = Soldier_Services();
  if (on) {
    StowOnBack(SoldierBackModel(m_specialKind));
    // The squad is walked by index until the first null. The soldier himself is in the walk but
    // skipped: the others get mode 2, and he gets 1 afterwards.
    for (int32_t i = 0;; ++i) {
      CSoldier* member = m_pAI->GetSquadSoldier(i);
      if (member == nullptr) break;
      if (member != this) member->AI().SetSpecialMode(2);
    }
    m_pAI->SetSpecialMode(1);
    if (services.playSoundEvent != nullptr) services.playSoundEvent(this, kSpecialOnSound);
  } else {
    DestroyLumbarObject();
    for (int32_t i = 0;; ++i) {
      CSoldier* member = m_pAI->GetSquadSoldier(i);
      if (member == nullptr) break;
      member->AI().SetSpecialMode(0);
    }
    m_pAI->SetSpecialMode(0);
    if (services.playSoundEvent != nullptr) services.playSoundEvent(this, kSpecialOffSound);
  }
}

void CSoldier::SetNameAndRank(uint32_t archetypeId) {
  for (const SoldierNameRow& row : kSoldierNames) {
    if (row.archetype != archetypeId) continue;
    m_nameId = row.name;
    m_rankId = row.rank;
    // Each text is copied before the next look-up reuses its buffer.
    const char16_t* name = SoldierText(row.name);
    m_nameText = name != nullptr ? name : kDefaultName;
    const char16_t* rank = SoldierText(row.rank);
    m_rankText = rank != nullptr ? rank : kDefaultRank;
    // Both flags are set even when a default text was used, so GetRank then answers kDefaultRank.
    // The id stored above, not being zero, keeps ChooseNameLazily from replacing the name.
    m_hasName = 1;
    m_hasRank = 1;
    return;
  }
}

void CSoldier::ChooseNameLazily() {
  if (m_nameId != 0) return;
  const SoldierServices& services = Soldier_Services();
  uint32_t name = 0, rank = 0;
  // If no name can be chosen, the id stays 0 and the next GetName or GetRank tries again.
  if (services.chooseName == nullptr || !services.chooseName(m_nameKey, &name, &rank)) return;
  m_nameId = name;
  m_rankId = rank;
  const char16_t* nameText = SoldierText(name);
  m_hasName = nameText != nullptr ? 1 : 0;
  m_nameText = nameText != nullptr ? nameText : kEmptyText;
  // The look-up's buffer is shared: the rank is asked for after the name is copied.
  const char16_t* rankText = SoldierText(rank);
  m_hasRank = rankText != nullptr ? 1 : 0;
  m_rankText = rankText != nullptr ? rankText : kEmptyText;
}

const char16_t* CSoldier::GetName() {
  ChooseNameLazily();
  // A name always has something to show, while a missing rank is answered with an empty text. The
  // pointer returned may lead into m_nameText and is good only until that changes.
  if (m_hasName == 0 || m_nameText.empty()) return kFallbackName;
  return m_nameText.c_str();
}

const char16_t* CSoldier::GetRank() {
  ChooseNameLazily();
  return m_hasRank != 0 ? m_rankText.c_str() : kEmptyText;
}

void CSoldier::HideOwnedProp() { SoldierShow(m_pOwnedProp, false); }

// ---- hit response ----

void CSoldier::TakeThrownTouch(CGameObject* shooter) {
  CDamageMessage message;
  message.SetSource(shooter, this, 0.0f);
  if (CEventReceiver* receiver = GetEventReceiver()) receiver->HandleEvent(message);
  GetPlayerServices().FireSoldierVoiceEvent(kVoiceHit, this);
}

void CSoldier::OnHitBy(CGameObject* source, ContactList& hit) {
  const bool bot = m_pAI->OrderMode() == CSoldierAIInterface::kOrderModeBot;
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr) return;
  CGameObject* shooter = projectile->GetOwner();
  CProjectileBullet* bullet = projectile->AsProjectileBullet();
  if (bullet == nullptr) {
    // A thrown projectile's carried word guards its touch: 0, the default, is felt.
    CThrownBullet* thrown = projectile->AsThrownBullet();
    if (thrown != nullptr && thrown->CarriedWord() == 0) TakeThrownTouch(shooter);
    return;
  }

  // Its own shots fly through it, as a player's through his body: each starts within its own
  // hit-zone cylinder, and one across its arms would strike them.
  if (shooter == this) {
    projectile->PassThrough(hit);
    return;
  }
  PlayerServices& services = GetPlayerServices();
  // Set before the zones are tested, so a bullet that then passes between the limbs counts for the
  // AI too.
  m_pAI->SetHitFlag();
  // TODO(pending): a shooter's tracked part learns the AI's group once tracked objects keep
  // their group lists.
  CAITrackedObject* trackable = shooter != nullptr ? shooter->GetAITrackable() : nullptr;
  CDamageMessage message;
  message.InitBulletHit(shooter, this, projectile->GetDamage(), projectile, &hit);
  // The tests below read the zone from the message, so this must come first. A bullet that meets
  // no zone flies on and does no damage, but its shooter is still noted as a threat.
  if (!TestHitZones(bullet, message, nullptr, nullptr)) {
    projectile->PassThrough(hit);
    if (shooter != nullptr) AIAttention_Add(trackable, kMissThreat);
    return;
  }

  // A real hit breaks off combat above level 1. The timer then makes SetCombatLevel answer 0 until
  // it has run out.
  if (m_pAI->GetCombatLevel() > 1) {
    m_pAI->SetCombatLevel(0);
    m_stunTimer = kCombatHoldTicks;
  }
  // Hits of a bullet that opens the window count together while it is open.
  if (message.hitZone == 1 && m_hitCountWindow == 0.0f) {
    m_hitCountWindow = kHitCountWindow;
    m_windowHitCount = 0;
  }
  if (m_hitCountWindow > 0.0f) {
    ++m_windowHitCount;
    message.count = static_cast<uint32_t>(m_windowHitCount);
  } else {
    message.count = 1;
  }

  CGameObject* messageSource = message.GetSource();
  CPlayer* shootingPlayer = messageSource != nullptr && messageSource->AsPlayerBase() != nullptr
                                ? messageSource->AsPlayer()
                                : nullptr;
  const HitZoneIndex zone = static_cast<HitZoneIndex>(message.surface);
  const PlayerTuning& tuning = GetPlayerTuning();
  if (IsHeadHitZone(zone)) {
    // Until the drop model has been thrown a head hit does a quarter of its damage: with a factor
    // of 2, a hit of 40 gives 20 instead of 80. The hit that knocks the model off is itself still
    // reduced, because the amount is set before the toss.
    if (m_dropThrown != 0) {
      message.amount *= tuning.soldierHitFactor3;
    } else {
      message.amount *= tuning.soldierHitFactor3 * 0.25f;
      const float chance = services.IsNetworked() || shootingPlayer != nullptr ? 60.0f : 10.0f;
      if (chance > RandomRangeFloat(0.0f, 100.0f)) {
        RQ::Vector3 velocity;
        projectile->GetVelocity(velocity);
        DropHeldItem(velocity);
      }
    }
  } else {
    message.amount *= SoldierZoneFactor(zone, tuning);
  }
  // From here on a later rule overrides an earlier one: a player's shot at his own team does
  // nothing even with the one-shot setting, and the squad command's fixed damage replaces whatever
  // amount came before.
  if (services.OneShotDebug()) message.amount = kOneShotDamage;
  if (services.HeadOnlyDebug() && !IsHeadHitZone(zone)) message.amount = 0.0f;
  if (m_pAI->GetTeam() != CSoldierAIInterface::kTeamOther && shootingPlayer != nullptr &&
      shootingPlayer->GetTeam() == m_pAI->GetTeam()) {
    message.amount = 0.0f;
  }
  if (!bot && services.GetSquadCommandMode() == 2 && messageSource != nullptr &&
      messageSource->AsPlayerBase() != nullptr && !m_pAI->ArchetypeFlag()) {
    message.amount = m_pAI->FixedDamage();
  }
  if (CEventReceiver* receiver = GetEventReceiver()) receiver->HandleEvent(message);
  // Read after the message has been handled, so it includes this hit.
  const bool dead = m_pAI->IsDead();

  if (shootingPlayer == nullptr) {
    // A soldier's kill of a soldier of the other side makes the killer speak.
    CSoldier* killer = messageSource != nullptr ? messageSource->AsSoldier() : nullptr;
    if (!dead || killer == nullptr) return;
    if (m_pAI->GetTeam() == 2 && killer->m_pAI->GetTeam() == 1) {
      services.FireSoldierVoiceEvent(kVoiceKilledAxis, killer);
    } else if (m_pAI->GetTeam() == 1 && killer->m_pAI->GetTeam() == 2) {
      services.FireSoldierVoiceEvent(kVoiceKilledAllied, killer);
    }
    return;
  }
  if (shootingPlayer->TestFlags(kUncountedFlag) || bot) return;
  const CWeapon* weapon = shootingPlayer->GetCurrentWeapon();
  const int32_t category = services.GetWeaponStatCategory(weapon != nullptr ? weapon->TypeId() : 0);
  if (services.IsDedicatedServer()) return;

  const int32_t playerIndex = shootingPlayer->GetPlayerIndex();
  if (IsHeadHitZone(zone)) services.SetFeatFlags(shootingPlayer, kFeatHeadOrFarHit);
  const double now = services.GetGameTimeSeconds();
  CountedHitClock& clock = shootingPlayer->LastCountedHit();
  // Hits on a team-mate in a team game are not counted. The limited category counts only when
  // kCountedHitWindow has passed since the last counted hit, which the mark below records for hits
  // of any category.
  if (!(services.IsTeamGame() && shootingPlayer->GetTeam() == m_pAI->GetTeam()) &&
      (category != kLimitedCategory || clock.HasPassed(now, kCountedHitWindow))) {
    services.AddPlayerStat(playerIndex, kStatHitsByZoneGroup, HitZoneStatGroup(zone),
                           static_cast<int32_t>(message.count));
    services.AddLocalPlayerStat(kStatHitsByWeapon, category, 1);
    clock.Mark(now);
  }
  if (!dead) return;
  services.AddPlayerStat(playerIndex, kStatKillsByWeapon, category, 1);
  RQ::Vector3 shooterPosition;
  shootingPlayer->GetPosition(shooterPosition);
  const RQ::Vector3 offset = GetWorldMatrix().Row(3) - shooterPosition;
  // Distances are compared squared, which saves the root. A far kill earns its flag whatever the
  // zone, while the close-kill flag is kept from head hits, which have already set theirs above.
  if (offset.LengthSq() > kFarKillSquared) {
    services.SetFeatFlags(shootingPlayer, kFeatHeadOrFarHit);
  } else if (!IsHeadHitZone(zone)) {
    services.SetFeatFlags(shootingPlayer, kFeatCloseKill);
  }
  if (IsHeadHitZone(zone)) services.AddPlayerStat(playerIndex, kStatHeadKills, 0, 1);
}
