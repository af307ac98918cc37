/*
 * Answers two questions for the compartment streamer: which level is current, and whether the
 * callbacks it holds are the expected ones. The level list gives the record, the name registry its
 * folder, and the level data block the shared compartment's two spans.
 */
#include "server/level/level_compartments.h"

#include "engine/name_registry.h"
#include "object/compartments/compartment.h"
#include "object/compartments/compartment_streamer.h"
#include "server/base/frame_clock.h"
#include "server/data/level_list.h"
#include "server/level/level_data.h"

namespace {

const char* LevelCompartmentsName(const LevelRecord* current) {
  const LevelList& list = GetLevelList();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (list.Record(i) == current) return list.Name(i);
  }
  return "";
}

}  // namespace

// Both failure returns come before the first write, so a false result leaves the caller's struct
// as it was. Without a level data block the reset shared spans stand and the result is still true.
bool LevelCompartments_Source(CompartmentLevelSource* out) {
  const LevelRecord* level = GetLevelList().CurrentRecord();
  if (level == nullptr) return false;
  const char* folder = NameRegistry::LookupString(level->folderKey);
  if (folder == nullptr) return false;
  *out = CompartmentLevelSource{};
  out->name = LevelCompartmentsName(level);
  out->folder = folder;
  out->kind = level->levelKind;
  out->number = level->levelNumber;
  if (const LevelData* data = GetCommonData()) {
    out->sharedComponents = data->sharedComponents.data;
    out->sharedComponentsSize = data->sharedComponents.size;
    out->sharedDatabase = data->sharedDatabase.data;
    out->sharedDatabaseSize = data->sharedDatabase.size;
  }
  return true;
}

bool LevelCompartments_Installed() {
  return CompartmentStreamer_LevelSource() == &LevelCompartments_Source &&
         Compartment_FrameCounter() == &GetFrameCount && Compartment_WorldNodeHooksInstalled();
}
