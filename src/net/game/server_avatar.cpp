#include "net/game/server_avatar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "net/game/avatar_manager.h"
#include "net/game/net_game_services.h"
#include "object/entity/script_object.h"
#include "platform/print.h"
#include "player/player_tuning.h"
#include "weapons/weapon.h"

namespace {

ServerAvatarServices gServerAvatarServices;
ObjectPool gServerAvatarPool;

constexpr float kServerAvatarTicksPerSecond = 59.94f;
constexpr float kServerAvatarDefaultGravity = -9.81f;
// A dropped weapon lies this far above the ground it was found on.
constexpr float kServerAvatarDropLift = 0.3f;
constexpr float kServerAvatarDropSearch = 100.0f;
constexpr uint32_t kServerAvatarPickupWeapon = 4;
constexpr uint32_t kServerAvatarPickupThrown = 10;

bool ServerAvatarRay(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* hit) {
  return gServerAvatarServices.castRay != nullptr && gServerAvatarServices.castRay(from, to, hit);
}

// The heading matrix of a yaw: forward (second row) is the direction the shot angles read back.
RQ::Matrix4 ServerAvatarHeading(float yaw, const RQ::Vector3& at) {
  RQ::Matrix4 m;
  m.Identity();
  const float s = std::sin(yaw);
  const float c = std::cos(yaw);
  m.m[0] = c;
  m.m[1] = -s;
  m.m[4] = s;
  m.m[5] = c;
  m.m[12] = at.x;
  m.m[13] = at.y;
  m.m[14] = at.z;
  return m;
}

NetAvatar* TakeServerAvatar(const NetAvatarCreateRecord& record) {
  CServerAvatar* avatar = nullptr;
  gServerAvatarPool.CreateObject(&avatar, record);
  return avatar;
}

void ReleaseServerAvatar(NetAvatar* avatar) {
  auto* server = dynamic_cast<CServerAvatar*>(avatar);
  if (server != nullptr) gServerAvatarPool.Release(server);
}

}  // namespace

void InstallServerAvatarServices(const ServerAvatarServices& services) {
  gServerAvatarServices = services;
}
const ServerAvatarServices& GetServerAvatarServices() { return gServerAvatarServices; }

CServerAvatar::CServerAvatar(const NetAvatarCreateRecord& record) : ServerAvatarNetPart(record) {
  maxHealth_ = GetPlayerTuning().maxHealthMultiplayer;
  health_ = maxHealth_;
}

float CServerAvatar::GetMeleeWeaponDamage() const {
  return weapon_ != nullptr ? weapon_->Working().valueY : 0.0f;
}

CServerAvatar::~CServerAvatar() {
  DetachFromScene();
  if (body_ != nullptr && gServerAvatarServices.releaseBody != nullptr) {
    gServerAvatarServices.releaseBody(body_);
  }
  body_ = nullptr;
  ReleaseWeapon();
}

// The volume events name the tracked player (kind 1) and carry its script object.
constexpr int32_t kServerAvatarTrackerKind = 1;

void CServerAvatar::AttachToScene() {
  if (attached_) return;
  attached_ = true;
  CGameObject* self = this;
  tracker_.SetOwner(self, kServerAvatarTrackerKind);
  tracker_.Register();
  // Without a free record the avatar still plays; the volumes' nodes then see no script
  // object for it.
  if (ScriptObject_Create("", &script_, self, nullptr) == 0) {
    scriptGeneration_ = ScriptObject_Generation();
  }
}

void CServerAvatar::DetachFromScene() {
  if (!attached_) return;
  attached_ = false;
  tracker_.Unregister();
  // A record of a level that has ended went with it.
  if (script_ != nullptr && scriptGeneration_ == ScriptObject_Generation()) {
    ScriptObject_Destroy(script_);
  }
  script_ = nullptr;
}

ScriptObject* CServerAvatar::GetScriptObjectRef() {
  return script_ != nullptr && scriptGeneration_ == ScriptObject_Generation() ? script_ : nullptr;
}

void CServerAvatar::Update(float ticks) {
  protection_ -= ticks;
  if (protection_ <= 0.0f) {
    protection_ = 0.0f;
    flags_ &= ~kProtectedFlag;
  }
  NetAvatar::Update(ticks);
  Move(ticks);
  if (lean_ != 0 && body_ != nullptr && body_->IsAlive()) {
    body_->SetLean(NetAvatar::GetLean().b.Current(), NetAvatar::GetLean().a.Current());
  }
  if (weapon_ != nullptr) weapon_->HolderUpdate(ticks);
}

