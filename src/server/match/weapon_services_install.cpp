#include "server/match/weapon_services_install.h"

#include "net/game/net_weapon_fire.h"
#include "server/base/frame_clock.h"
#include "server/data/core_game.h"
#include "weapons/weapon_services.h"

namespace {

class ServerWeaponAnswers final : public WeaponServices {
 public:
  // A networked server sizes its bullet pool and seeds its shots by these.
  bool IsMultiplayer() override { return GetCoreGame().IsMultiplayer(); }
  bool IsNetworked() override { return GetCoreGame().IsNetworked(); }
  double GameTimeSeconds() override { return GetGameTimeSeconds(); }
  // A networked shot starts from what its message carries, on every machine.
  void RoundShot(RQ::Vector3& origin, RQ::Vector3& direction, bool highPrecision) override {
    QuantiseShotForNetwork(origin, direction, highPrecision);
  }
  float RoundSpeed(float speed) override { return QuantiseSpeedForNetwork(speed); }
};

ServerWeaponAnswers gServerWeaponServices;

}  // namespace

WeaponServices& ServerWeaponServices() { return gServerWeaponServices; }
