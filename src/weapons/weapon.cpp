/*
 * Runs a gun from creation to release: it copies a shared definition into a working block, lets
 * modifiers change that copy, and turns fire states into projectiles. FindWeaponDefinition
 * supplies the block and CreateWeapon builds the object in the shared pool, which must exist by
 * then. After that the holder writes muzzle, direction, burst count and fire state, and calls
 * HolderUpdate once a frame; this calls Fire when a shot is due, then cools the gun and times the
 * muzzle flash. Fire spends ammunition, refire time and heat, which Reload, AddAmmo and the frame
 * update restore. Two flag bytes tie these steps together, so a bit set in one method is often
 * cleared in another.
 */
#include "weapons/weapon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/math/matrix4.h"
#include "engine/random.h"
#include "object/base/object_pool.h"
#include "weapons/pellet_spread.h"
#include "weapons/player_weapon_types.h"
#include "weapons/projectiles.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon_services.h"
#include "weapons/weapon_types.h"

namespace {

ObjectPool gWeaponPool;

constexpr float kWeaponTwoPi = 6.2831855f;
constexpr float kGrenadeTilt = 0.2617994f;  // 15 degrees
// Compared with a squared length, so directions shorter than 0.001 count as no direction.
constexpr float kMinFireDirectionSq = 0.000001f;
constexpr float kMuzzleFlashTurnRange = 20.0f;
// Weapon types whose shots count at most once per quarter second.
constexpr uint32_t kWeaponRateLimitedStatA = 0x3d07d75cu;
constexpr uint32_t kWeaponRateLimitedStatB = 0xf45e50d5u;
constexpr double kWeaponStatInterval = 0.25;
constexpr int32_t kWeaponUncountedCategory = 2;
// Types whose networked shots keep high precision.
constexpr uint32_t kWeaponPreciseTypeA = 0xbbbd860cu;
constexpr uint32_t kWeaponPreciseTypeB = 0xcae6f38cu;
constexpr int32_t kMuzzleFlashSpawnFlags = 6;

// What a modifier may change: the field of a key and how it is stored.
enum class WeaponFieldKind { kFloat, kInt16, kByte, kWord };
// Describes where a key's value lives as a byte offset into WeaponDefinition, so one routine can
// write fields of different types.
struct WeaponFieldSlot {
  uint32_t key;
  WeaponFieldKind kind;
  size_t offset;
};

#define WEAPON_FIELD(key, kind, member) \
  WeaponFieldSlot { key, WeaponFieldKind::kind, offsetof(WeaponDefinition, member) }
// The kind must match the member's real type, because WeaponModifier_Apply casts the address by it
// alone. Listing clipSize as kFloat, for example, would write four bytes and overwrite refireDelay
// as well. Members without a row, such as projectileIsBullet and projectileTypeId, cannot be
// changed by modifiers.
const WeaponFieldSlot kWeaponFieldSlots[] = {
    WEAPON_FIELD(WeaponKey::kClipSize, kInt16, clipSize),
    WEAPON_FIELD(WeaponKey::kRefireDelay, kInt16, refireDelay),
    WEAPON_FIELD(WeaponKey::kHeatPerShot, kFloat, heatPerShot),
    WEAPON_FIELD(WeaponKey::kHeatLimit, kFloat, heatLimit),
    WEAPON_FIELD(WeaponKey::kMuzzleSpeed, kFloat, muzzleSpeed),
    WEAPON_FIELD(WeaponKey::kWeaponClassId, kWord, weaponClassId),
    WEAPON_FIELD(WeaponKey::kValueU, kFloat, valueU),
    WEAPON_FIELD(WeaponKey::kMinSpread, kFloat, minSpread),
    WEAPON_FIELD(WeaponKey::kAiSpreadFactor, kFloat, aiSpreadFactor),
    WEAPON_FIELD(WeaponKey::kFireMoveSpeed, kFloat, fireMoveSpeed),
    WEAPON_FIELD(WeaponKey::kFireMoveAcceleration, kFloat, fireMoveAcceleration),
    WEAPON_FIELD(WeaponKey::kValueZ, kFloat, valueZ),
    WEAPON_FIELD(WeaponKey::kValueV, kInt16, valueV),
    WEAPON_FIELD(WeaponKey::kPelletsPerShot, kInt16, pelletsPerShot),
    WEAPON_FIELD(WeaponKey::kMaxRounds, kInt16, maxRounds),
    WEAPON_FIELD(WeaponKey::kFlagA, kByte, flagA),
    WEAPON_FIELD(WeaponKey::kFlagB, kByte, flagB),
    WEAPON_FIELD(WeaponKey::kFlagC, kByte, flagC),
    WEAPON_FIELD(WeaponKey::kReloadOnlyWhenEmpty, kByte, reloadOnlyWhenEmpty),
    WEAPON_FIELD(WeaponKey::kAutomatic, kByte, automatic),
    WEAPON_FIELD(WeaponKey::kValueY, kFloat, valueY),
};
#undef WEAPON_FIELD

// Truncation toward zero that stays defined: out-of-range values saturate, NaN gives 0.
int16_t SaturateToInt16(double value) {
  // NaN has to be caught first: it fails both range comparisons below and would reach the integer
  // cast, which is undefined for it. Otherwise 12.9 gives 12, -12.9 gives -12 and 40000 gives
  // 32767.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int16_t>::max())) {
    return std::numeric_limits<int16_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int16_t>::min())) {
    return std::numeric_limits<int16_t>::min();
  }
  return static_cast<int16_t>(std::trunc(value));
}

}  // namespace

