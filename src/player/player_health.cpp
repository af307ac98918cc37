// The player's health: the setter with its floor, spawn protection and statistics, damage the
// player deals itself, projectile hits, medkits and the octant of a hit direction.

#include <algorithm>

#include "object/collision/contact_list.h"
#include "object/entity/damage_message.h"
#include "object/entity/world.h"
#include "object/scene/projectile.h"
#include "player/player.h"
#include "player/player_services.h"
#include "player/player_tuning.h"

namespace {

// While the service switch is on, this floor applies even to a player with kInvulnerable set:
// SetHealth tests the switch first and then leaves m_protectedHealth unread.
constexpr float kHealthInvulnerableFloor = 5.0f;
constexpr int32_t kHealthHitsSinceHealStat = 5;
constexpr int32_t kHealthSelfDamageShake = 3;
constexpr uint32_t kHealthVoiceSet = 0x336ca05cu;
constexpr int32_t kHealthVoiceHurt = 0;
constexpr int32_t kHealthVoiceDeath = 1;
constexpr uint32_t kHealthMedkitUsedText = 0x01744bb4u;
constexpr uint32_t kHealthMedkitUsedCue = 21;

// The message travels as a bare address of the caller's local, so it is good only until this call
// returns. The holder pointer is passed on by address too, but that is the address of this
// parameter, so a caller's member such as m_scriptHolder cannot be changed through it.
bool HealthDeliverToHolder(ScriptObject* holder, CDamageMessage& message) {
  if (holder == nullptr) return false;
  return ScriptObject_SendMessage(&holder, static_cast<int32_t>(CDamageMessage::kTypeId),
                                  reinterpret_cast<uintptr_t>(&message), 0);
}

}  // namespace

bool CPlayer::SetHealth(float value) {
  PlayerServices& services = GetPlayerServices();
  // The flag does two jobs: it makes m_protectedHealth the floor, and below it refuses a loss of
  // health outright.
  const bool protectedNow = (m_flags & PlayerFlag::kInvulnerable) != 0;
  float floor = 0.0f;
  if (services.IsInvulnerabilityOn()) {
    floor = kHealthInvulnerableFloor;
  } else if (protectedNow) {
    floor = m_protectedHealth;
  }
  // A networked client applies protected damage down to the floor; everyone else refuses it.
  const bool networkedClient = services.IsNetworked() && !services.IsSessionHost();
  // Only a drop is refused, so healing still works under protection. At 80 health a value of 60
  // returns false with nothing changed, while 90 goes on to the clamp.
  if (!networkedClient && protectedNow && m_health > value) return false;

  const float old = m_health;
  const float maximum = GetMaxHealth();
  // A floor above the maximum (no tuning gives a maximum of 0) wins: invulnerability holds.
  m_health = std::max(floor, std::min(value, maximum));

  // Reaching the maximum sets the count to 0 and each fall adds 1. A heal that stops short of the
  // maximum leaves the count as it is.
  if (!services.IsMultiplayer()) {
    if (m_health == maximum && m_health != old) {
      services.SetPlayerStat(m_playerIndex, kHealthHitsSinceHealStat, 0, 0);
    } else if (m_health < old) {
      services.AddPlayerStat(m_playerIndex, kHealthHitsSinceHealStat, 0, 1);
    }
  }
  return m_health != old;
}

// The sum may pass either limit, since SetHealth clamps it; a negative delta lowers the health
// under the same protection rules.
bool CPlayer::AddHealth(float delta) { return SetHealth(m_health + delta); }

// No health is written here: the amount goes to the player's script as a message. True means that
// there was a holder to send to, not that the health fell, because the result of the delivery is
// dropped.
bool CPlayer::TakeDamage(float amount) {
  if (m_scriptHolder == nullptr) return false;
  CDamageMessage message;
  message.InitFromSource(this, amount);
  HealthDeliverToHolder(m_scriptHolder, message);
  CGameObject* camera = GetCamera();
  if (camera != nullptr) GetPlayerServices().ShakeCameraByKind(camera, kHealthSelfDamageShake);
  return true;
}

