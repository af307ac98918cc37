#include "server/match/server_avatar_install.h"

#include <cmath>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/server_avatar.h"
#include "logic/ctf_mode.h"
#include "logic/mp_bomb.h"
#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"
#include "object/compartments/compartment.h"
#include "object/compartments/compartment_streamer.h"
#include "object/data/world_entry.h"
#include "object/entity/damage_message.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "physics/collision_queries.h"
#include "physics_kit/physics_kit.h"
#include "player/character/avatar_body.h"
#include "player/character_factory.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "server/base/frame_clock.h"
#include "server/data/appearance_tables.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/weapon_stat_categories.h"
#include "server/match/mp_game_mgr.h"
#include "server/match/session_services.h"
#include "server/match/spawned_object_net_install.h"
#include "weapons/player_weapon_types.h"
#include "weapons/weapon.h"

namespace {

// The ground and walls a standing player meets.
constexpr uint32_t kServerAvatarRayFilter = 0x4007;
// The body aims this far ahead of the avatar, along its pitched forward axis.
constexpr float kServerAvatarAimDistance = 10.0f;

bool ServerAvatarCastRay(const RQ::Vector3& from, const RQ::Vector3& to, RQ::Vector3* hit) {
  const float a[3] = {from.x, from.y, from.z};
  const float b[3] = {to.x, to.y, to.z};
  float fraction = 1.0f;
  if (!CastRayFraction(a, b, &fraction, kServerAvatarRayFilter)) return false;
  *hit = RQ::Vector3(from.x + (to.x - from.x) * fraction, from.y + (to.y - from.y) * fraction,
                     from.z + (to.z - from.z) * fraction);
  return true;
}

float ServerAvatarGravity() { return PhysicsKit::kGravityZ; }

CWeapon* ServerAvatarMakeWeapon(uint32_t typeId, CGameObject* holder) {
  return CreateWeapon(typeId, holder, 0);
}

void ServerAvatarReleaseWeapon(CWeapon* weapon) { ReleaseWeapon(weapon); }

int32_t ServerAvatarStatCategory(uint32_t typeId) { return GetWeaponStatCategory(typeId); }

void ServerAvatarSetSlotSide(int32_t slot, int32_t side) {
  if (slot < 0 || slot >= kMaxPlayers) return;
  GetCoreGame().Settings().slots[slot].side = static_cast<uint8_t>(side);
}

// A leaver's score record goes; those after it move up with their avatars' slots, and so do
// their places in the game manager's respawn queue.
void ServerAvatarCloseSlot(int32_t slot, int32_t used) {
  if (slot < 0 || used > kMaxPlayers || slot >= used) return;
  ScoreRecord* scores = GetCoreGame().Settings().playerScores;
  for (int32_t i = slot; i + 1 < used; ++i) scores[i] = scores[i + 1];
  scores[used - 1] = ScoreRecord{};
  if (MPGameMgr* manager = MPGameMgr::Instance()) manager->CloseSlot(slot, used);
}

// A start point of the team's spawn side ("Player" starts of the level).
bool ServerAvatarSpawnPoint(int32_t team, RQ::Matrix4* out) {
  const uint8_t side = Player_GetSpawnTeam(GetCoreGame().Settings().flags, team);
  const int32_t start = PlayerStart_WorldIndex(PlayerStart_Pick(side, false));
  const WorldEntry* entry = start >= 0 ? World_At(start) : nullptr;
  if (entry == nullptr) return false;
  entry->GetTransform(out);
  return true;
}

// The character factory's avatar body as the server avatar drives it, through the handle that
// holds it weakly: a reset of the factory's pools takes it away, and the avatar then has none
// to drive.
class FactoryAvatarBody final : public ServerAvatarBody {
 public:
  FactoryAvatarBody(CAvatarBody* body, uint32_t recordId, CServerAvatar* owner) {
    handle_.body = body;
    handle_.recordId = recordId;
    body->SetOwner(owner, owner->GetOwnerIndex());
    handle_.RemoveHeldWeapon();
  }
  ~FactoryAvatarBody() override { handle_.Release(); }
  FactoryAvatarBody(const FactoryAvatarBody&) = delete;
  FactoryAvatarBody& operator=(const FactoryAvatarBody&) = delete;