// Looks the key up in the slot table and edits the field in place. Operation 0 sets, 1 adds and 2
// multiplies; an unknown key or any other operation leaves the block as it was.
void WeaponModifier_Apply(const WeaponModifierOperation& op, WeaponDefinition& working) {
  const WeaponFieldSlot* slot = nullptr;
  for (const WeaponFieldSlot& candidate : kWeaponFieldSlots) {
    if (candidate.key == op.fieldKey) slot = &candidate;
  }
  if (slot == nullptr) return;
  uint8_t* base = reinterpret_cast<uint8_t*>(&working) + slot->offset;
  const float value = op.Value();
  switch (slot->kind) {
    case WeaponFieldKind::kFloat: {
      float* field = reinterpret_cast<float*>(base);
      if (op.operation == 0) *field = value;
      if (op.operation == 1) *field += value;
      if (op.operation == 2) *field *= value;
      break;
    }
    // An addition truncates the operand first, while a multiplication truncates the product. With
    // a field of 10, adding 2.9 gives 12 and multiplying by 1.25 gives 12 from 12.5. The sums are
    // done in double so that they saturate instead of wrapping.
    case WeaponFieldKind::kInt16: {
      int16_t* field = reinterpret_cast<int16_t*>(base);
      if (op.operation == 0) *field = SaturateToInt16(value);
      if (op.operation == 1) {
        *field = SaturateToInt16(static_cast<double>(*field) + SaturateToInt16(value));
      }
      if (op.operation == 2) *field = SaturateToInt16(static_cast<double>(*field) * value);
      break;
    }
    // Bytes and words take the raw word instead of the float, and adding or multiplying leaves
    // them unchanged. Just the low byte is kept here, so a word of 0x100 stores 0.
    case WeaponFieldKind::kByte:
      if (op.operation == 0) *base = static_cast<uint8_t>(op.valueWord & 0xffu);
      break;
    case WeaponFieldKind::kWord:
      if (op.operation == 0) *reinterpret_cast<uint32_t*>(base) = op.valueWord;
      break;
  }
}

