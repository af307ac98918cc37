// The player's body in the physics world: its own sliding shape proxy and phantom, the step
// that turns the movement code's target into the proxy's velocity, the support test with the
// landing and fall damage that follows it, and the pickups and grenades within reach.

#include <cmath>
#include <new>

#include "object/props/static_object_types.h"
#include "object/spawning/spawned_objects.h"
#include "physics/character_proxy.h"
#include "physics_kit/character_proxy_kit.h"
#include "physics_kit/kit_vectors.h"
#include "physics_kit/physics_kit.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/context_actions.h"
#include "player/player.h"
#include "player/player_services.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

using PhysicsKit::Vec3;

// The phantom's listener: pickups (layer 13) and grenades (layers 9 to 11) that touch the
// player go to its two lists; the phantom never keeps them, so the proxy does not walk on them.
class PlayerPhantomListener {
 public:
  explicit PlayerPhantomListener(CPlayer* owner) : m_owner(owner) {}
  // False (the kit's reject) for the layers listed, true (the default) for the others.
  bool OverlapAdded(const PhysicsKit::Collidable* other);
  void OverlapRemoved(const PhysicsKit::Collidable* other);

  // The kit calls back through plain function pointers, so these two statics turn the context
  // pointer into the listener. It must be the same pointer that CreatePhysicsProxy hands to
  // SetPhantomListeners.
  static bool Added(void* context, const PhysicsKit::Collidable*,
                    const PhysicsKit::Collidable* other) {
    return static_cast<PlayerPhantomListener*>(context)->OverlapAdded(other);
  }
  static bool Removed(void* context, const PhysicsKit::Collidable*,
                      const PhysicsKit::Collidable* other) {
    static_cast<PlayerPhantomListener*>(context)->OverlapRemoved(other);
    return true;
  }

 private:
  // The list the object's layer belongs to, null for any other layer or phase.
  PlayerHitList* ListFor(const PhysicsKit::Collidable* other, CGameObject** object) const;

  // Not owned: the player creates this listener in CreatePhysicsProxy and destroys it in
  // ReleasePhysics.
  CPlayer* m_owner;
};

