/*
 * Answers what explosions and thrown bullets ask about players and soldiers. An answer narrows a
 * plain game object to a player interface, a soldier or a body, then reads from it or passes the
 * call on to the player services. An object of the wrong kind gets a fallback such as null, 0 or
 * no action. The two answer objects add no fields of their own and look the services up again at
 * each use.
 */
#include "player/explosion_hooks.h"

#include "object/entity/damage_message.h"
#include "object/entity/event_receiver.h"
#include "player/character/avatar_body.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "player/player_interface.h"
#include "player/player_services.h"
#include "weapons/explosion.h"
#include "weapons/thrown_bullet.h"
#include "weapons/weapon.h"

namespace {

// Takes null, so the answers below can pass on an unchecked target or owner.
PlayerInterface* InterfaceOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

class PlayerExplosionAnswers final : public ExplosionServices {
 public:
  bool IsMultiplayer() override { return GetPlayerServices().IsMultiplayer(); }
  bool IsNetworked() override { return GetPlayerServices().IsNetworked(); }
  // A game that is not networked counts as its own server; in a networked one only the session
  // host does.
  bool IsNetworkServer() override {
    const PlayerServices& services = GetPlayerServices();
    return !services.IsNetworked() || services.IsSessionHost();
  }
  bool IsTeamGame() override { return GetPlayerServices().IsTeamGame(); }