CWeapon::CWeapon(const WeaponCreateInfo& info)
    : m_pDefinition(info.definition), m_typeId(info.typeId), m_pOwner(info.owner) {
  // Keeps the class from the unmodified definition; the class in the working block can be replaced
  // by a modifier.
  m_definitionClass = m_pDefinition != nullptr ? m_pDefinition->weaponClassId : 0u;
  m_pWeaponModel = m_pDefinition != nullptr ? m_pDefinition->modelInstance : nullptr;

  // The cast drops the fraction, leaving a whole step from 0 to 4, so the factor is one of 0.8,
  // 0.9, 1.0, 1.1 or 1.2.
  m_randomFactor = static_cast<float>(static_cast<int32_t>(RandomRangeFloat(0.0f, 4.9f))) * 0.1f +
                   0.8f;

  // Has to come before the rest of the constructor, which reads class, clip size, round limit and
  // projectile kind from the working block.
  ApplyModifiers();
  if (m_working.weaponClassId == kWeaponClassMountedGun) m_flagsB |= kUnlimitedAmmo;

  // All rounds start in the reserve and Reload then moves a clipful out. With maxRounds 120,
  // clipSize 30 and 100 rounds given, the reserve cap is 90 and the weapon starts with 30 in the
  // clip and 70 in reserve.
  m_reserve = std::min(m_working.maxRounds, info.ammunition);
  m_reserveCap = static_cast<int16_t>(
      std::max<int32_t>(0, static_cast<int32_t>(m_working.maxRounds) - m_working.clipSize));
  Reload();

  m_muzzlePosition = RQ::Vector3(0.0f, 0.0f, 0.0f);
  if (m_pOwner != nullptr) SetProjectileLayer(m_pOwner->GetCollisionLayer());

  // Muzzle effects are taken from enemy weapon records alone. A type without such a record keeps a
  // flash scale of 0, no particles and a null flash pointer, which later code tests for.
  if (const EnemyWeaponType* record = EnemyWeaponType::Find(m_typeId)) {
    m_muzzleFlashScale = record->muzzleFlashScale;
    m_pMuzzleParticles = record->muzzleParticles;
    m_muzzleParticleCount = record->muzzleParticleCount;
    CreateMuzzleFlash(static_cast<int32_t>(record->muzzleFlashMesh));
  }

  m_tracker.SetOwner(this, 2);
  if (m_pOwner != nullptr) QueueAttach(this, m_pOwner);
  // The model's render node and its fade range come with weapon render nodes.
}

CWeapon::~CWeapon() = default;

void CWeapon::Destroy(int32_t delayFrames) {
  // The placed object belongs to whoever placed it: only the link goes. The muzzle flash and
  // light are the weapon's own.
  if (GetPlacedObject() != nullptr) PlaceObjectAtOffset(nullptr, RQ::Vector3(0.0f, 0.0f, 0.0f));
  if (m_pMuzzleFlash != nullptr) {
    m_pMuzzleFlash->Destroy(0);
    // Cleared so that neither a later HolderUpdate nor a second Destroy reaches the flash again.
    m_pMuzzleFlash = nullptr;
  }
  // The light is held by a weak reference and may already be gone, hence the test before
  // destroying it.
  if (CGameObject* light = m_muzzleParticle.get()) light->Destroy(0);
  m_muzzleParticle.Assign(nullptr);
  CStaticObject::Destroy(delayFrames);
}

// Left empty because HolderUpdate runs the base class update itself; forwarding from here as well
// could advance the object twice in a frame.
void CWeapon::Update(float) {}
void CWeapon::PostPhysicsUpdate(float) {}

RQ::Vector3& CWeapon::GetMuzzlePosition(RQ::Vector3& out) const {
  out = m_muzzlePosition;
  return out;
}

void CWeapon::SendToOwner(int32_t message) {
  if (m_pOwner != nullptr) m_pOwner->SendScriptMessage(message, 0);
}