namespace {

// The capsule's axis runs from 0.3 to 1.5, and the radius adds 0.3 at both ends, so the body
// reaches from 0 to 1.8 above the proxy's position.
constexpr float kPlayerPhysicsCapsuleRadius = 0.3f;
constexpr float kPlayerPhysicsCapsuleTop = 1.5f;
constexpr float kPlayerPhysicsCapsuleBottom = 0.3f;
constexpr float kPlayerPhysicsLandingAirTicks = 16.0f;
constexpr float kPlayerPhysicsSafeFall = 4.0f;
// One eleventh: the damage scale reaches 1 at eleven units beyond the free fall of 4, which is a
// drop of 15.
constexpr float kPlayerPhysicsFallScale = 0.0909091f;
constexpr float kPlayerPhysicsFallSpeedCap = -15.0f;
constexpr float kPlayerPhysicsReachHeight = 2.0f;
// Lifts the ray's end off the object's origin, so that the floor an item lies on does not count as
// an obstacle.
constexpr float kPlayerPhysicsRayLift = 0.05f;
constexpr uint32_t kPlayerPhysicsRayWordMultiplayer = 16390;
constexpr uint32_t kPlayerPhysicsRayWordSingle = 16389;
constexpr uint32_t kPlayerPhysicsNetLandingBit = 0x20000;
constexpr int32_t kPlayerPhysicsCueLanding = 15;
constexpr int32_t kPlayerPhysicsGamePhaseLoad = 1;
constexpr int32_t kPlayerPhysicsGamePhaseEnd = 4;
// A game-mode item (kinds 6, 8 and 9) stands taller: its ray ends a metre higher.
constexpr float kPlayerPhysicsRaisedKindLift = 1.0f;
// The kinds of the offers a pickup check renews: swap, throw-back, collect, take a kit.
constexpr uint32_t kPlayerPhysicsOfferKinds[] = {ContextAction::kSwapWeapon,
                                                 ContextAction::kThrowBack,
                                                 ContextAction::kCollect,
                                                 ContextAction::kTakeMedkit};

float PlayerPhysicsClamp(float value, float low, float high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace

// ---- the hit list ----

void PlayerHitList::Init(const char* listTag, uint32_t entries) {
  // An earlier block is unlinked and freed first, so Init may be called again on a list in use.
  Release();
  tag = listTag;
  // With no entries or no memory the capacity stays 0 and Add refuses each object. Leaving here
  // also keeps the entries - 1 below from wrapping round.
  if (entries == 0) return;
  void* block = PoolAlloc(kPoolGame, listTag, static_cast<int32_t>(entries * sizeof(Entry)), 0,
                          16, 0);
  if (block == nullptr) return;
  storage = static_cast<Entry*>(block);
  // The pool hands out raw memory, and each entry holds an object reference that must be
  // constructed before Assign can work on it.
  for (uint32_t i = 0; i < entries; ++i) new (&storage[i]) Entry();
  // The free chain runs through the entries in order.
  for (uint32_t i = 0; i + 1 < entries; ++i) storage[i].next = &storage[i + 1];
  storage[entries - 1].next = nullptr;
  freeChain = &storage[0];
  capacity = entries;
  // Recorded so that Release gives the block back to the pool it came from.
  ownsStorage = 1;
  poolId = static_cast<int32_t>(kPoolGame);
}

// Clear comes first because it drops the object references of the linked entries while they still
// exist. The fields end as those of a list without storage, so a second call finds nothing to
// free.
void PlayerHitList::Release() {
  Clear();
  if (storage != nullptr) {
    for (uint32_t i = 0; i < capacity; ++i) storage[i].~Entry();
    if (ownsStorage != 0) PoolFree(static_cast<uint32_t>(poolId), storage);
  }
  storage = nullptr;
  freeChain = nullptr;
  capacity = 0;
  ownsStorage = 0;
  poolId = -1;
}

// Takes the head of the free chain and links it at the tail, so the list keeps the order of
// arrival. Duplicates are not looked for: an object added twice holds two entries, and each
// RemoveObject call takes off one.
bool PlayerHitList::Add(CGameObject* object) {
  if (count >= capacity || freeChain == nullptr) return false;
  Entry* entry = static_cast<Entry*>(freeChain);
  freeChain = entry->next;
  entry->object.Assign(object);
  // The list is a ring through the sentinel, so an empty list needs no special case. The old tail
  // must be read here, before sentinel.prev is overwritten below.
  entry->prev = sentinel.prev;
  entry->next = &sentinel;
  sentinel.prev->next = entry;
  sentinel.prev = entry;
  ++count;
  return true;
}

// The entry must be linked in this list. Afterwards its next pointer leads into the free chain, so
// a caller that walks the list has to fetch the following entry before calling this.
void PlayerHitList::Remove(Entry* entry) {
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  // The reference is dropped now, so that an unused entry does not go on referring to an object.
  entry->object.Assign(nullptr);
  entry->prev = nullptr;
  entry->next = freeChain;
  freeChain = entry;
  --count;
}

bool PlayerHitList::RemoveObject(const CGameObject* object) {
  for (Entry* entry = First(); entry != nullptr; entry = Next(entry)) {
    if (entry->object.get() == object) {
      Remove(entry);
      // Returning at once matters: the removed entry's next pointer no longer belongs to the list.
      return true;
    }
  }
  return false;
}

void PlayerHitList::Clear() {
  Entry* entry = First();
  while (entry != nullptr) {
    Entry* next = Next(entry);
    Remove(entry);
    entry = next;
  }
}

bool PlayerHitList::Contains(const CGameObject* object) const {
  for (Entry* entry = First(); entry != nullptr; entry = Next(entry)) {
    if (entry->object.get() == object) return true;
  }
  return false;
}

// ---- the phantom listener ----

PlayerHitList* PlayerPhantomListener::ListFor(const PhysicsKit::Collidable* other,
                                              CGameObject** object) const {
  // In phases 1 and 4 neither the start nor the end of an overlap changes the lists, and an added
  // collidable gets the default answer.
  const int32_t phase = GetPlayerServices().GetGamePhase();
  if (phase == kPlayerPhysicsGamePhaseLoad || phase == kPlayerPhysicsGamePhaseEnd) return nullptr;
  // Only bodies count: another phantom (a character's) is never a pickup.
  if (other == nullptr || PhysicsKit::IsPhantom(other)) return nullptr;
  // A collidable may be part of a larger one. The owner is read from the root, or from the
  // collidable itself when it has none.
  const PhysicsKit::Collidable* root = other->root != nullptr ? other->root : other;
  auto* owner = static_cast<CGameObject*>(root->Owner());
  if (owner == nullptr) return nullptr;
  const uint8_t layer = owner->GetCollisionLayer();
  *object = owner;
  if (layer == 13) return &m_owner->m_pickupHits;
  if (layer == 9 || layer == 10 || layer == 11) return &m_owner->m_grenadeHits;
  return nullptr;
}

bool PlayerPhantomListener::OverlapAdded(const PhysicsKit::Collidable* other) {
  CGameObject* object = nullptr;
  PlayerHitList* list = ListFor(other, &object);
  if (list == nullptr) return true;
  // The answer depends on the layer and not on whether Add found room, so a pickup that a full
  // list refuses is still kept out of the phantom.
  list->Add(object);  // a full list keeps what it has
  return false;
}

void PlayerPhantomListener::OverlapRemoved(const PhysicsKit::Collidable* other) {
  CGameObject* object = nullptr;
  PlayerHitList* list = ListFor(other, &object);
  if (list != nullptr) list->RemoveObject(object);
}

// ---- the proxy ----

bool CPlayer::CreatePhysicsProxy(uint32_t filterWord) {
  // Whatever an earlier call built is taken down first, even if no world exists now. A failed call
  // therefore leaves the player without a proxy, not with the old one.
  ReleasePhysics();
  if (!PhysicsKit::HasPhysicsWorld()) return false;
  m_proxyShape = PhysicsKit::MakeCapsule({0.0f, 0.0f, kPlayerPhysicsCapsuleTop},
                                         {0.0f, 0.0f, kPlayerPhysicsCapsuleBottom},
                                         kPlayerPhysicsCapsuleRadius);
  PhysicsKit::Collidable* phantom =
      PhysicsKit::AddShapePhantom(m_proxyShape, Vec3{}, PhysicsKit::Quat{}, filterWord);
  if (phantom == nullptr) {
    PhysicsKit::RemoveReference(m_proxyShape);
    m_proxyShape = nullptr;
    return false;
  }
  // The cast to CGameObject comes before the conversion to an integer because ListFor casts the
  // stored value back to exactly that type. Another base's address could differ.
  phantom->SetProperty(PhysicsKit::kPropertyOwner,
                       reinterpret_cast<uintptr_t>(static_cast<CGameObject*>(this)));
  // A full pool leaves the player without its pickup lists (the pool says so).
  m_phantomListener =
      CreateInPool<PlayerPhantomListener>(kPoolGame, "PlayerPhantomListener", this);
  if (m_phantomListener != nullptr) {
    PhysicsKit::SetPhantomListeners(phantom, &PlayerPhantomListener::Added,
                                    &PlayerPhantomListener::Removed, m_phantomListener);
    // Overlaps the listener turns away must still be heard ending, or a pickup that was
    // listed would stay listed after the player walked off.
    PhysicsKit::SetPhantomReportsRejectedEnds(phantom, true);
  }

  PhysicsKit::SlidingShapeProxyInfo info;
  info.dynamicFriction = 1.0f;
  info.staticFriction = 0.0f;
  info.keepContactTolerance = 0.1f;
  info.up = PhysicsKit::WorldUp();
  info.extraUpStaticFriction = 0.0f;
  info.extraDownStaticFriction = 0.0f;
  info.shapePhantom = phantom;
  info.keepDistance = 0.1f;
  info.contactAngleSensitivity = 10.0f;
  info.userPlanes = 4;
  // The largest float, which in effect sets no speed limit for the solver.
  info.maxCharacterSpeedForSolver = 3.402823466e+38f;
  // A quarter turn in radians, so the proxy itself treats no slope up to the vertical as too
  // steep. Which ground counts as walkable is decided in UpdateGroundContact.
  info.maxSlope = 1.5707964f;
  info.penetrationRecoverySpeed = 1.0f;
  m_proxy = PhysicsKit::SlidingShapeProxy::Create(info);
  if (m_proxy == nullptr) {
    // The phantom is cut off from the listener before the listener is destroyed, so removing the
    // phantom cannot call into freed memory.
    PhysicsKit::SetPhantomListeners(phantom, nullptr, nullptr, nullptr);
    DestroyInPool(kPoolGame, m_phantomListener);
    PhysicsKit::RemoveBody(phantom);
    PhysicsKit::RemoveReference(m_proxyShape);
    m_proxyShape = nullptr;
    return false;
  }
  // Lets ReleasePhysics tell whether the phantom's world is still the current one.
  m_proxyWorldSerial = PhysicsKit::WorldSerial();
  // Without it (a full pool) the player stands on ground of no material.
  m_groundListener = CreateInPool<PlayerProxyListener>(
      kPoolPhysics, "PlayerProxyListener", PhysicsKit::GetWorldInfo().gravity, this);
  m_proxy->AddListener(m_groundListener);
  // The phantom was made at the origin. This moves it to the player and makes the target equal to
  // the position, so the first step does not see a jump.
  ResetPhysicsPosition();
  return true;
}

// Each part is tested on its own, so this also works on a body that was only partly built.
// Listeners are detached before they are destroyed, and the phantom is reached through the proxy,
// so it has to go before the proxy is deleted.
void CPlayer::ReleasePhysics() {
  if (m_groundListener != nullptr) {
    if (m_proxy != nullptr) m_proxy->RemoveListener(m_groundListener);
    DestroyInPool(kPoolPhysics, m_groundListener);
  }
  if (m_proxyShape != nullptr) {
    PhysicsKit::RemoveReference(m_proxyShape);
    m_proxyShape = nullptr;
  }
  if (m_proxy != nullptr) {
    PhysicsKit::Collidable* phantom = m_proxy->ShapePhantom();
    // A proxy whose world has gone already lost its phantom with it.
    const bool live = phantom != nullptr && PhysicsKit::HasPhysicsWorld() &&
                      PhysicsKit::WorldSerial() == m_proxyWorldSerial;
    if (live) {
      PhysicsKit::SetPhantomListeners(phantom, nullptr, nullptr, nullptr);
      PhysicsKit::RemoveBody(phantom);
    }
    // The proxy object belongs to the player and is deleted even when its world has gone.
    delete m_proxy;
    m_proxy = nullptr;
  }
  DestroyInPool(kPoolGame, m_phantomListener);
}

// The proxy follows the player here, the reverse of a normal step. The target is reset as well, or
// the next step would turn the distance to the old target into velocity.
void CPlayer::ResetPhysicsPosition() {
  RQ::Vector3 position;
  GetPosition(position);
  if (m_proxy != nullptr) m_proxy->SetPosition(PhysicsKit::ToKit(position));
  m_velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
  m_stepPosition = position;
  m_targetPosition = position;
}

// On false the output is left untouched, so callers must test the result before they read it.
bool CPlayer::GetDeathCameraJoint(RQ::Vector3& out) {
  if (m_arms == nullptr) return false;
  const float* joint = m_arms->GetJointMatrixByHash(kDeathCameraJoint);
  if (joint == nullptr) return false;
  const RQ::Matrix4& w = WorldMatrix();
  // Elements 12 to 14 are the translation row, the joint's place relative to the player.
  const float x = joint[12], y = joint[13], z = joint[14];
  // Row vectors: the point times the player's world matrix.
  out = RQ::Vector3(x * w.m[0] + y * w.m[4] + z * w.m[8] + w.m[12],
                    x * w.m[1] + y * w.m[5] + z * w.m[9] + w.m[13],
                    x * w.m[2] + y * w.m[6] + z * w.m[10] + w.m[14]);
  return true;
}

// Turns the support test into the in-air and supported flags, and settles the fall when walkable
// ground is reached. The flags of the previous call are read before they are rewritten, which is
// how a landing or a take-off is noticed.
void CPlayer::UpdateGroundContact() {
  if (m_proxy == nullptr) return;
  Vec3 normal;
  const PhysicsKit::SupportState state = m_proxy->CheckSupport(Vec3{0.0f, 0.0f, -1.0f}, &normal);
  m_groundNormal = PhysicsKit::FromKit(normal);
  // The squared length is compared, so this stands for a length of 0.001. Without a contact
  // m_lastGroundNormal keeps the last real normal.
  if (PhysicsKit::Dot(normal, normal) >= 0.000001f) {
    m_lastGroundNormal = m_groundNormal;
  }
  RQ::Vector3 position;
  GetPosition(position);
  const float walkable = m_groundListener != nullptr ? m_groundListener->walkableLimit
                                                     : PlayerProxyListener::kWalkableLimit;
  bool grounded = false;
  if (state == PhysicsKit::kSupported) {
    const bool inAir = (m_flags & PlayerFlag::kInAir) != 0;
    // Only a longer time in the air earns the landing cue and the weapon's message, so small steps
    // down stay silent. The test must come before m_airTime is zeroed below.
    if (inAir && m_airTime > kPlayerPhysicsLandingAirTicks) {
      if (m_groundListener != nullptr && m_groundListener->groundMaterial >= 0) {
        m_surfaceType = static_cast<uint16_t>(m_groundListener->groundMaterial);
      }
      PlaySoundCue(kPlayerPhysicsCueLanding);
      if (m_currentWeapon != nullptr) m_currentWeapon->SendScriptMessage(kLandedMessage, 0);
    }
    m_airTime = 0.0f;
    // For a unit normal, z is the cosine of the slope: 1 on flat ground, 0 on a wall. Support that
    // is too steep still resets the air time, but the player stays in the air and the fall height
    // goes on being tracked.
    if (normal.z > walkable) {
      if (inAir) {
        // Measured from the highest point of the flight, not from where it began. If no height was
        // tracked yet, the top is -99999, so h is negative and nothing is hurt.
        const float h = m_fallTopZ - position.z;
        if (h > kPlayerPhysicsSafeFall) {
          const float f =
              PlayerPhysicsClamp((h - kPlayerPhysicsSafeFall) * kPlayerPhysicsFallScale, 0, 1);
          // From 35 just past a drop of 4 up to 250 at 15 and more. A drop of 9.5 gives f = 5.5 /
          // 11 = 0.5, so the damage is 142.5 and the cue is 29.
          TakeDamage(35.0f + 215.0f * f);
          const int32_t cue = f > 0.666667f ? 30 : (f > 0.333333f ? 29 : 28);
          PlaySoundCue(cue);
          GetPlayerServices().PlaySoldierVoiceEvent(this, kFallVoiceEvent);
        }
      } else if ((m_flags & (PlayerFlag::kHeavyGravity | PlayerFlag::kNoInput)) != 0) {
        // Reached only if the in-air flag was already clear, so the check that ends a flight does
        // not send this. The next one does, if either flag is still set.
        SendScriptMessage(kLandedControlMessage, 0);
      }
      m_flags = (m_flags & ~PlayerFlag::kInAir) | PlayerFlag::kSupported;
      // Far below playable heights, so the first airborne check replaces it with the current
      // height.
      m_fallTopZ = -99999.0f;
      grounded = true;
    }
  }
  if (!grounded) {
    // The supported flag is cleared just below, so this marks the player once on leaving the
    // ground and not on each airborne check. Standing on a steep slope does not count as leaving.
    if (state != PhysicsKit::kSupported && m_isMultiplayer != 0 &&
        GetPlayerServices().IsNetworked() && (m_flags & PlayerFlag::kSupported) != 0 &&
        m_itemTimerOn != 0 && AsNetworkPlayer() != nullptr) {
      GetPlayerServices().MarkNetworkPlayerDirty(this, kPlayerPhysicsNetLandingBit);
    }
    m_flags = (m_flags & ~PlayerFlag::kSupported) | PlayerFlag::kInAir;
  }
  SetBodyJumping((m_flags & PlayerFlag::kInAir) != 0);
  // Runs after the flags are set, so the first check in the air already starts the tracking. While
  // the player rises the top rises too, and a jump from a ledge is measured from its peak.
  if ((m_flags & PlayerFlag::kInAir) != 0 && position.z > m_fallTopZ) m_fallTopZ = position.z;
}

// ---- the step ----

void CPlayer::PhysicsStep(float ticks) {
  if (m_isMultiplayer != 0) m_contextActions.Remove(ContextAction::kMultiplayerDroppedId);
  // A held player does not move, but the support test at the end of the step still runs.
  if ((m_flags & PlayerFlag::kHeldInPlace) != 0) {
    ResetPhysicsPosition();
  } else if (m_proxy != nullptr && std::isfinite(ticks) && ticks > 0.0f) {
    // A step of no time moves nothing: both divisions below need it.
    const float s = ticks * kSecondsPerTick;
    const Vec3 p0 = m_proxy->Position();
    // The velocity that would reach the target in exactly this step: a target 0.1 away with s at
    // 0.02 gives a speed of 5.
    Vec3 v{(m_targetPosition.x - p0.x) / s, (m_targetPosition.y - p0.y) / s,
           (m_targetPosition.z - p0.z) / s};
    const bool dead = m_deathLatched != 0;
    RQ::Vector3 joint;
    const bool hasJoint = dead && GetDeathCameraJoint(joint);
    if (dead) {
      // Without the arms' joint the dead player's proxy keeps its place.
      v = hasJoint ? Vec3{(joint.x - p0.x) / s, (joint.y - p0.y) / s, 0.0f} : Vec3{};
    }
    const Vec3 g = PhysicsKit::GetWorldInfo().gravity;
    if ((m_flags & PlayerFlag::kSupported) != 0 && (m_flags & PlayerFlag::kInAir) == 0) {
      const float h = std::sqrt(v.x * v.x + v.y * v.y);
      const Vec3 n = PhysicsKit::ToKit(m_groundNormal);
      if (h > 0.0f && (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f)) {
        const Vec3 d{v.x / h, v.y / h, 0.0f};
        // For a unit normal this is the heading with its part along the normal removed, so the
        // player follows the slope instead of pushing into it or leaving it. On flat ground the
        // heading is unchanged. Up a 45 degree slope (1, 0, 0) becomes (0.5, 0, 0.5), which also
        // slows the climb. The target's own vertical part is dropped.
        const Vec3 along = PhysicsKit::Cross(n, PhysicsKit::Cross(d, n));
        v = Vec3{h * along.x, h * along.y, h * along.z};
      }
    } else if ((m_flags & PlayerFlag::kHeavyGravity) != 0) {
      // Gravity is added to the velocity toward the target, not to that of the last step. Only
      // this branch has a cap on the fall, and it wins over kNoInput when both flags are set.
      v = Vec3{v.x + g.x * 6.0f * s, v.y + g.y * 6.0f * s, v.z + g.z * 6.0f * s};
      if (v.z < kPlayerPhysicsFallSpeedCap) v.z = kPlayerPhysicsFallSpeedCap;
    } else if ((m_flags & (PlayerFlag::kNoInput | PlayerFlag::kOnMountedGun)) == 0) {
      v = Vec3{v.x + g.x * 2.0f * s, v.y + g.y * 2.0f * s, v.z + g.z * 2.0f * s};
    }
    const bool frozen = m_frozenFrames != 0;
    const bool still = frozen || (dead && !hasJoint);
    if (still) v = Vec3{};
    m_proxy->SetVelocity(v);
    // Without Integrate the proxy stays where it is, so p1 equals p0.
    if (!still) m_proxy->Integrate(s, g);
    const Vec3 p1 = m_proxy->Position();
    Vec3 delta = PhysicsKit::Sub(p1, p0);
    if (frozen) {
      delta = Vec3{};
      // Counts steps, not time. Steps in which the player is held, or that have no duration, do
      // not use up a frozen frame.
      --m_frozenFrames;
    }
    // Movement per tick, not per second, and taken from the distance really covered: a player
    // pushing against a wall gets no speed from it. UpdateHealth relies on this unit.
    m_velocity = RQ::Vector3(delta.x / ticks, delta.y / ticks, delta.z / ticks);
    if (!dead) {
      // The player takes the proxy's place before CheckPickups, which casts its rays from the
      // player's position.
      SetPosition(PhysicsKit::FromKit(p1));
      CheckPickups();
    } else if (hasJoint) {
      RQ::Vector3 position;
      GetPosition(position);
      // The proxy moved toward the joint, so the player is shifted by whatever the joint is ahead
      // of it. With the joint at x 10.4 and the proxy stopped at 10.1, the player moves back by
      // 0.3. The height changes by as much as the proxy's did.
      position.x -= joint.x - p1.x;
      position.y -= joint.y - p1.y;
      position.z -= p0.z - p1.z;
      SetPosition(position);
      ResetPhysicsPosition();
      RQ::Vector3 again;
      // The reset has just put the proxy at the player's origin. The joint moved along with the
      // player, so it is asked for again and the proxy goes back beneath it.
      if (GetDeathCameraJoint(again)) m_proxy->SetPosition(Vec3{again.x, again.y, position.z});
    }
  }
  UpdateGroundContact();
  if (m_groundListener != nullptr && m_groundListener->groundMaterial >= 0) {
    m_surfaceType = static_cast<uint16_t>(m_groundListener->groundMaterial);
  }
}

// ---- pickups and grenades ----

void CPlayer::CheckPickups() {
  // An offer made again during the check replaces its marked record and stays; the others go
  // at its end.
  for (uint32_t kind : kPlayerPhysicsOfferKinds) m_contextActions.MarkKind(kind);
  const uint32_t mask = (m_weaponSlot1 != nullptr ? m_weaponSlot1->TypeId() : 0u) |
                        (m_weaponSlot2 != nullptr ? m_weaponSlot2->TypeId() : 0u);
  if (mask != m_weaponTypeMask) m_weaponTypeMask = mask;
  PlayerServices& services = GetPlayerServices();
  // TryPickUp marks the slots it finds between this call and EndSpawnedReachCheck. Nothing returns
  // in between, so the two calls stay paired.
  services.BeginSpawnedReachCheck();
  const uint32_t rayWord =
      m_isMultiplayer != 0 ? kPlayerPhysicsRayWordMultiplayer : kPlayerPhysicsRayWordSingle;
  RQ::Vector3 player;
  GetPosition(player);
  PhysicsKit::AllHitsRayCollector::Hit hit{};

  const uint32_t n = m_pickupHits.count;
  // At most two pickups are handled per check, and the cursor takes turns through longer lists.
  // With five entries the checks cover 0 and 1, then 2 and 3, then 4, and then start again at 0.
  uint32_t budget = 2;
  if (n < 3) {
    budget = n;
    m_pickupCursor = 0;
  }
  if (m_pickupCursor >= n) m_pickupCursor = 0;
  PlayerHitList::Entry* entry = m_pickupHits.First();
  for (uint32_t i = 0; i < m_pickupCursor && entry != nullptr; ++i) {
    entry = m_pickupHits.Next(entry);
  }
  uint32_t position = m_pickupCursor;
  while (budget > 0 && entry != nullptr) {
    // The next entry is taken first: handling may remove this one.
    PlayerHitList::Entry* next = m_pickupHits.Next(entry);
    CGameObject* object = entry->object.get();
    if (object == nullptr) {
      // The object went away while it was listed. The position is not advanced, because the
      // following entry moves into this place, but the attempt still costs budget.
      m_pickupHits.Remove(entry);
    } else {
      ++position;
      RQ::Vector3 o;
      object->GetPosition(o);
      float endZ = o.z + kPlayerPhysicsRayLift;
      StaticCollisionDescription info;
      // The category is read only after the lookup has succeeded and filled in info.
      if (services.FindSpawnedObject(object, &info) != nullptr &&
          (info.category == kSpawnKindRaisedA || info.category == kSpawnKindFlagA ||
           info.category == kSpawnKindFlagB)) {
        endZ += kPlayerPhysicsRaisedKindLift;
      }
      // The ray starts level with its end where the player's reach allows. With the player at 0,
      // an item at 0.5 gets a flat ray at 0.55, while one at 3 gets a ray rising from 2 to 3.05.
      const float startZ = PlayerPhysicsClamp(endZ, player.z, player.z + kPlayerPhysicsReachHeight);
      if (!PhysicsKit::CastRayClosest(Vec3{player.x, player.y, startZ}, Vec3{o.x, o.y, endZ},
                                      rayWord, true, &hit)) {
        TryPickUp(object);
      }
    }
    --budget;
    entry = next;
  }
  m_pickupCursor = position;

  entry = m_grenadeHits.First();
  // Unlike the pickups, all listed grenades are looked at in each check.
  while (entry != nullptr) {
    PlayerHitList::Entry* next = m_grenadeHits.Next(entry);
    CGameObject* grenade = entry->object.get();
    if (grenade == nullptr) {
      m_grenadeHits.Remove(entry);
    } else {
      RQ::Vector3 o;
      grenade->GetPosition(o);
      // Both ends use this height, so the ray is level even when the grenade lies above or below
      // the player's reach.
      const float h = PlayerPhysicsClamp(o.z + kPlayerPhysicsRayLift, player.z,
                                         player.z + kPlayerPhysicsReachHeight);
      if (!PhysicsKit::CastRayClosest(Vec3{player.x, player.y, h}, Vec3{o.x, o.y, h}, rayWord,
                                      true, &hit)) {
        OfferThrowBack(grenade);
      }
    }
    entry = next;
  }
  services.EndSpawnedReachCheck();
  for (uint32_t kind : kPlayerPhysicsOfferKinds) m_contextActions.RemoveKind(kind);
}

void CPlayer::TryPickUp(CGameObject* object) {
  if (m_deathLatched != 0 || GetHealth() <= 0.0f) return;
  PlayerServices& services = GetPlayerServices();
  if (!services.HasActiveSpawnedObjects()) return;
  StaticCollisionDescription info;
  SpawnedSlot* slot = object != nullptr ? services.FindSpawnedObject(object, &info) : nullptr;
  if (slot == nullptr) return;
  // Marked before the outcome is known, so a pickup the player cannot use still counts as reached
  // in this check.
  slot->flags |= SpawnedSlot::kMarkBit;
  // True means the pickup is spent. On false it stays in the world and can be tried again by a
  // later check.
  if (HandleWeaponPickup(object, info, slot)) {
    services.UseUpSpawnedObject(slot, info);
  }
}
