/*
 * Keeps the single services table in force; installing null restores an all-null default, so the
 * getter's reference stays valid.
 */
#include "player/character/soldier_services.h"

namespace {
const SoldierServices kNoSoldierServices;
const SoldierServices* gSoldierServices = &kNoSoldierServices;
}  // namespace

void Soldier_InstallServices(const SoldierServices* services) {
  gSoldierServices = services != nullptr ? services : &kNoSoldierServices;
}

const SoldierServices& Soldier_Services() { return *gSoldierServices; }