void CWeapon::HolderUpdate(float dt) {
  CStaticObject::Update(dt);
  WeaponServices& services = CurrentWeaponServices();
  // Cleared before the fire states run, so that further down the bit tells whether Fire got a shot
  // off during this very call.
  m_flagsA &= static_cast<uint8_t>(~kFiredThisFrame);

  // With the switch on, Fire takes no rounds from a player, and this keeps the player's reserve
  // from standing at zero.
  if (services.InfiniteAmmoSwitch() && m_reserve == 0 && services.PlayerOf(m_pOwner) != nullptr) {
    m_reserve = 1;
  }

  const bool reloading = (m_flagsA & kReloading) != 0;
  switch (m_fireState) {
    // The timer may end below zero, and Fire adds the delay to what is left, so the overshoot is
    // not lost. With a delay of 6, a timer of 0.5 and a dt of 1, it drops to -0.5, and the shot in
    // the next frame sets it to 5.5.
    case kWeaponFireAutomatic:
      if (m_refireTimer > 0.0f) {
        m_refireTimer -= dt;
      } else if ((m_clip > 0 || HasUnlimitedAmmo()) && !reloading && m_burstCount > 0) {
        Fire();
      }
      // Sent in each automatic frame that ends with the timer run out, whereas the holding state
      // sends it once, as the timer crosses zero.
      if (m_refireTimer <= 0.0f) SendToOwner(kWeaponRefireReadyMessage);
      m_previousFireState = kWeaponFireAutomatic;
      break;
    case kWeaponFireHolding:
      if (m_refireTimer > 0.0f) {
        m_refireTimer -= dt;
        if (m_refireTimer <= 0.0f) SendToOwner(kWeaponRefireReadyMessage);
      }
      if (m_clip < 1 && !reloading) m_burstCount = 0;
      m_previousFireState = kWeaponFireHolding;
      break;
    // The state falls back to holding and the burst is set to one, so a single request gives a
    // single trigger pull. The request itself is remembered in m_previousFireState.
    case kWeaponFireSingle:
    case kWeaponFireSingleAlt: {
      const int32_t state = m_fireState;
      m_fireState = kWeaponFireHolding;
      m_burstCount = 1;
      Fire();
      m_previousFireState = state;
      break;
    }
    default:
      break;
  }

  if (m_heat > 0.0f) {
    // An overheated gun cools twice as fast, but the flag goes only when the heat reaches zero,
    // not when it drops below the limit. From a heat of 60 that takes 30 ticks.
    m_heat -= IsOverheated() ? 2.0f * dt : dt;
    if (m_heat <= 0.0f) {
      m_heat = 0.0f;
      m_flagsB &= static_cast<uint8_t>(~kOverheated);
    }
  }

  if ((m_flagsA & kMuzzleFlashRequested) != 0) {
    m_muzzleFlashAngle = RandomRangeFloat(0.0f, kWeaponTwoPi);
    m_flagsA |= kMuzzleFlashVisible;
    // The flash ages only in frames without a shot, so sustained fire keeps it alive. With the
    // default duration of 1 and a dt of 1, the timer reads 1 in the first quiet frame and 2 in the
    // second, which ends the flash.
    if ((m_flagsA & kFiredThisFrame) == 0) {
      m_muzzleFlashTimer += dt;
      if (m_muzzleFlashTimer > m_muzzleFlashDuration) {
        m_flagsA &= static_cast<uint8_t>(~(kMuzzleFlashVisible | kMuzzleFlashRequested));
        m_muzzleFlashTimer = 0.0f;
      }
    }
  }
  if ((m_flagsA & kMuzzleFlashRequested) == 0 && m_pMuzzleFlash != nullptr) {
    m_pMuzzleFlash->SetVisible(false);
  }
}

void CWeapon::CountShotStatistics(CGameObject* player, int32_t pellet) {
  WeaponServices& services = CurrentWeaponServices();
  const int32_t category = services.WeaponStatCategory(m_typeId);
  if (category == kWeaponUncountedCategory) return;
  // Outside multiplayer a pull counts once, through its first pellet; in multiplayer the pellets
  // count one by one unless the interval below holds them back.
  if (!services.IsMultiplayer() && pellet != 0) return;
  if (m_typeId == kWeaponRateLimitedStatA || m_typeId == kWeaponRateLimitedStatB) {
    const double now = services.GameTimeSeconds();
    // The separate bool is needed because the stored time starts at 0: without it, a first shot at
    // 0.1 seconds would look like a repeat and go uncounted.
    if (m_hasCountedShot && now - m_lastCountedShotTime < kWeaponStatInterval) return;
    m_hasCountedShot = true;
    m_lastCountedShotTime = now;
  }
  services.CountShot(player, category);
}

// Picks the spread by who is shooting. Seeded shots use the working minimum, so the result depends
// on neither the player's current spread nor the computer soldier's aim; other player shots ask
// the services; shooters without AI, and projectiles that are not bullets, get 0.
float CWeapon::PelletSpread(CGameObject* player, bool seeded) const {
  const float minimum = m_working.minSpread;
  if (seeded) return minimum;
  WeaponServices& services = CurrentWeaponServices();
  if (player != nullptr) return services.PlayerSpread(player);
  if (m_pOwner == nullptr || !services.HasAI(m_pOwner) || m_working.projectileIsBullet == 0) {
    return 0.0f;
  }
  // The aim error widens the range, and modes below 2 cut it to a quarter, never under the
  // minimum. With a minimum of 0.01, a factor of 0.5 and an error of 0.2, e is 0.1, or 0.025 in a
  // low mode, and the spread is drawn between 0.01 and e.
  float e = std::max(minimum, m_working.aiSpreadFactor * services.AIAimError(m_pOwner));
  if (services.AIMode(m_pOwner) < 2) e = std::max(minimum, e * 0.25f);
  return RandomRangeFloat(minimum, e);
}