  // Gives the object that carries the player interface: the target itself, or the owner of a body.
  // A body whose owner is no player gives null, as does a body outside multiplayer.
  CGameObject* PlayerOf(CGameObject* target) override {
    if (target == nullptr) return nullptr;
    if (InterfaceOf(target) != nullptr) return target;
    // A body stands for its player in a hosted game.
    CAvatarBody* body = GetPlayerServices().IsMultiplayer() ? target->AsAvatarBody() : nullptr;
    CGameObject* owner = body != nullptr ? body->GetOwner() : nullptr;
    return InterfaceOf(owner) != nullptr ? owner : nullptr;
  }
  CGameObject* SoldierOf(CGameObject* target) override {
    return target != nullptr && target->AsSoldier() != nullptr ? target : nullptr;
  }
  // 0 means either no health left or a victim that is neither player nor soldier.
  float HealthOf(CGameObject* victim) override {
    if (PlayerInterface* player = InterfaceOf(victim)) return player->GetHealth();
    CSoldier* soldier = victim != nullptr ? victim->AsSoldier() : nullptr;
    return soldier != nullptr ? soldier->AI().Health() : 0.0f;
  }
  int32_t TeamOf(CGameObject* player) override {
    PlayerInterface* p = InterfaceOf(player);
    return p != nullptr ? p->GetTeam() : 0;
  }
  void DropHeldItem(CGameObject* victim, const CExplosion& blast, const RQ::Vector3& d, float r,
                    const RQ::Vector3& from) override {
    (void)blast, (void)r;
    RQ::Vector3 toss = d;
    const float length = toss.Length();
    // A blast vector of length 0 has no direction, so the toss goes straight up instead of
    // dividing by 0. Otherwise (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    toss = length > 0.0f ? toss * (1.0f / length) : RQ::Vector3(0.0f, 0.0f, 1.0f);
    if (CSoldier* soldier = victim != nullptr ? victim->AsSoldier() : nullptr) {
      RQ::Vector3 at;
      soldier->GetPosition(at);
      RQ::Vector3 away = at - from;
      const float reach = away.Length();
      // A soldier's item flies away from the blast point, not along d; only a soldier standing
      // exactly on that point takes the toss direction.
      soldier->DropHeldItem(reach > 0.0f ? away * (1.0f / reach) : toss);
      return;
    }
    // In a hosted game a player's body holds what he carries.
    PlayerInterface* player = InterfaceOf(victim);
    CCharacter* character = player != nullptr ? player->GetCharacter() : nullptr;
    CAvatarBody* body = character != nullptr ? character->AsAvatarBody() : nullptr;
    if (body != nullptr && GetPlayerServices().IsMultiplayer()) body->DropHeldItem(toss);
  }
  int32_t WeaponCategoryOf(CGameObject* player) override {
    PlayerInterface* p = InterfaceOf(player);
    CWeapon* weapon = p != nullptr ? p->GetCurrentWeapon() : nullptr;
    // Without a weapon the lookup still runs, with type 0, so the services choose the category for
    // the empty-handed.
    return GetPlayerServices().GetWeaponStatCategory(weapon != nullptr ? weapon->TypeId() : 0u);
  }
  void Credit(CGameObject* player, int32_t stat, int32_t category) override {
    PlayerInterface* p = InterfaceOf(player);
    if (p == nullptr) return;
    PlayerServices& services = GetPlayerServices();
    services.AddPlayerStat(p->GetSlotIndex(), stat, category, 1);
    if (NetPlayerScore* score = services.FindNetPlayerScore(p)) {
      // A death goes into the score record without a weapon category, while the player stat above
      // keeps the category it was given.
      score->Record(stat, stat == kExplosionStatDeath ? -1 : category, -1);
    }
  }
  float HeadHeightOf(CGameObject* soldier) override {
    CSoldier* s = soldier != nullptr ? soldier->AsSoldier() : nullptr;
    RQ::Matrix4 head;
    // A skeleton without a head joint keeps the standing height.
    if (s == nullptr || !s->GetHeadMatrix(head)) return ExplosionServices::HeadHeightOf(soldier);
    // The head above the feet: 0.625 of it comes near the 1.0 a player is given.
    return head.m[14] - s->FootPosition().z;
  }
  void PlayerEffects(CGameObject* player, int32_t shakeKind, float r) override {
    PlayerInterface* p = InterfaceOf(player);
    CGameObject* camera = p != nullptr ? p->GetCamera() : nullptr;
    if (camera != nullptr) GetPlayerServices().ShakeCameraByKind(camera, shakeKind);
    // The level's own player is dazed and its spread disturbed; a networked avatar has no
    // record of either.
    if (CPlayer* local = player != nullptr ? player->AsPlayer() : nullptr) {
      local->SetBlastTimers(r);
      // The limit belongs to the first case: r = 0.5 passes 1, anything above it 0.
      local->StartShellShock(r <= 0.5f ? 1 : 0);
    }
  }
};

class PlayerThrownAnswers final : public ThrownBulletServices {
 public:
  uint32_t CurrentWeaponTypeOf(CGameObject* owner) override {
    PlayerInterface* p = InterfaceOf(owner);
    CWeapon* weapon = p != nullptr ? p->GetCurrentWeapon() : nullptr;
    return weapon != nullptr ? weapon->TypeId() : 0u;
  }
  // The level's own player throws from his weapon object; a networked avatar has none.
  bool HeldWeaponFrame(CGameObject* owner, RQ::Matrix4& weapon, RQ::Vector3& camera) override {
    // weapon and camera are written only when the result is true. The weapon matrix has to be
    // filled first, because the fallback for the camera reads its translation row.
    CPlayer* player = owner != nullptr ? owner->AsPlayer() : nullptr;
    CPlayerWeapon* held = player != nullptr ? player->m_currentWeapon : nullptr;
    if (held == nullptr) return false;
    weapon = held->WorldMatrix();
    // Without a camera the throw leaves from the weapon object itself.
    const CGameObject* view = player->GetCamera();
    camera = view != nullptr ? view->WorldMatrix().Row(3) : weapon.Row(3);
    return true;
  }
  void PlayBounceSound(CGameObject* bullet) override {
    GetPlayerServices().PlaySoundAliasAt(bullet, kThrownBounceSound);
  }
};

// Both objects have static lifetime, so the references handed out below may be kept while the
// program runs.
PlayerExplosionAnswers gExplosionAnswers;
PlayerThrownAnswers gThrownAnswers;

}  // namespace

ExplosionServices& PlayerExplosionServices() { return gExplosionAnswers; }
ThrownBulletServices& PlayerThrownBulletServices() { return gThrownAnswers; }
