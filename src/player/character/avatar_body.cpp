#include "player/character/avatar_body.h"

#include "engine/random.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "object/scene/projectile.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/weapon.h"

namespace {

// The type id of a player's weapon in hand; 0 without one.
uint32_t AvatarBodyWeaponType(const PlayerInterface* player) {
  const CWeapon* weapon = player != nullptr ? player->GetCurrentWeapon() : nullptr;
  return weapon != nullptr ? weapon->TypeId() : 0u;
}

// The zone's share of a hit on a body, heads aside: arms, legs (in a networked multiplayer
// game by the tuning, else halved), hips and the rest.
float AvatarBodyZoneFactor(HitZoneIndex zone, const PlayerTuning& tuning,
                           const PlayerServices& services) {
  if (zone >= 3 && zone <= 8) return tuning.bodyHitFactor1;
  if (zone >= 13 && zone <= 18) {
    return services.IsMultiplayer() && services.IsNetworked() ? tuning.bodyHitFactor2 : 0.5f;
  }
  if (zone == 19 || zone == 20) return tuning.bodyHitFactor2;
  return tuning.bodyHitFactor4;
}

}  // namespace

bool CAvatarBody::DropHeldItem(const RQ::Vector3& velocity) {
  if (DropModel() == 0 || m_dropModelLost != 0) return false;
  return TossDropModel(DropModel(), velocity);
}

bool CAvatarBody::DropHeldItemOnce(const RQ::Vector3& velocity) {
  const bool dropped = DropHeldItem(velocity);
  m_dropModelLost = 1;
  return dropped;
}

void CAvatarBody::OnHitBy(CGameObject* source, ContactList& hit) {
  // A body without a living player takes nothing.
  CGameObject* ownerObject = GetOwner();
  PlayerInterface* victim = ownerObject != nullptr ? ownerObject->AsPlayerInterface() : nullptr;
  if (victim == nullptr || !(victim->GetHealth() > 0.0f)) return;
  CProjectile* projectile = source != nullptr ? source->AsProjectile() : nullptr;
  if (projectile == nullptr) return;
  CGameObject* shooter = projectile->GetOwner();
  // The player's own shots fly through its body.
  if (shooter != nullptr && shooter == ownerObject) {
    projectile->PassThrough(hit);
    return;
  }
  CProjectileBullet* bullet = projectile->AsProjectileBullet();
  if (bullet == nullptr) return;

  PlayerServices& services = GetPlayerServices();
  CDamageMessage message;
  message.InitBulletHit(shooter, this, projectile->GetAvatarDamage(this), projectile, &hit);
  if (!TestHitZones(bullet, message, nullptr, nullptr)) {
    projectile->PassThrough(hit);
    return;
  }

  // The zone's damage; a head hit may knock the drop model off, and then hurts less.
  const HitZoneIndex zone = static_cast<HitZoneIndex>(message.surface);
  m_lastHitZone = zone;
  const PlayerTuning& tuning = GetPlayerTuning();
  if (IsHeadHitZone(zone)) {
    float factor = 1.0f;
    if (RandomRange(0, 99) < kKnockOffChance) {
      RQ::Vector3 velocity;
      projectile->GetVelocity(velocity);
      if (DropHeldItem(velocity)) {
        factor = kKnockOffFactor;
        m_dropModelLost = 1;
      }
    }
    message.amount *= tuning.bodyHitFactor3 * factor;
  } else {
    message.amount *= AvatarBodyZoneFactor(zone, tuning, services);
  }

  // Only the local player counts in the statistics here (a networked shooter counts in his
  // score counters below).
  CPlayer* shootingPlayer = shooter != nullptr ? shooter->AsPlayer() : nullptr;
  services.FireCharacterVoiceEvent(0, this, VoiceSet());
  const int32_t group = HitZoneStatGroup(zone);
  const double now = services.GetGameTimeSeconds();
  const bool teamMates = shootingPlayer != nullptr && services.IsTeamGame() &&
                         shootingPlayer->GetTeam() == victim->GetTeam();
  const uint32_t shootingType = AvatarBodyWeaponType(shootingPlayer);
  if (shootingPlayer != nullptr) {
    if (shootingPlayer->UseOneShotCharge()) message.amount = victim->GetHealth();
    CountedHitClock& clock = shootingPlayer->LastCountedHit();
    if (!teamMates && ((shootingType != kRifleGrenadeType && shootingType != kSecondLimitedType) ||
                       clock.HasPassed(now, kCountedHitWindow))) {
      services.AddPlayerStat(shootingPlayer->GetPlayerIndex(), kStatHitsByZoneGroup, group,
                             static_cast<int32_t>(message.count));
      services.AddLocalPlayerStat(kStatHitsByWeapon, services.GetWeaponStatCategory(shootingType),
                                  1);
      clock.Mark(now);
    }
  }

  // A networked client leaves the damage to the server.
  if (!services.IsNetworked() || services.IsSessionHost()) {
    if (CEventReceiver* receiver = ownerObject->GetEventReceiver()) receiver->HandleEvent(message);
  }

  const bool killed = !(victim->GetHealth() > 0.0f);
  if (!killed) {
    SetAction(kHitAction);
  } else if (!services.IsNetworked() && shootingPlayer != nullptr && !teamMates) {
    services.AddPlayerStat(shootingPlayer->GetPlayerIndex(), kStatKillsByWeapon,
                           services.GetWeaponStatCategory(shootingType), 1);
  }

  // The dedicated server counts into the networked players' score counters; team-mates count
  // too, and only the rifle grenade's hits are held to one a quarter second.
  if (!services.IsDedicatedServer()) return;
  PlayerInterface* shooterPlayer = shooter != nullptr ? shooter->AsPlayerInterface() : nullptr;
  if (NetPlayerScore* score =
          shooterPlayer != nullptr ? services.FindNetPlayerScore(shooterPlayer) : nullptr) {
    const uint32_t type = AvatarBodyWeaponType(shooterPlayer);
    const int32_t category = services.GetWeaponStatCategory(type);
    CountedHitClock& clock = score->LastCountedHit();
    if (type != kRifleGrenadeType || clock.HasPassed(now, kCountedHitWindow)) {
      score->Record(kNetScoreHit, category, group);
      clock.Mark(now);
    }
    if (killed) score->Record(kNetScoreKill, category, -1);
  }
  if (killed) {
    if (NetPlayerScore* score = services.FindNetPlayerScore(victim)) {
      score->Record(kNetScoreDeath, -1, -1);
    }
  }
}