void CServerAvatar::Move(float ticks) {
  const float seconds = ticks / kServerAvatarTicksPerSecond;
  Movement& m = GetMovement();
  const float smoothedZ = m.z.Current();
  const float currentZ = WorldMatrix().m[14];
  const float gravity = gServerAvatarServices.gravity != nullptr ? gServerAvatarServices.gravity()
                                                                : kServerAvatarDefaultGravity;
  verticalSpeed_ = std::max(verticalSpeed_ + gravity * seconds * 2.0f, kFallSpeedLimit);
  if (std::fabs(currentZ - smoothedZ) <= kGroundSnapRange) {
    groundTimer_ = 1.0f;
  } else {
    groundTimer_ -= seconds;
  }
  float z = smoothedZ;
  if (groundTimer_ > 0.0f) {
    z = currentZ + verticalSpeed_ * seconds;
  } else {
    verticalSpeed_ = 0.0f;
  }
  const RQ::Vector3 at(m.x.Current(), m.y.Current(), z);
  RQ::Vector3 hit;
  if (!ServerAvatarRay(RQ::Vector3(at.x, at.y, z + 1.0f), RQ::Vector3(at.x, at.y, z - 1.0f),
                       &hit)) {
    // Over empty space it keeps falling until a ray finds ground.
    offGround_ = 1;
    groundHeight_ = FLT_MAX;
  } else if (hit.z + 0.02f > z) {
    z = hit.z;
    verticalSpeed_ = 0.0f;
    offGround_ = 0;
    groundHeight_ = hit.z;
  } else {
    offGround_ = 1;
    groundHeight_ = hit.z;
  }
  const RQ::Matrix4 world = ServerAvatarHeading(m.yaw.Current(), RQ::Vector3(at.x, at.y, z));
  SetWorldMatrix(world);
  if (body_ != nullptr) body_->Place(world, m.pitch.Current(), offGround_ != 0);
}

void CServerAvatar::Spawn() {
  StartLifeLoadout();
  RQ::Matrix4 start;
  start.Identity();
  if (gServerAvatarServices.spawnPoint != nullptr) gServerAvatarServices.spawnPoint(team_, &start);
  SetWorldMatrix(start);
  protection_ = kSpawnProtectionTicks;
  flags_ |= kProtectedFlag;
  SpawnAt(WorldMatrix());
  if (body_ != nullptr) body_->ResetForSpawn();
  PlaceBodyAndWeapon();
}

RQ::Vector3& CServerAvatar::GetVelocity(RQ::Vector3& out) const {
  out = const_cast<CServerAvatar*>(this)->GetMovement().velocity;
  return out;
}

bool CServerAvatar::SetHealth(float value) {
  if ((flags_ & kProtectedFlag) != 0 && value < health_) return false;
  const bool changed = value != health_;
  health_ = value;
  if (health_ <= 0.0f) Die(CDamageMessage());
  return changed;
}

bool CServerAvatar::TakeDamage(float amount, const CDamageMessage& damage) {
  if ((flags_ & kProtectedFlag) != 0 || health_ <= 0.0f) return false;
  if (!std::isfinite(amount)) return false;
  const float before = health_;
  health_ = std::min(std::max(health_ + amount * GetDamageScale(), 0.0f), maxHealth_);
  if (receivedDamage == 0) {
    NetDamageState& state = GetDamageState();
    if (amount < 0.0f) {
      // The damage state counts the health taken away, a positive amount.
      CDamageMessage removed = damage;
      removed.amount = before - health_;
      switch (damage.kind) {
        case kDamageNone:
          state.AddDamage(removed.amount);
          break;
        case kDamageBulletHit:
          state.RecordBulletHit(removed);
          break;
        case kDamageAtPoint:
          if (damage.GetSource() != nullptr) {
            state.RecordPointHit(removed);
          } else {
            state.AddDamage(removed.amount);
          }
          break;
        case kDamageDirected:
          state.RecordDirectedHit(removed);
          break;
        default:
          break;
      }
    } else if (amount > 0.0f) {
      state.AddHealing(health_ - before);
    }
  }
  if (health_ <= 0.0f) {
    Die(damage);
    if (damage.kind == kDamageDirected) {
      CGameObject* source = damage.GetSource();
      CPlayerBase* base = source != nullptr ? source->AsPlayerBase() : nullptr;
      auto* attacker = dynamic_cast<CAvatar*>(base);
      if (attacker != nullptr && attacker->AsServerAvatar() != nullptr) {
        ServerAvatarStats& s = attacker->AsServerAvatar()->Stats();
        ++s.hits;
        ++s.hitsAll;
      }
      ++stats_.deaths;
    }
  }
  return true;
}