void CPlayer::OnHitBy(CGameObject* source, ContactList& hit) {
  PlayerServices& services = GetPlayerServices();
  if (services.IsMultiplayer() || m_deathLatched != 0 || source == nullptr) return;
  CProjectile* projectile = source->AsProjectile();
  if (projectile == nullptr) return;
  CProjectileBullet* bullet = projectile->AsProjectileBullet();
  CGameObject* owner = projectile->GetOwner();
  if (owner == static_cast<CGameObject*>(this)) {
    // The player's own shot goes on past it.
    projectile->PassThrough(hit);
    return;
  }
  if (bullet != nullptr) {
    const RQ::Vector3 forward = GetForward();
    const RQ::Matrix4& flight = projectile->WorldMatrix();
    // The second row of the projectile's matrix is taken as its flight direction. With the player
    // facing (0, 1, 0), a flight of (0, 1, 0) gives a dot of 1 and 40 damage becomes 20; a flight
    // of (0, -1, 0) gives -1 and all 40 count. An exact side hit has a dot of 0 and counts in
    // full.
    const float dot = forward.x * flight.m[4] + forward.y * flight.m[5] + forward.z * flight.m[6];
    const float factor = dot > 0.0f ? 0.5f : 1.0f;  // from behind
    CDamageMessage message;
    message.InitBulletHit(owner, this, projectile->GetDamage() * factor, projectile, &hit);
    HealthDeliverToHolder(m_scriptHolder, message);
  }
  // This runs for other projectiles as well as bullets, after the message has gone out, so health
  // that is already at 0 leads to death here whatever struck.
  if (GetHealth() <= 0.0f) {
    services.FireVoiceEvent(this, kHealthVoiceDeath, kHealthVoiceSet);
    // The latch is set before Die, so a further hit during or after it returns at the top of
    // OnHitBy and the death voice is not fired twice.
    m_deathLatched = 1;
    Die();
  } else if (bullet != nullptr) {
    services.FireVoiceEvent(this, kHealthVoiceHurt, kHealthVoiceSet);
  }
}

// Damage the player does to itself and amounts of 0 or less leave m_wasHit untouched; nothing here
// clears it.
void CPlayer::ReactToDamage(const CDamageMessage& message, bool /*crossedLowHealth*/) {
  if (m_deathLatched != 0) return;
  if (message.GetSource() != static_cast<const CGameObject*>(this) && message.amount > 0.0f) {
    m_wasHit = 1;
  }
}

bool CPlayer::SendDirectedDamage(CGameObject* target, float amount) {
  if (target == nullptr) return false;
  ScriptObject* holder = target->GetScriptObjectRef();
  if (holder == nullptr) return false;
  RQ::Vector3 position;
  // The message carries the sender's own position, not the target's.
  GetPosition(position);
  CDamageMessage message;
  message.InitDirected(this, nullptr, amount, position, RQ::Vector3(0.0f, 1.0f, 0.0f));
  return HealthDeliverToHolder(holder, message);
}

void CPlayer::UseMedkit() {
  PlayerServices& services = GetPlayerServices();
  if (services.IsMultiplayer()) return;
  // A player at full health keeps the medkit, as the count is lowered only after this test.
  if (m_medkitCount <= 0 || GetHealth() == GetMaxHealth()) return;
  // The tuning value is used as a fraction: 0.5 with a maximum of 100 adds 50, and a player at 70
  // ends at 100.
  AddHealth(GetMaxHealth() * GetPlayerTuning().medkitHealPercent);
  RemoveMedkits(1);
  services.SendPlayerTextId(this, kHealthMedkitUsedText);
  PlaySoundCue(kHealthMedkitUsedCue);
}

void CPlayer::RemoveMedkits(int32_t count) { AddMedkits(-count); }

void CPlayer::AddMedkits(int32_t count) {
  // A negative tuning value becomes 0, since std::clamp needs its upper bound not to lie below the
  // lower one. With a maximum of 5, 3 medkits plus 4 give 5, and taking 10 away gives 0.
  const int32_t maximum = std::max(0, GetPlayerTuning().medkitMax);
  const int64_t wanted = static_cast<int64_t>(m_medkitCount) + count;
  m_medkitCount = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, maximum));
}

// Expects a direction of unit length in x and y; z is ignored. The limits are close to the sine
// and cosine of 22.5 degrees, so each sector spans about 45 degrees, counted from 0 at -y through
// 2 at -x and 4 at +y to 6 at +x. For (0.707, 0.707) b is 4 and the result is 5.
int32_t CPlayer::DirectionToOctant(const RQ::Vector3& direction) {
  const float a = direction.x;
  const int32_t b = direction.y >= 0.0f ? 4 : 0;
  if (a > 0.924f) return 6;
  if (a < -0.924f) return 2;
  if (a > 0.383f && a < 0.924f) return b == 4 ? 5 : 7;
  if (a > -0.924f && a < -0.383f) return b == 4 ? 3 : 1;
  return b;
}