void CWeapon::Fire() {
  WeaponServices& services = CurrentWeaponServices();
  CGameObject* player = services.PlayerOf(m_pOwner);
  // Without a usable direction the pull still costs refire time and one burst count, so an
  // automatic gun does not retry each frame. Ammunition and heat stay untouched.
  if (m_fireDirection.LengthSq() < kMinFireDirectionSq) {
    m_refireTimer += static_cast<float>(m_working.refireDelay);
    --m_burstCount;
    return;
  }

  const bool networkedPlayer = services.IsNetworked() && player != nullptr &&
                               services.HasNetworkPart(player);
  // A multi-pellet shot travels as one record: position, direction and a seed. Rounding is done on
  // the members before recording, so the pellets below start from the same values that were
  // recorded.
  if (networkedPlayer && m_working.pelletsPerShot > 1) {
    services.RoundShot(m_muzzlePosition, m_fireDirection, false);
    m_shotSeed = RandomNext();
    m_flagsA |= kSeededShotPending;
    services.RecordSeededShot(player, m_muzzlePosition, m_fireDirection, m_shotSeed);
  }

  const bool isBullet = m_working.projectileIsBullet != 0;
  ProjectileManager& manager = ProjectileManager::Instance();
  for (int32_t pellet = 0; pellet < m_working.pelletsPerShot; ++pellet) {
    const bool seeded = (m_flagsA & kSeededShotPending) != 0;
    if (seeded) {
      // Seeds form a chain: each pellet seeds the generator, takes its first output as the next
      // pellet's seed, and scatters from there. The one starting seed therefore fixes the whole
      // pattern, and extra random draws in one pellet do not shift the next. Drawing the next seed
      // later in the loop would break that.
      RandomSeed(m_shotSeed);
      m_shotSeed = RandomNext();
    }
    if (player != nullptr) {
      services.ClearRecoilApplied(player);
      CountShotStatistics(player, pellet);
    }
    const float spread = PelletSpread(player, seeded);
    RQ::Vector3 direction = PelletDirection(m_fireDirection, spread);
    if (player != nullptr) SendToOwner(kWeaponPelletFiredMessage);
    if (!isBullet && m_working.weaponClassId == kWeaponClassGrenade) {
      // The axis is square to both the direction and the z axis, for example (1, 0, 0) for a
      // direction of (0, 1, 0). Turning about it changes the pitch and keeps the heading.
      const RQ::Vector3 axis = RQ::Cross(direction, RQ::Vector3(0.0f, 0.0f, 1.0f));
      direction = TurnAboutAxis(direction, axis, kGrenadeTilt);
    }
    float speed = m_working.muzzleSpeed * m_speedMultiplier;
    RQ::Vector3 origin = m_muzzlePosition;
    // Seeded pellets skip this, since their shared origin and direction were settled before the
    // loop or come with the seed.
    if (networkedPlayer && !seeded) {
      const bool precise = m_typeId == kWeaponPreciseTypeA || m_typeId == kWeaponPreciseTypeB;
      services.RoundShot(origin, direction, precise);
      if (!isBullet) {
        speed = services.RoundSpeed(speed);
      } else if (!services.AcceptPendingShot(player, origin, direction)) {
        // Skips this pellet alone; the round, refire time and heat of the pull are still charged
        // after the loop.
        continue;  // the network part has no slot for it this frame
      }
    }
    CProjectile* projectile = manager.Fire(m_working.projectileTypeId, m_working.weaponClassId,
                                           isBullet, origin, direction, speed,
                                           m_projectileLayer, m_throwStrength, m_pOwner,
                                           kProjectileNewNetworkId);
    if (projectile != nullptr) {
      if (CProjectileBullet* bullet = projectile->AsProjectileBullet()) {
        bullet->SetReferencePoint(m_referencePoint);
        // The muzzle marker's world place needs the model's skeleton, which weapons lack yet.
      } else if (CThrownBullet* thrown = projectile->AsThrownBullet()) {
        // The fuse the script counted in the hand, for a type with a timed fuse.
        if (m_fuseValue >= 0.0f) thrown->SetFuseTime(m_fuseValue);
      }
    }
    m_flagsA |= kMuzzleFlashRequested;
    if (isBullet) m_flagsA |= kLastShotBullet;
  }

  // One pull costs one round, however many pellets it launched.
  if (!HasUnlimitedAmmo() && !(services.InfiniteAmmoSwitch() && player != nullptr)) {
    UseRound();
  }
  // The seed bit is dropped only after the loop, because each pellet tests it.
  m_flagsA = static_cast<uint8_t>((m_flagsA & ~kSeededShotPending) | kFiredThisFrame);
  m_refireTimer += static_cast<float>(m_working.refireDelay);
  --m_burstCount;

  if (!IsOverheated()) {
    // Heat stops rising once the gun is overheated. At 0.3 per shot and a limit of 1.0, with no
    // cooling between, the fourth shot reaches 1.2 and sets the flag.
    m_heat += m_working.heatPerShot;
    if (m_heat >= m_working.heatLimit) m_flagsB |= kOverheated;
  }
  // The muzzle effects find the muzzle joint in the model's skeleton, which weapons lack yet.
}

