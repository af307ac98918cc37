// The melee strike: what lies just in front of the camera when the arms' melee animation
// reaches its strike, and the two hits it hands living opponents to.

#include <vector>

#include "engine/random.h"
#include "object/entity/damage_message.h"
#include "object/entity/world.h"
#include "physics_kit/clearance_query.h"
#include "physics_kit/physics_kit.h"
#include "player/character/soldier.h"
#include "player/character/soldier_ai_interface.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/weapon.h"

namespace {

constexpr int32_t kMeleeSwingStat = 0;
constexpr int32_t kMeleeSoldierFoundStat = 2;
constexpr int32_t kMeleeKillStat = 3;
constexpr uint32_t kMeleeSwishAlias = 0x92B56597u;
constexpr uint32_t kMeleeHitAlias = 0x834C2AB6u;
constexpr uint32_t kMeleeWallRayFilter = 16390;
constexpr uint32_t kMeleeSphereFilter = 20;
constexpr float kMeleeReachAhead = 0.25f;
constexpr float kMeleeSphereRadius = 0.25f;
constexpr int32_t kMeleeDropChance = 60;
constexpr int32_t kMeleeBodyHitReaction = 6;
constexpr int32_t kMeleeTeamAny = 3;

// The message travels as the address of the caller's local, so the pointer must not be kept beyond
// that caller. Both callers ignore the result.
bool MeleeDeliver(ScriptObject* holder, CDamageMessage& message) {
  if (holder == nullptr) return false;
  return ScriptObject_SendMessage(&holder, static_cast<int32_t>(CDamageMessage::kTypeId),
                                  reinterpret_cast<uintptr_t>(&message), 0);
}

// A soldier without an AI reads as 0 health, which MeleeStrike treats as not living and
// MeleeHitSoldier counts as killed.
float SoldierHealth(CSoldier* soldier) {
  CSoldierAIInterface* ai = soldier->GetAI();
  return ai != nullptr ? ai->GetStatus().health : 0.0f;
}

// The soldier's side as its AI keeps it (1 Allied, 2 Axis, 3 other).
int32_t SoldierTeam(CSoldier* soldier) {
  CSoldierAIInterface* ai = soldier->GetAI();
  return ai != nullptr ? ai->GetTeam() : soldier->GetTeam();
}

}  // namespace

// Empty hands give 0 damage, but the strike still runs with its stats, sounds and reactions.
float CPlayer::GetMeleeWeaponDamage() const {
  const CWeapon* weapon = GetCurrentWeapon();
  return weapon != nullptr ? weapon->Working().valueY : 0.0f;
}

void CPlayer::AddMeleeStat(int32_t stat) {
  PlayerServices& services = GetPlayerServices();
  if (m_isMultiplayer != 0) {
    services.AddPlayerStat(m_playerIndex, stat, 0, 1);
  } else {
    services.AddLocalPlayerStat(stat, 0, 1);
  }
}

void CPlayer::PlayMeleeSound(uint32_t alias) {
  const uint8_t flags[4] = {0, 0, 0, 0};
  GetPlayerServices().PlaySoundAlias(this, alias, 1.0f, flags);
}

