/*
 * Fills the soldier code's table of callbacks with functions that read server state. The table is
 * built once during static initialisation and handed out by const reference. The drop-table hook
 * sits outside it in a file-level pointer that DropChoice reads on each call, so the hook can be
 * set or replaced later without rebuilding the table.
 */
#include "server/match/soldier_services_install.h"

#include "ai/nav_regions.h"
#include "audio/sound_events.h"
#include "engine/localized_text.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/character/soldier.h"
#include "player/character/soldier_services.h"
#include "player/player.h"
#include "server/data/core_game.h"
#include "weapons/weapon.h"

namespace {

constexpr int kSoldierHighlightSwitch = 8;

SoldierSideDropTable gSideDropTable = nullptr;

bool CameraPosition(RQ::Vector3* out) {
  const CGameObject* camera = SceneRoot::CurrentCamera();
  // Without a camera the output stays untouched, so a caller must test the result before reading
  // it.
  if (camera == nullptr) return false;
  *out = camera->WorldMatrix().Row(3);
  return true;
}

// The item is zeroed first, so with no hook set the caller gets choice 0 and item 0 rather than a
// stale value.
int32_t DropChoice(uint32_t sideHash, uint32_t* item) {
  *item = 0;
  return gSideDropTable != nullptr ? gSideDropTable(sideHash, item) : 0;
}

uint32_t PlayerWeaponType() {
  const CPlayer* player = GetPlayerByIndex(0);
  const CWeapon* weapon = player != nullptr ? player->GetCurrentWeapon() : nullptr;
  return weapon != nullptr ? weapon->TypeId() : 0u;
}

bool NearestRegion(RQ::Vector3* point) {
  float p[3] = {point->x, point->y, point->z};
  if (NavRegions_FindNearestRegion(p) == nullptr) return false;
  // The search works on a copy, and the caller's point changes only when a region was found.
  point->Set(p[0], p[1], p[2]);
  return true;
}

// A switch holds its settings value only where the settings' mask names it; all are off else.
bool GameSwitch8() {
  const CCoreGame& core = GetCoreGame();
  return core.TestDebugOptionMaskBit(kSoldierHighlightSwitch) &&
         core.TestDebugOptionValueBit(kSoldierHighlightSwitch);
}

void PlaySoldierSound(CSoldier*, uint32_t eventHash) { PlaySoundEvent(eventHash); }

SoldierServices MakeServerSoldierServices() {
  SoldierServices services;
  services.cameraPosition = &CameraPosition;
  services.dropChoice = &DropChoice;
  services.playerWeaponType = &PlayerWeaponType;
  services.localisedText = &GetLocalizedString;
  services.nearestRegion = &NearestRegion;
  services.gameSwitch8 = &GameSwitch8;
  services.playSoundEvent = &PlaySoldierSound;
  return services;
}

const SoldierServices gServerSoldierServices = MakeServerSoldierServices();

}  // namespace

const SoldierServices& ServerSoldierServices() { return gServerSoldierServices; }

bool SoldierServicesOfServerInstalled() {
  // Compares addresses, so an equal copy of the table does not count as installed.
  return &Soldier_Services() == &gServerSoldierServices && gSideDropTable != nullptr;
}

void SoldierServices_InstallSideDropTable(SoldierSideDropTable table) { gSideDropTable = table; }
SoldierSideDropTable SoldierServices_SideDropTable() { return gSideDropTable; }