  bool IsArmed() const override {
    const CAvatarBody* body = Body();
    return body != nullptr && body->HeldWeapon() != nullptr;
  }
  // The body reads its player through the owner it was given.
  bool IsAlive() const override {
    const CAvatarBody* body = Body();
    CGameObject* owner = body != nullptr ? body->GetOwner() : nullptr;
    const PlayerInterface* player = owner != nullptr ? owner->AsPlayerInterface() : nullptr;
    return player != nullptr && player->GetHealth() > 0.0f;
  }
  void SetAction(int32_t action) override {
    if (CAvatarBody* body = Body()) body->SetAction(action);
  }
  void SetPose(uint32_t stance) override {
    if (CAvatarBody* body = Body()) body->SetPoseIndex(static_cast<int32_t>(stance));
  }
  void SetLeanPose(bool lean) override {
    if (CAvatarBody* body = Body()) body->SetPoseFlag(lean);
  }
  void SetLean(float leanB, float leanA) override {
    if (CAvatarBody* body = Body()) body->SetLean(leanB, leanA);
  }
  void SetSkin(uint32_t classValue) override { handle_.SetSkin(static_cast<int32_t>(classValue)); }
  // The body stands where the avatar stands, facing its heading; the pitch only turns its aim.
  void Place(const RQ::Matrix4& world, float pitch, bool offGround) override {
    CAvatarBody* body = Body();
    if (body == nullptr) return;
    // Forward (the second row) dips for a positive pitch, as a shot's direction reads it.
    const float c = std::cos(pitch);
    const float s = std::sin(pitch);
    const RQ::Vector3 forward = world.Row(1);
    const RQ::Vector3 up = world.Row(2);
    const RQ::Vector3 f(forward.x * c - up.x * s, forward.y * c - up.y * s,
                        forward.z * c - up.z * s);
    body->SetTransform(world);
    const RQ::Vector3 at = world.Row(3);
    body->SetAimPoint(RQ::Vector3(at.x + f.x * kServerAvatarAimDistance,
                                  at.y + f.y * kServerAvatarAimDistance,
                                  at.z + f.z * kServerAvatarAimDistance));
    body->SetJumping(offGround, true);
  }
  void SetHeldWeapon(CWeapon* weapon) override {
    if (CAvatarBody* body = Body()) body->SetHeldWeapon(weapon);
  }
  float GetRemainingTime() const override {
    const CAvatarBody* body = Body();
    return body != nullptr ? body->GetRemainingTime() : 0.0f;
  }
  CCharacter* Character() override { return Body(); }
  void OnCountdownExpired() override {
    if (CAvatarBody* body = Body()) body->OnCountdownExpired();
  }
  void ResetForSpawn() override {
    if (CAvatarBody* body = Body()) body->ResetForSpawn();
  }

  CAvatarBody* Body() const { return handle_.Body(); }
  uint32_t Skin() const {
    const CAvatarBody* body = Body();
    return body != nullptr ? static_cast<uint32_t>(body->Appearance()) : 0u;
  }