bool CWeapon::FireReportedShot(float throwStrength, float refireLeeway) {
  // Written as a negated comparison so that a NaN timer or leeway is refused too. A shot accepted
  // early gains nothing over time, as Fire adds the full delay to whatever remains: 1.5 ticks left
  // and a delay of 6 make 7.5.
  if ((m_flagsA & kReloading) != 0 || IsOverheated() || !(m_refireTimer <= refireLeeway)) {
    return false;
  }
  if (!HasUnlimitedAmmo()) {
    // A clip size of 0 means the rounds are counted in the reserve, so there is nothing to load.
    if (m_working.clipSize > 0 && m_clip < 1) Reload();
    const int16_t rounds = m_working.clipSize > 0 ? m_clip : m_reserve;
    if (rounds < 1) return false;
  }
  m_throwStrength = throwStrength;
  m_burstCount = 1;
  Fire();
  return true;
}

CWeapon::FiringState CWeapon::GetFiringState() const {
  FiringState state;
  state.clip = m_clip;
  state.reserve = m_reserve;
  state.refireTimer = m_refireTimer;
  state.heat = m_heat;
  state.overheated = IsOverheated();
  return state;
}

void CWeapon::RestoreFiringState(const FiringState& state, float ticks) {
  // Negative and NaN durations both become zero.
  if (!(ticks > 0.0f)) ticks = 0.0f;
  m_clip = state.clip;
  m_reserve = state.reserve;
  // A positive timer stops at 0, while one already at or below zero is kept as it is, including
  // the overshoot that shortens the next wait.
  m_refireTimer = state.refireTimer > 0.0f ? std::max(state.refireTimer - ticks, 0.0f)
                                           : state.refireTimer;
  m_heat = state.heat;
  // Must be restored before the cooling below, which picks its rate by this flag. An overheated 50
  // is down to 10 after 20 ticks and still locked; after 25 ticks it is 0 and the flag goes.
  SetFlagsB(kOverheated, state.overheated);
  if (m_heat > 0.0f) {
    m_heat -= IsOverheated() ? 2.0f * ticks : ticks;
    if (m_heat <= 0.0f) {
      m_heat = 0.0f;
      SetFlagsB(kOverheated, false);
    }
  }
}

void CWeapon::Refill() {
  // Emptied first because Reload adds the old clip to the reserve. With maxRounds 120 and clipSize
  // 30 the result is 30 and 90; a leftover clip would push the total above 120.
  m_clip = 0;
  m_reserve = std::max<int16_t>(m_working.maxRounds, 0);
  Reload();
}

void CWeapon::SetFireState(int32_t state, float throwStrength, float fuse) {
  m_fireState = state;
  m_throwStrength = throwStrength;
  // The fuse stays for later throws until another value replaces it. Fire hands it on only when it
  // is not negative.
  if (fuse != -1.0f) m_fuseValue = fuse;
}

// Pools clip and reserve, then deals the clip out again, so the total is kept. A clip of 5 and a
// reserve of 10 with size 30 become 15 and 0. If a modifier has shrunk the clip, the surplus
// returns to the reserve. With an endless reserve the clip is filled and the reserve is left
// alone.
void CWeapon::Reload() {
  m_flagsA &= static_cast<uint8_t>(~kReloading);
  const int32_t clipSize = m_working.clipSize;
  if ((m_flagsA & kEndlessReserve) != 0) {
    m_clip = m_working.clipSize;
    return;
  }
  const int32_t total = static_cast<int32_t>(m_reserve) + m_clip;
  if (total >= clipSize) {
    m_reserve = static_cast<int16_t>(total - clipSize);
    m_clip = static_cast<int16_t>(clipSize);
  } else {
    m_clip = static_cast<int16_t>(total);
    m_reserve = 0;
  }
}