bool CServerAvatar::AddHealth(float amount) {
  CDamageMessage damage;
  // Damage messages carry damage as a positive amount.
  if (amount < 0.0f) damage.amount = -amount;
  return TakeDamage(amount, damage);
}

void CServerAvatar::GiveUpCarriedObjects() {
  if (flagCarrier_ != 0 && gServerAvatarServices.dropCarriedFlag != nullptr) {
    gServerAvatarServices.dropCarriedFlag(this);
  }
  if (bombCarrier_ != 0 && gServerAvatarServices.dropBomb != nullptr) {
    gServerAvatarServices.dropBomb(this);
  }
}

void CServerAvatar::Die(const CDamageMessage& damage) {
  if (!GetLifeState().ReportDeath(damage)) return;
  OnLifeChanged();
  GiveUpCarriedObjects();
  PlayBodyAction(kServerAvatarActionDeath);
  if (weapon_ != nullptr) DropWeapon(WorldMatrix().Row(3), WeaponRounds());
}

void CServerAvatar::DropWeapon(const RQ::Vector3& at, uint32_t rounds) {
  if (weapon_ == nullptr) return;
  // The dropped rounds are the pick-up's (or lost with the weapon): a later drop or death
  // cannot drop them again, nor can the weapon fire them.
  weapon_->SetClip(0);
  weapon_->SetReserve(0);
  if (rounds == 0) return;
  RQ::Vector3 hit;
  if (!ServerAvatarRay(RQ::Vector3(at.x, at.y, at.z + 1.0f),
                       RQ::Vector3(at.x, at.y, at.z - kServerAvatarDropSearch), &hit)) {
    return;
  }
  if (gServerAvatarServices.spawnPickup == nullptr) return;
  const uint32_t type = weapon_->TypeId();
  const uint32_t kind = type == kThrownTypeA || type == kThrownTypeB ? kServerAvatarPickupThrown
                                                                     : kServerAvatarPickupWeapon;
  gServerAvatarServices.spawnPickup(type, RQ::Vector3(hit.x, hit.y, hit.z + kServerAvatarDropLift),
                                    rounds, kind);
}

uint32_t CServerAvatar::WeaponRounds() {
  if (weapon_ == nullptr) return 0;
  return static_cast<uint32_t>(std::max<int32_t>(weapon_->Clip(), 0) +
                               std::max<int32_t>(weapon_->Reserve(), 0));
}

void CServerAvatar::Receiver::HandleEvent(const CMessage& message) {
  const auto* damage = dynamic_cast<const CDamageMessage*>(&message);
  if (damage == nullptr) return;
  // The message carries damage as a positive amount; the avatar's damage is negative.
  owner_.TakeDamage(-damage->amount, *damage);
}

void CServerAvatar::ApplyAreaDamage() {
  // A dead avatar's strike hurts nobody, as its shots do not.
  if (!IsLiving()) return;
  const NetGameServices& services = GetNetGameServices();
  if (services.applyAreaDamage != nullptr) services.applyAreaDamage(this);
}

void CServerAvatar::ApplyLooks(bool) {
  if (body_ != nullptr && bodyUniform_ == uniform_ && bodyClass_ == class_) return;
  if (body_ != nullptr && gServerAvatarServices.releaseBody != nullptr) {
    gServerAvatarServices.releaseBody(body_);
  }
  body_ = nullptr;
  if (gServerAvatarServices.makeBody != nullptr) {
    body_ = gServerAvatarServices.makeBody(uniform_, this);
  }
  bodyUniform_ = uniform_;
  bodyClass_ = class_;
  if (body_ == nullptr) return;
  body_->SetSkin(class_);
  // The new body holds no weapon model until the next weapon change.
  body_->SetHeldWeapon(nullptr);
  PlaceBodyAndWeapon();
}

void CServerAvatar::PlaceAt(const RQ::Matrix4& matrix) {
  NetAvatar::PlaceAt(matrix);
  // A new life starts with full health and a full loadout: at 0 every later hit and heal would
  // be refused.
  if (IsAlive() && health_ <= 0.0f) {
    health_ = maxHealth_;
    StartLifeLoadout();
    if (body_ != nullptr) body_->ResetForSpawn();
  }
  SetWorldMatrix(matrix);
  PlaceBodyAndWeapon();
}