 private:
  CharacterHandle handle_;
};

// Character kind 1 for the uniform; a missing uniform wears the first of the first side. No
// record for it, or no room in the factory's pool: no body.
ServerAvatarBody* ServerAvatarMakeBody(uint32_t uniform, CServerAvatar* owner) {
  CCharacterFactory* factory = CCharacterFactory::Instance();
  if (factory == nullptr || owner == nullptr) return nullptr;
  const uint32_t id = uniform != 0 ? uniform : kAppearanceFirstOfFirstSide;
  CCharacter* character = factory->Create(id, kCharacterKindAvatarBody, nullptr);
  CAvatarBody* body = character != nullptr ? character->AsAvatarBody() : nullptr;
  if (body == nullptr) {
    factory->Destroy(character);
    return nullptr;
  }
  // SetOwner puts it in the scene, so that the world's passes update it where the avatar
  // places it.
  return new FactoryAvatarBody(body, id, owner);
}

void ServerAvatarReleaseBody(ServerAvatarBody* body) { delete body; }

// --- the avatars' families' game services --------------------------------------------------

PlayerInterface* PlayerOfAvatar(NetAvatar* avatar) {
  return avatar != nullptr ? avatar->GetPlayerInterface() : nullptr;
}

// A console's registration: its dead player waits for the game manager's respawn. A living
// one is not queued (a respawn would move it), nor one already queued (the wait would start
// again with every registration).
void ServerAvatarAddPlayer(NetAvatar* avatar) {
  MPGameMgr* manager = MPGameMgr::Instance();
  PlayerInterface* player = PlayerOfAvatar(avatar);
  if (manager == nullptr || player == nullptr || avatar->IsAlive()) return;
  if (manager->HasPlayer(player)) return;
  manager->AddPlayer(player);
}

void ServerAvatarRemovePlayer(NetAvatar* avatar) {
  MPGameMgr* manager = MPGameMgr::Instance();
  PlayerInterface* player = PlayerOfAvatar(avatar);
  // The avatar goes back to its pool for the next joiner: the mode must not know it then.
  if (player != nullptr) GameModes_ForgetPlayer(player->GetPlayerObject());
  if (manager != nullptr && player != nullptr) manager->RemovePlayer(player);
}

// A dying carrier's flag falls where he stood.
void ServerAvatarDropCarriedFlag(CServerAvatar* avatar) {
  MPCarriedObjective* objective = ActiveCarriedObjective();
  if (objective != nullptr && avatar != nullptr) objective->OnCarrierDropped(avatar);
}

// A dying carrier's bomb falls under him.
void ServerAvatarDropBomb(CServerAvatar* avatar) {
  if (avatar != nullptr) BombTargets_DropFromPlayer(avatar);
}

void ServerAvatarKilled(NetAvatar* killer, NetAvatar* victim, const CDamageMessage& damage) {
  PlayerInterface* killerPlayer = PlayerOfAvatar(killer);
  PlayerInterface* victimPlayer = PlayerOfAvatar(victim);
  if (killerPlayer == nullptr || victimPlayer == nullptr) return;
  MPGameMgr::OnPlayerKilled(killerPlayer->GetPlayerObject(), victimPlayer->GetPlayerObject(),
                            damage);
  PostKillMessage(killerPlayer->GetPlayerObject(), victimPlayer->GetPlayerObject());
}

bool ServerAvatarRespawnWait(NetAvatar* avatar, float* seconds) {
  MPGameMgr* manager = MPGameMgr::Instance();
  PlayerInterface* player = PlayerOfAvatar(avatar);
  if (manager == nullptr || player == nullptr || !manager->IsActive()) return false;
  *seconds = manager->GetRespawnSecondsLeft(player);
  return true;
}

void ServerAvatarCountDeath(NetAvatar* victim) {
  GetCoreGame().CountDeath(PlayerOfAvatar(victim));
}

// The killer is the player behind the source: the source itself, or the owner of the body
// that was the source.
uint32_t ServerAvatarSourceNetId(const CDamageMessage& damage) {
  CGameObject* source = damage.GetSource();
  PlayerInterface* player = PlayerOf(source);
  if (player == nullptr && source != nullptr && source->AsAvatarBody() != nullptr) {
    player = PlayerOf(source->AsAvatarBody()->GetOwner());
  }
  NetAvatar* avatar = player != nullptr ? player->GetNetAvatar() : nullptr;
  return avatar != nullptr ? avatar->NetId() : kNetNoAttacker;
}

uint32_t ServerAvatarOctant(float x, float y, float z) {
  return static_cast<uint32_t>(CPlayer::DirectionToOctant(RQ::Vector3(x, y, z)));
}

// An attacker among the avatar manager's slots.
NetAvatar* ServerAvatarFind(uint32_t netId) {
  AvatarManager* avatars = GetAvatarManager();
  ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(netId) : nullptr;
  return entry != nullptr ? entry->avatar : nullptr;
}

void ServerAvatarAreaDamage(NetAvatar* striker) {
  if (MPGameMgr* manager = MPGameMgr::Instance()) manager->ApplyAreaDamage(striker);
}

// --- the level's base compartment and weapon types -------------------------------------------

NetLevelBounds gBaseBounds;

uint32_t gNetWeaponTypes[32] = {};

}  // namespace

const NetLevelBounds* ServerBaseCompartment() {
  CCompartmentStreamer* streamer = GetCompartmentStreamer();
  const CCompartment* base = streamer != nullptr ? streamer->GetBaseCompartment() : nullptr;
  return BaseCompartmentBounds(base, &gBaseBounds) ? &gBaseBounds : nullptr;
}

void CloseServerAvatarSlot(int32_t slot, int32_t used) { ServerAvatarCloseSlot(slot, used); }

