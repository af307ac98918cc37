/*
 * Holds one set of maker pointers, all null until installed; installing replaces the whole set.
 */
#include "logic/net_objective_makers.h"

namespace {

NetObjectiveMakers gNetObjectiveMakers;

}  // namespace

void InstallNetObjectiveMakers(const NetObjectiveMakers& makers) { gNetObjectiveMakers = makers; }
const NetObjectiveMakers& InstalledNetObjectiveMakers() { return gNetObjectiveMakers; }
