/*
 * Provides the one shared definition table, built on the first Get.
 */
#include "anim/runtime_rigs/mmg_definitions.h"

MMGDefinitionTable& MMGDefinitionTable::Get() {
  static MMGDefinitionTable table;
  return table;
}