void CServerAvatar::PlaceBodyAndWeapon() {
  if (body_ != nullptr) body_->Place(WorldMatrix(), GetMovement().pitch.Current(), false);
  // A weapon in the body's hand follows its joint.
  if (weapon_ != nullptr && (body_ == nullptr || !body_->IsArmed())) {
    weapon_->SetWorldMatrix(WorldMatrix());
  }
}

void CServerAvatar::Kill(bool, uint8_t) {
  GiveUpCarriedObjects();
  health_ = -1.0f;
  PlayBodyAction(kServerAvatarActionDeath);
}

void CServerAvatar::TakeSelfDamage(float amount) {
  CDamageMessage damage;
  damage.InitFromSource(this, amount);
  receivedDamage = 1;
  TakeDamage(-amount, damage);
  receivedDamage = 0;
}

void CServerAvatar::TakePointDamage(NetAvatar* attacker, const RQ::Vector3& point, float amount,
                                    uint8_t detail) {
  auto* from = dynamic_cast<CServerAvatar*>(attacker);
  CDamageMessage damage;
  damage.InitAtPoint(from, nullptr, amount, point);
  damage.side = detail;
  TakeDamage(-amount, damage);
}

void CServerAvatar::ClearSpawnProtection() {
  protection_ = 0.0f;
  flags_ &= ~kProtectedFlag;
}

void CServerAvatar::SetClass(uint32_t value) {
  const uint32_t previous = class_;
  class_ = value;
  maxHealth_ = GetPlayerTuning().maxHealthMultiplayer;
  if (previous == kUnsetClass || health_ > maxHealth_) health_ = maxHealth_;
  if (body_ != nullptr) {
    body_->SetSkin(value);
    bodyClass_ = value;
  }
}

void CServerAvatar::SetTeam(int32_t team, bool notify) {
  if ((team == 1 || team == 2) && gServerAvatarServices.setSlotSide != nullptr) {
    gServerAvatarServices.setSlotSide(NetAvatar::GetSlotIndex(), team - 1);
  }
  team_ = team;
  if (notify) ApplyLooks(notify);
}

void CServerAvatar::SetName(const char* text) {
  if (text == nullptr) text = "";
  std::snprintf(name_, sizeof name_, "%s", text);
  std::snprintf(longName_, sizeof longName_, "%s", text);
  GetPlayerInfo().SendToOthers(NetPlayerInfo::kNameBit, false, true);
}

void CServerAvatar::OnCountdownExpired() {
  if (body_ != nullptr) body_->OnCountdownExpired();
}

void CServerAvatar::PlayBodyAction(int32_t action) {
  if (body_ != nullptr) body_->SetAction(action);
}

void CServerAvatar::SetStance(uint32_t value) {
  if (value == stance_) return;
  if (body_ != nullptr) body_->SetPose(value);
  stance_ = value;
}

void CServerAvatar::SetLeanFlag(bool flag) {
  if ((lean_ != 0) == flag) return;
  if (body_ != nullptr && weapon_ != nullptr) body_->SetLeanPose(flag);
  lean_ = flag ? 1 : 0;
}

void CServerAvatar::ReleaseWeapon() {
  if (body_ != nullptr) body_->SetHeldWeapon(nullptr);
  if (weapon_ != nullptr && gServerAvatarServices.releaseWeapon != nullptr) {
    gServerAvatarServices.releaseWeapon(weapon_);
  }
  weapon_ = nullptr;
}

double CServerAvatar::GameSeconds() const {
  return gServerAvatarServices.gameTimeSeconds != nullptr ? gServerAvatarServices.gameTimeSeconds()
                                                          : 0.0;
}

void CServerAvatar::KeepHeldWeapon() {
  if (weapon_ == nullptr) return;
  const int32_t index = NetWeaponTypeIndexOf(weapon_->TypeId());
  if (index < 0 || index >= kKeptWeaponTypes) return;
  kept_[index].state = weapon_->GetFiringState();
  kept_[index].seconds = GameSeconds();
  keptMask_ |= 1u << index;
}