bool BaseCompartmentBounds(const CCompartment* base, NetLevelBounds* out) {
  if (base == nullptr || !base->m_live) return false;
  const float* b = base->m_bounds;
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = b[2 * axis];
    const float hi = b[2 * axis + 1];
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return false;
  }
  out->min = RQ::Vector3(b[0], b[2], b[4]);
  out->max = RQ::Vector3(b[1], b[3], b[5]);
  return true;
}

ServerAvatarServices ServerAvatarServicesOfServer() {
  ServerAvatarServices s;
  s.castRay = &ServerAvatarCastRay;
  s.gravity = &ServerAvatarGravity;
  s.makeBody = &ServerAvatarMakeBody;
  s.releaseBody = &ServerAvatarReleaseBody;
  s.makeWeapon = &ServerAvatarMakeWeapon;
  s.releaseWeapon = &ServerAvatarReleaseWeapon;
  s.gameTimeSeconds = &GetGameTimeSeconds;
  s.weaponStatCategory = &ServerAvatarStatCategory;
  s.spawnPoint = &ServerAvatarSpawnPoint;
  s.setSlotSide = &ServerAvatarSetSlotSide;
  s.spawnPickup = &ServerSpawnDroppedPickup;
  s.dropCarriedFlag = &ServerAvatarDropCarriedFlag;
  s.dropBomb = &ServerAvatarDropBomb;
  return s;
}

void AddServerAvatarRules(NetGameServices* net) {
  net->countDeath = &ServerAvatarCountDeath;
  net->addPlayer = &ServerAvatarAddPlayer;
  net->onPlayerKilled = &ServerAvatarKilled;
  net->respawnWait = &ServerAvatarRespawnWait;
  net->sourceNetId = &ServerAvatarSourceNetId;
  net->directionToOctant = &ServerAvatarOctant;
  net->findAvatar = &ServerAvatarFind;
  net->removePlayer = &ServerAvatarRemovePlayer;
  net->applyAreaDamage = &ServerAvatarAreaDamage;
  net->closeSlot = &ServerAvatarCloseSlot;
}

bool ServerAvatarServicesOfServerInstalled() {
  const ServerAvatarServices& s = GetServerAvatarServices();
  const NetGameServices& n = GetNetGameServices();
  return s.castRay == &ServerAvatarCastRay && s.makeWeapon == &ServerAvatarMakeWeapon &&
         s.makeBody == &ServerAvatarMakeBody && s.spawnPoint == &ServerAvatarSpawnPoint &&
         s.setSlotSide == &ServerAvatarSetSlotSide && s.spawnPickup == &ServerSpawnDroppedPickup &&
         s.dropCarriedFlag == &ServerAvatarDropCarriedFlag && s.dropBomb == &ServerAvatarDropBomb &&
         n.closeSlot == &ServerAvatarCloseSlot &&
         n.addPlayer == &ServerAvatarAddPlayer && n.onPlayerKilled == &ServerAvatarKilled &&
         n.respawnWait == &ServerAvatarRespawnWait && n.countDeath == &ServerAvatarCountDeath &&
         n.sourceNetId == &ServerAvatarSourceNetId && n.findAvatar == &ServerAvatarFind &&
         n.removePlayer == &ServerAvatarRemovePlayer &&
         n.applyAreaDamage == &ServerAvatarAreaDamage &&
         n.directionToOctant == &ServerAvatarOctant &&
         GetBaseCompartmentHook() == &ServerBaseCompartment &&
         InstalledServerAvatarFactory().take != nullptr;
}

void InstallNetWeaponTypes() {
  int32_t count = 0;
  for (int32_t i = 0; i < 32; ++i) {
    const uint32_t id = PlayerWeaponType::GetIdByNetIndex(i);
    if (id == 0) break;
    gNetWeaponTypes[count++] = id;
  }
  SetNetWeaponTypeTable(gNetWeaponTypes, count);
}

void ClearNetWeaponTypes() { SetNetWeaponTypeTable(nullptr, 0); }

uint32_t ServerAvatarBodySkin(const ServerAvatarBody* body) {
  const auto* adapter = dynamic_cast<const FactoryAvatarBody*>(body);
  return adapter != nullptr ? adapter->Skin() : 0;
}

CAvatarBody* ServerAvatarFactoryBody(ServerAvatarBody* body) {
  auto* adapter = dynamic_cast<FactoryAvatarBody*>(body);
  return adapter != nullptr ? adapter->Body() : nullptr;
}