// Casts a ray for walls, gathers what overlaps a small sphere ahead, then sorts the owners into
// soldiers, players and other objects. The swing is counted before any test, so a strike stopped
// by a wall still counts.
void CPlayer::MeleeStrike() {
  AddMeleeStat(kMeleeSwingStat);
  // Without a camera the strike starts from the player's own frame.
  const CGameObject* camera = GetCamera();
  const RQ::Matrix4& frame = camera != nullptr ? camera->WorldMatrix() : WorldMatrix();
  const RQ::Vector3 forward = frame.Row(1);
  const RQ::Vector3 eye = frame.Row(3);
  const RQ::Vector3 centre = eye + forward;
  // With a forward row of length 1 the sphere spans 0.75 to 1.25 from the eye, so the ray ends
  // exactly at its far side.
  const RQ::Vector3 reach = centre + forward * kMeleeReachAhead;
  // From the eye, not from the sphere's centre: a wall nearer than the centre must stop the
  // strike too, or the sphere reaches through it.
  PhysicsKit::AllHitsRayCollector::Hit wall{};
  if (PhysicsKit::CastRayClosest(PhysicsKit::Vec3{eye.x, eye.y, eye.z},
                                 PhysicsKit::Vec3{reach.x, reach.y, reach.z},
                                 kMeleeWallRayFilter, true, &wall)) {
    PlayMeleeSound(kMeleeSwishAlias);
    return;
  }
  std::vector<const PhysicsKit::Collidable*> found;
  // If no sphere can be made the list stays empty and the strike ends as a miss.
  PhysicsKit::Shape* sphere = PhysicsKit::MakeSphere(kMeleeSphereRadius);
  if (sphere != nullptr) {
    PhysicsKit::CollectPenetrations(sphere, PhysicsKit::Vec3{centre.x, centre.y, centre.z},
                                    PhysicsKit::Quat{}, kMeleeSphereFilter, nullptr, nullptr,
                                    &found);
    // Releases the reference from MakeSphere; the query results are collidables, not the shape.
    PhysicsKit::RemoveReference(sphere);
  }
  const float amount = GetMeleeWeaponDamage();
  const int32_t team = GetTeam();
  bool hit = false;
  // Kept across the loop so that a strike that finds several soldiers raises this stat once. It is
  // raised before the team test, so a spared team-mate counts too.
  bool soldierCounted = false;
  for (const PhysicsKit::Collidable* collidable : found) {
    auto* object = static_cast<CGameObject*>(collidable->Owner());
    if (object == nullptr) continue;
    if (object->IsDamageable()) {
      CSoldier* soldier = object->AsSoldier();
      // A dead soldier falls to the else branch and, if AsPlayer gives null, takes plain directed
      // damage like any other object.
      if (soldier != nullptr && SoldierHealth(soldier) > 0.0f) {
        if (!soldierCounted) {
          soldierCounted = true;
          AddMeleeStat(kMeleeSoldierFoundStat);
        }
        const int32_t soldierTeam = SoldierTeam(soldier);
        // A soldier of team 3 is struck whatever the player's team. A spared one leaves hit unset,
        // so the swish can still play.
        if (soldierTeam == kMeleeTeamAny || soldierTeam != team) {
          MeleeHitSoldier(soldier, amount);
          hit = true;
        }
      } else {
        CPlayer* other = object->AsPlayer();
        if (other == nullptr) {
          // Does not set hit, so striking an ordinary object alone still plays the swish.
          SendDirectedDamage(object, amount);
        } else if (other != this && other->GetHealth() > 0.0f) {
          // Team codes on both sides: a team-mate is spared, an enemy struck.
          if (team == kMeleeTeamAny || other->GetTeam() != team) {
            MeleeHitPlayer(other, amount);
            hit = true;
          }
        }
      }
    }
    CAvatarBody* body = object->AsAvatarBody();
    // Outside the damageable test: another player's body only silences the swish and takes no
    // damage here.
    if (body != nullptr && body != GetAvatarBody()) hit = true;
  }
  if (!hit) PlayMeleeSound(kMeleeSwishAlias);
}

// Sends damage from the player's own position, then plays the effects. The health is read after
// delivery because the kill stat depends on what the message did.
void CPlayer::MeleeHitSoldier(CSoldier* soldier, float amount) {
  if (soldier == nullptr) return;
  RQ::Vector3 position;
  GetPosition(position);
  CDamageMessage message;
  message.InitDirected(this, nullptr, amount, position, RQ::Vector3(0.0f, 1.0f, 0.0f));
  MeleeDeliver(soldier->GetScriptObjectRef(), message);
  PlayMeleeSound(kMeleeHitAlias);
  PlayerServices& services = GetPlayerServices();
  // Without a camera the shake is skipped, while damage, sound and stats go on.
  if (CGameObject* camera = GetCamera()) {
    CameraShakeSettings shake;
    shake.values[0] = 5.0f;
    shake.values[1] = 8.0f;
    shake.values[2] = 20.0f;
    services.ShakeCamera(camera, shake, nullptr);
  }
  // Rolls below 60 make the soldier drop the held item along the player's forward row. This
  // happens whether or not the hit killed.
  if (RandomRange(0, 100) < kMeleeDropChance) soldier->DropHeldItem(WorldMatrix().Row(1));
  // Written as a negated comparison so that a NaN health also counts as dead.
  if (!(SoldierHealth(soldier) > 0.0f)) AddMeleeStat(kMeleeKillStat);
}

void CPlayer::MeleeHitPlayer(CPlayer* target, float amount) {
  if (target == nullptr) return;
  RQ::Vector3 at;
  target->GetPosition(at);
  CDamageMessage message;
  message.InitDirected(this, nullptr, amount, at, RQ::Vector3(0.0f, 1.0f, 0.0f));
  // Replaces the message's point with the striker's position after InitDirected was given the
  // target's.
  GetPosition(message.point);
  MeleeDeliver(target->GetScriptObjectRef(), message);
  PlayMeleeSound(kMeleeHitAlias);
  // A kill raises the stat and a survivor gets the hit reaction, never both. The health must be
  // read after the delivery.
  if (!(target->GetHealth() > 0.0f)) {
    AddMeleeStat(kMeleeKillStat);
  } else {
    target->SetBodyActionCode(kMeleeBodyHitReaction);
  }
}