void CServerAvatar::TakeKeptOrFull() {
  const int32_t index = NetWeaponTypeIndexOf(weapon_->TypeId());
  if (index < 0 || index >= kKeptWeaponTypes || (keptMask_ & (1u << index)) == 0) {
    weapon_->Refill();
    return;
  }
  const KeptWeapon& kept = kept_[index];
  // The time it was put away ran its refire timer and heat down; an hour runs down anything.
  const double away = std::clamp(GameSeconds() - kept.seconds, 0.0, 3600.0);
  weapon_->RestoreFiringState(kept.state, static_cast<float>(away * kServerAvatarTicksPerSecond));
}

void CServerAvatar::StartLifeLoadout() {
  keptMask_ = 0;
  if (weapon_ != nullptr) weapon_->Refill();
}

void CServerAvatar::SetWeaponByType(uint32_t typeId) {
  KeepHeldWeapon();
  ReleaseWeapon();
  if (gServerAvatarServices.makeWeapon != nullptr) {
    weapon_ = gServerAvatarServices.makeWeapon(typeId, this);
  }
  if (weapon_ != nullptr) TakeKeptOrFull();
  if (body_ != nullptr) body_->SetHeldWeapon(weapon_);
  PRINT_print(kPrintChannelGeneral, weapon_ != nullptr
                                        ? "ServerAvatar - player %d holds weapon type %u\n"
                                        : "ServerAvatar - player %d: no weapon of type %u\n",
              GetOwnerIndex(), typeId);
  PlaceBodyAndWeapon();
}

void CServerAvatar::SetProjectile(uint32_t typeId) {
  if (weapon_ != nullptr && weapon_->TypeId() == kRifleGrenadeType) weapon_->SetNetValue(typeId);
}

bool CServerAvatar::FireShot(const RQ::Vector3& origin, const RQ::Vector3& direction) {
  // A console may still report shots after the server saw its player die: a dead avatar's
  // shots would hit and count.
  if (!IsLiving() || weapon_ == nullptr || !IsBodyArmed()) return false;
  const uint32_t type = weapon_->TypeId();
  if (type == kThrownTypeA || type == kThrownTypeB) return false;
  weapon_->SetMuzzlePosition(origin);
  weapon_->SetFireDirection(direction);
  // The console's word that it fired is checked against the server's copy of its weapon.
  if (!weapon_->FireReportedShot(kReportedThrowStrength, kReportedRefireLeewayTicks)) {
    RefuseClaim(NetClaim::kShotLimits);
    return false;
  }
  PlayBodyAction(kBodyActionShot);
  const double now = GameSeconds();
  const bool tooSoon = type == kRifleGrenadeType && hasCountedShot_ &&
                       now - lastShotSeconds_ <= kShotCooldownSeconds;
  if (!tooSoon) {
    ++stats_.shots;
    const int32_t category = gServerAvatarServices.weaponStatCategory != nullptr
                                 ? gServerAvatarServices.weaponStatCategory(type)
                                 : -1;
    if (category >= 0 && category < ServerAvatarStats::kCategories) {
      ++stats_.categoryShots[category];
    }
    lastShotSeconds_ = now;
    hasCountedShot_ = true;
  }
  SetCountdown(kShotCooldownSeconds);
  return true;
}

void CServerAvatar::OnWeaponAction() {
  // The body's action was played by the message's reader.
  if (weapon_ == nullptr || !IsBodyArmed()) return;
  ++stats_.weaponActions;
  ++stats_.weaponActionsAll;
}

void CServerAvatar::OnProjectileFired() {
  PlayBodyAction(kBodyActionShot);
  if (weapon_ == nullptr) return;
  ++stats_.shots;
  const int32_t category = gServerAvatarServices.weaponStatCategory != nullptr
                               ? gServerAvatarServices.weaponStatCategory(weapon_->TypeId())
                               : -1;
  if (category >= 0 && category < ServerAvatarStats::kCategories) ++stats_.categoryShots[category];
}

void ServerAvatars_CreatePool() {
  if (gServerAvatarPool.HasBlock()) return;
  gServerAvatarPool.Create("AvatFact-InetS", sizeof(CServerAvatar), kServerAvatarPoolCapacity,
                           0.0f);
}

void ServerAvatars_DestroyPool() { gServerAvatarPool.Destroy(); }

const ObjectPool& ServerAvatarPool() { return gServerAvatarPool; }

void InstallServerAvatars() {
  ServerAvatarFactory factory;
  factory.prepare = &ServerAvatars_CreatePool;
  factory.take = &TakeServerAvatar;
  factory.release = &ReleaseServerAvatar;
  InstallServerAvatarFactory(factory);
}