// Moves one round if there is both room and a reserve. Unlike Reload, it leaves the reloading flag
// set, so the caller decides when the reload ends.
void CWeapon::LoadOneRound() {
  if (m_clip < m_working.clipSize && m_reserve > 0) {
    ++m_clip;
    --m_reserve;
  }
}

// There is no lower limit here: checking that a round is left is up to the code that leads to a
// shot.
void CWeapon::UseRound() {
  if (m_working.clipSize == 0) {
    --m_reserve;
  } else {
    --m_clip;
  }
}

void CWeapon::AddAmmo(int16_t count, bool silent) {
  WeaponServices& services = CurrentWeaponServices();
  // Tested before the rounds are added, since afterwards the weapon would no longer look empty.
  if ((m_flagsA & kNotifyAmmoArrival) != 0 && !silent && m_clip + m_reserve == 0) {
    if (CGameObject* player = services.PlayerOf(m_pOwner)) services.AmmunitionArrived(player);
  }
  m_reserve = SaturateToInt16(static_cast<double>(m_reserve) + count);
  // Loading before the cap is applied saves a round. With maxRounds 5 and clipSize 1 the cap is 4:
  // an empty clip, 4 in reserve and 1 added give 1 and 4, whereas capping first would lose the new
  // round.
  if (m_working.weaponClassId == kWeaponClassGrenade) Reload();
  // Multiplayer uses the stored cap, set at construction and replaceable through SetReserveCap.
  // Otherwise the cap is worked out anew and follows the modifiers.
  const int32_t cap = services.IsMultiplayer()
                          ? static_cast<int32_t>(m_reserveCap)
                          : static_cast<int32_t>(m_working.maxRounds) - m_working.clipSize;
  if (m_reserve > cap) m_reserve = static_cast<int16_t>(cap);
}

int32_t CWeapon::GetCapacity() const {
  if (CurrentWeaponServices().IsMultiplayer()) {
    return static_cast<int32_t>(m_reserveCap) + m_working.clipSize;
  }
  return m_working.maxRounds;
}

int32_t CWeapon::GetReserveCapacity() const {
  if (CurrentWeaponServices().IsMultiplayer()) return m_reserveCap;
  return static_cast<int32_t>(m_working.maxRounds) - m_working.clipSize;
}

void CWeapon::SetUnlimitedAmmo(bool on) {
  // A mounted gun keeps unlimited ammunition even when asked to turn it off.
  if (on || m_working.weaponClassId == kWeaponClassMountedGun) {
    m_flagsB |= kUnlimitedAmmo;
  } else {
    m_flagsB &= static_cast<uint8_t>(~kUnlimitedAmmo);
  }
}

void CWeapon::SetNetValue(uint32_t seed) {
  // The seed waits for the next pull that gets through its pellet loop, which clears the bit.
  m_flagsA |= kSeededShotPending;
  m_shotSeed = seed;
}

bool CWeapon::InsertModifier(const WeaponModifier* modifier) {
  if (modifier == nullptr || m_modifierCount >= kWeaponMaxModifiers) return false;
  int32_t at = 0;
  while (at < m_modifierCount && m_modifiers[at]->priority < modifier->priority) ++at;
  for (int32_t i = m_modifierCount; i > at; --i) m_modifiers[i] = m_modifiers[i - 1];
  // The pointer is stored and read again on each recomputation, so the modifier must outlive its
  // place in the list. Among equal priorities the newcomer goes first and is applied first, so an
  // older one that sets the same field has the last word.
  m_modifiers[at] = modifier;
  ++m_modifierCount;
  ApplyModifiers();
  return true;
}

const WeaponModifier* CWeapon::GetModifier(int32_t index) const {
  return (index >= 0 && index < m_modifierCount) ? m_modifiers[index] : nullptr;
}

