#include "server/match/server_avatar_install.h"

#include "net/net_game_services.h"
#include "net/server_avatar.h"
#include "physics/collision_queries.h"
#include "physics_kit/physics_kit.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "server/data/core_game_settings.h"
#include "server/data/weapon_stat_categories.h"
#include "weapons/weapon.h"

namespace {

// The ground and walls a standing player meets.
constexpr uint32_t kServerAvatarRayFilter = 0x4007;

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

// A leaver's score record goes; those after it move up with their avatars' slots.
void ServerAvatarCloseSlot(int32_t slot, int32_t used) {
  if (slot < 0 || used > kMaxPlayers || slot >= used) return;
  ScoreRecord* scores = GetCoreGame().Settings().playerScores;
  for (int32_t i = slot; i + 1 < used; ++i) scores[i] = scores[i + 1];
  scores[used - 1] = ScoreRecord{};
}

}  // namespace

void CloseServerAvatarSlot(int32_t slot, int32_t used) { ServerAvatarCloseSlot(slot, used); }

void InstallServerAvatarServicesOfServer() {
  ServerAvatarServices s;
  s.castRay = &ServerAvatarCastRay;
  s.gravity = &ServerAvatarGravity;
  s.makeWeapon = &ServerAvatarMakeWeapon;
  s.releaseWeapon = &ServerAvatarReleaseWeapon;
  s.gameTimeSeconds = &GetGameTimeSeconds;
  s.weaponStatCategory = &ServerAvatarStatCategory;
  s.setSlotSide = &ServerAvatarSetSlotSide;
  InstallServerAvatarServices(s);
  InstallServerAvatars();
  NetGameServices net = GetNetGameServices();
  net.closeSlot = &ServerAvatarCloseSlot;
  InstallNetGameServices(net);
}

bool ServerAvatarServicesOfServerInstalled() {
  const ServerAvatarServices& s = GetServerAvatarServices();
  return s.castRay == &ServerAvatarCastRay && s.makeWeapon == &ServerAvatarMakeWeapon &&
         s.setSlotSide == &ServerAvatarSetSlotSide &&
         GetNetGameServices().closeSlot == &ServerAvatarCloseSlot;
}
