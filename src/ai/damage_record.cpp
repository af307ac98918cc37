/*
 * Turns damage and float messages into changes of a soldier's health, state and hit tally.
 * OnDamage sorts a message by kind, combat level, source, team and flags, and ApplyHealthChange
 * then derives ratio and state from the new health. Counting a hit and losing health are separate
 * outcomes, so a message can cause one without the other. Setup has to run first, since both
 * message handlers return until its flag is set.
 */
#include "ai/damage_record.h"

#include <algorithm>

#include "object/scene/game_object.h"
#include "object/scene/lod_manager.h"

namespace {

// Network avatars answer the player-base query, a local player the player query.
bool DamageRecordIsPlayerSource(const CGameObject* source) {
  return source != nullptr && (source->AsPlayer() != nullptr || source->AsPlayerBase() != nullptr);
}

}  // namespace

AIDamageRecordHost::~AIDamageRecordHost() = default;

void AIDamageRecord::Setup(AIDamageRecordHost& ai, float newMaxHealth, float startHealth) {
  flags |= kSetUp;
  maxHealth = newMaxHealth;
  health = 0.0f;
  // A new life: its death is reported again.
  lethalReported_ = false;
  // Applied as a change from 0, so the start health is clamped too: 150 with a maximum of 100
  // gives 100.
  ApplyHealthChange(startHealth, ai);
}

void AIDamageRecord::ClearFrameCounts() {
  hitsThisFrame = 0;
  secondFrameCount = 0;
}

void AIDamageRecord::CountHit(const CDamageMessage& message) {
  ++hitsThisFrame;
  lastDamage = message;
}

void AIDamageRecord::CountFriendlyHit(const CDamageMessage& message,
                                      const AIDamageRecordHost& ai) {
  const CGameObject* source = message.GetSource();
  if (DamageRecordIsPlayerSource(source) && !ai.IsNemesisOf(source)) {
    CountHit(message);
    hitTally += 1.0f;
    return;
  }
  if ((flags & kIgnoresFurtherHits) != 0) return;
  CountHit(message);
  hitTally += 1.0f;
  // The hit that reaches the limit is still counted; the next one on this path stops at the test
  // above. Only the counting ends, as OnDamage can still lower the health.
  if (hitTally >= kFriendlyHitLimit) flags |= kIgnoresFurtherHits;
}

void AIDamageRecord::ApplyHealthChange(float delta, AIDamageRecordHost& ai) {
  health = std::min(std::max(health + delta, 0.0f), maxHealth);
  // Without a maximum there is no ratio to speak of (and no division by 0).
  healthRatio = maxHealth > 0.0f ? health / maxHealth : 0.0f;
  if (health <= 0.0f) {
    state = kDead;
  } else if (healthRatio > kHealthyRatio) {
    state = kHealthy;
  } else if (healthRatio > kHurtRatio) {
    state = kHurt;
  } else {
    // Critical holds while the ratio stays at or below 0.3, even through small heals. With maximum
    // 100, health 35 and a hit of 10, the ratio is 0.25: critical if the flag is set and no rig is
    // occupied, otherwise hurt.
    if (state != kCritical) state = kHurt;
    if ((flags & kMayBecomeCritical) != 0 && delta < 0.0f && !ai.OccupiesRig()) {
      state = kCritical;
      flags |= kBecameCritical;
    }
  }
}

void AIDamageRecord::ReportLethal(AIDamageRecordHost& ai) {
  if (lethalReported_) return;
  // Set before the calls, so a lethal message arriving from inside them returns at once.
  lethalReported_ = true;
  ai.SetWounded(true);
  ai.OnKilled(true);
  ai.DestroyOwner();
}

void AIDamageRecord::OnDamage(const CDamageMessage& message, AIDamageRecordHost& ai) {
  if ((flags & kSetUp) == 0) return;
  float amount = message.amount;
  const int32_t level = ai.GetCombatLevel();
  const uint32_t kind = message.kind;

  if (kind == kDamageBleed) {
    if (level > 1) return;
    // Bleeding counts as a hit only when it takes the last of the health.
    if (amount >= health) CountHit(message);
    if (amount != 0.0f) ApplyHealthChange(-amount, ai);
    return;
  }

  const bool lethal = kind >= kDamageKind6 && kind <= kDamageKind9;
  if (lethal) {
    // Taking exactly the remaining health brings it to 0 whatever amount the message carries,
    // without consulting the flags and team test below.
    amount = health;
    CountHit(message);
    if (amount != 0.0f) ApplyHealthChange(-amount, ai);
  } else {
    const CGameObject* source = message.GetSource();
    if (level > 1) {
      if (!DamageRecordIsPlayerSource(source)) return;
      if (CLodClient* component = ai.GetAIComponent()) component->NotifyPlayerHit();
    }
    if ((flags & kIgnoresDamage) != 0) return;
    if ((flags & kOnlyPlayersDamage) != 0 && source != nullptr &&
        !DamageRecordIsPlayerSource(source)) {
      CountFriendlyHit(message, ai);
      return;
    }
    if (ai.GetTeam() == message.team && message.team != kTeamHostileToAll &&
        (flags & kTakesOwnTeamDamage) == 0) {
      return;
    }
    CountFriendlyHit(message, ai);
    if (amount != 0.0f) ApplyHealthChange(-amount, ai);
    return;
  }

  // Kinds 7 and 8 always end the soldier; 6 and 9 only at combat level 3.
  if (kind == kDamageKind7 || kind == kDamageKind8 || level == 3) ReportLethal(ai);
}

void AIDamageRecord::OnFloat(const CFloatMessage& message, AIDamageRecordHost& ai) {
  if ((flags & kSetUp) == 0) return;
  lastFloat.SetValue(message.value);
  ApplyHealthChange(message.value, ai);
}