void CWeapon::ApplyModifiers() {
  // Starting from the definition each time keeps modifiers from compounding when the list is
  // applied again. Order matters: from 10, adding 2 and then doubling gives 24, the reverse 22.
  // Clip, reserve and the stored reserve cap are not adjusted here.
  m_working = m_pDefinition != nullptr ? *m_pDefinition : WeaponDefinition{};
  for (int32_t i = 0; i < m_modifierCount; ++i) {
    const WeaponModifier& modifier = *m_modifiers[i];
    const int32_t count = std::min(modifier.operationCount, kModifierOperations);
    for (int32_t op = 0; op < count; ++op) WeaponModifier_Apply(modifier.operations[op], m_working);
  }
}

// Pairs the owner's layer with one layer for bullets and another for other projectiles: owner
// layer 3 gives 5 or 10. It reads the working block, so that must be filled first.
void CWeapon::SetProjectileLayer(uint8_t ownerLayer) {
  const bool bullet = m_working.projectileIsBullet != 0;
  switch (ownerLayer) {
    case 2:
    case 15: m_projectileLayer = bullet ? 4 : 9; break;
    case 3:
    case 12: m_projectileLayer = bullet ? 5 : 10; break;
    case 6: m_projectileLayer = bullet ? 7 : 11; break;
    default: m_projectileLayer = kWeaponNoLayer; break;
  }
}

void CWeapon::CreateMuzzleFlash(int32_t modelId) {
  if (m_working.weaponClassId == kWeaponClassGrenade) return;
  // Spawned as the spawns' callers do: the spawn flags ride in the ignored kind, and the
  // record's own flags stand (an override of 6 would make a thrown object of it).
  CStaticObject* flash = SpawnStaticObjectEx(modelId, kMuzzleFlashSpawnFlags, -1, 0, 0, -1);
  if (flash == nullptr) return;
  RQ::Matrix4 local;
  local.SetRotationZ(RandomRangeFloat(0.0f, kMuzzleFlashTurnRange));
  flash->QueueSetParentWithMatrix(this, 0, local);
  // Starts hidden, since no shot has been fired yet.
  flash->SetVisible(false);
  // The fade range and the player's skin byte belong to its render node, not built yet.
  m_pMuzzleFlash = flash;
}

void CWeapon::PlaceAtMuzzleMarker(CStaticObject* object, CGameObject* player) {
  // The muzzle joint lies in the model's skeleton, which weapons lack yet: nothing is placed.
  (void)object, (void)player;
}

void CWeapon::PlaceInFront(CStaticObject* object, CGameObject* player) {
  // The draw offset (0.1 x (forward + up) ahead of the weapon) and the skin byte belong to
  // render nodes that have neither yet: nothing is placed.
  (void)object, (void)player;
}

void CWeapon::SpawnEjectedObject(uint32_t modelHash) {
  // Scripted ejected casings come with scripted static objects.
  (void)modelHash;
}

// Player records win when both tables know the type. The result points into the record, and a
// weapon reads it again whenever modifiers are applied, so records must outlive the weapons built
// from them.
const WeaponDefinition* FindWeaponDefinition(uint32_t typeId) {
  if (const WeaponDefinition* definition = PlayerWeaponType::FindDefinition(typeId)) {
    return definition;
  }
  const EnemyWeaponType* record = EnemyWeaponType::Find(typeId);
  return record != nullptr ? &record->definition : nullptr;
}

CWeapon* CreateWeapon(uint32_t typeId, CGameObject* owner, int16_t ammunition) {
  if (typeId == 0) return nullptr;
  const WeaponDefinition* definition = FindWeaponDefinition(typeId);
  if (definition == nullptr) return nullptr;
  WeaponCreateInfo info;
  info.typeId = typeId;
  info.definition = definition;
  info.owner = owner;
  info.ammunition = ammunition;
  CWeapon* weapon = nullptr;
  if (gWeaponPool.CreateObject(&weapon, info) == nullptr) return nullptr;
  return weapon;
}

void ReleaseWeapon(CWeapon* weapon) {
  if (weapon != nullptr) weapon->Destroy(0);
}

void Weapons_CreatePool() {
  gWeaponPool.Create("Weapons", sizeof(CWeapon), kWeaponPoolCapacity, 0.0f);
}

void Weapons_ResetPool() {
  // The check lets a reset come before the pool has been created.
  if (gWeaponPool.HasBlock()) gWeaponPool.Reset();
}

void Weapons_DestroyPool() { gWeaponPool.Destroy(); }

const ObjectPool& WeaponPool() { return gWeaponPool; }
