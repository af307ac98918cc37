#include "player/character/soldier.h"

#include <algorithm>

#include "engine/random.h"
#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/scene/projectile.h"
#include "player/hit_zones.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"

namespace {

// The zone's share of a hit on a soldier, heads aside: arms, legs, and the rest (hips too).
float SoldierZoneFactor(HitZoneIndex zone, const PlayerTuning& tuning) {
  if (zone >= 3 && zone <= 8) return tuning.soldierHitFactor1;
  if (zone >= 13 && zone <= 18) return tuning.soldierHitFactor2;
  return tuning.soldierHitFactor4;
}

}  // namespace

void SoldierThreatTable::Add(const CAITrackedObject* key, float amount) {
  if (key == nullptr) return;
  Entry* free = nullptr;
  for (Entry& entry : m_entries) {
    if (entry.key == key) {
      entry.amount += amount;
      return;
    }
    if (entry.key == nullptr && free == nullptr) free = &entry;
  }
  if (free == nullptr) return;
  free->key = key;
  free->amount = amount;
}

void CSoldierAI::TakeDamage(float amount) {
  m_status.health = std::max(0.0f, m_status.health - amount);
}

void CSoldier::Receiver::HandleEvent(const CMessage& message) {
  if (message.GetTypeId() != CDamageMessage::kTypeId) return;
  m_owner->m_ai.TakeDamage(static_cast<const CDamageMessage&>(message).amount);
}

CSoldier::CSoldier() : m_receiver(this) {}

void CSoldier::Update(float dt) {
  CCharacter::Update(dt);
  // A non-finite step leaves the window as it is rather than poisoning it.
  if (dt > 0.0f) m_hitCountWindow = std::max(0.0f, m_hitCountWindow - dt);
}

bool CSoldier::DropHeldItem(const RQ::Vector3& velocity) {
  if (m_dropModel == 0 || m_dropModelLost != 0) return false;
  if (!TossDropModel(m_dropModel, velocity)) return false;
  m_dropModelLost = 1;
  return true;
}

void CSoldier::TakeThrownTouch(CGameObject* shooter) {
  CDamageMessage message;
  message.SetSource(shooter, this, 0.0f);
  if (CEventReceiver* receiver = GetEventReceiver()) receiver->HandleEvent(message);
  GetPlayerServices().FireSoldierVoiceEvent(kVoiceHit, this);
}

void CSoldier::OnHitBy(CGameObject* source, ContactList& hit) {
  const bool stateThree = m_ai.GetStatus().state == CSoldierAI::kStateThree;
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
  m_ai.SetHitFlag();
  // TODO(pending): a shooter's AI-trackable part learns the AI's group; no object has one yet.
  CAITrackedObject* trackable = shooter != nullptr ? shooter->GetAITrackable() : nullptr;
  CDamageMessage message;
  message.InitBulletHit(shooter, this, projectile->GetDamage(), projectile, &hit);
  if (!TestHitZones(bullet, message, nullptr, nullptr)) {
    projectile->PassThrough(hit);
    if (shooter != nullptr) m_ai.Threats().Add(trackable, kMissThreat);
    return;
  }

  if (m_ai.GetCombatLevel() > 1) {
    m_ai.SetCombatLevel(0);
    m_combatHoldTimer = kCombatHoldTicks;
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
    if (m_dropModelLost != 0) {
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
  if (services.OneShotDebug()) message.amount = kOneShotDamage;
  if (services.HeadOnlyDebug() && !IsHeadHitZone(zone)) message.amount = 0.0f;
  if (m_ai.GetTeam() != CSoldierAI::kTeamOther && shootingPlayer != nullptr &&
      shootingPlayer->GetTeam() == m_ai.GetTeam()) {
    message.amount = 0.0f;
  }
  if (!stateThree && services.GetSquadCommandMode() == 2 && messageSource != nullptr &&
      messageSource->AsPlayerBase() != nullptr && !m_ai.ArchetypeFlag()) {
    message.amount = m_ai.GetStatus().fixedDamage;
  }
  if (CEventReceiver* receiver = GetEventReceiver()) receiver->HandleEvent(message);
  const bool dead = m_ai.IsDead();

  if (shootingPlayer == nullptr) {
    // A soldier's kill of a soldier of the other side makes the killer speak.
    CSoldier* killer = messageSource != nullptr ? messageSource->AsSoldier() : nullptr;
    if (!dead || killer == nullptr) return;
    if (m_ai.GetTeam() == 2 && killer->m_ai.GetTeam() == 1) {
      services.FireSoldierVoiceEvent(kVoiceKilledAxis, killer);
    } else if (m_ai.GetTeam() == 1 && killer->m_ai.GetTeam() == 2) {
      services.FireSoldierVoiceEvent(kVoiceKilledAllied, killer);
    }
    return;
  }
  if (shootingPlayer->TestFlags(kUncountedFlag) || stateThree) return;
  const CWeapon* weapon = shootingPlayer->GetCurrentWeapon();
  const int32_t category = services.GetWeaponStatCategory(weapon != nullptr ? weapon->TypeId() : 0);
  if (services.IsDedicatedServer()) return;

  const int32_t playerIndex = shootingPlayer->GetPlayerIndex();
  if (IsHeadHitZone(zone)) services.SetFeatFlags(shootingPlayer, kFeatHeadOrFarHit);
  const double now = services.GetGameTimeSeconds();
  CountedHitClock& clock = shootingPlayer->LastCountedHit();
  if (!(services.IsTeamGame() && shootingPlayer->GetTeam() == m_ai.GetTeam()) &&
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
  if (offset.LengthSq() > kFarKillSquared) {
    services.SetFeatFlags(shootingPlayer, kFeatHeadOrFarHit);
  } else if (!IsHeadHitZone(zone)) {
    services.SetFeatFlags(shootingPlayer, kFeatCloseKill);
  }
  if (IsHeadHitZone(zone)) services.AddPlayerStat(playerIndex, kStatHeadKills, 0, 1);
}
