#pragma once

// The tunable modifier table: the records of "NumberModType" and "BooleanModType", which
// change a tuned number or flag by name (replace, add or multiply). One handler takes both
// types; other records name a modifier by its name hash. Tables grow by whole summaries and
// records never move. Main thread only.

#include <cstdint>

#include "engine/resource_types.h"

constexpr uint32_t kModTypeNumber = 0xff412fb9u;   // "NumberModType"
constexpr uint32_t kModTypeBoolean = 0x5c34059cu;  // "BooleanModType"
constexpr uint32_t kModFieldValue = 0xdcb67730u;   // "Value"
constexpr uint32_t kModFieldMode = 0x37f8e895u;    // "Mode"
constexpr uint32_t kModModeAdd = 0xfd1a73e7u;      // "add"
constexpr uint32_t kModModeReplace = 0x0c9d2445u;  // "replace"
constexpr uint32_t kModModeMultiply = 0x11b6214bu; // "multiply"

enum ModMode : uint32_t { kModReplace = 0, kModAdd = 1, kModMultiply = 2 };

struct ModRecord {
  uint32_t nameHash = 0;
  uint32_t type = 0;
  uint32_t mode = kModReplace;
  // A number record's float, or a flag record's 1 or 0 in its first byte.
  uint32_t valueWord = 0;

  float Value() const;
  bool Flag() const { return (valueWord & 0xffu) != 0; }
  // Change the caller's value by the mode; another mode leaves it. Float-to-integer
  // conversions truncate toward zero and saturate (NaN gives 0); integer sums and products
  // then keep their low bits.
  void ApplyToShort(int16_t& value) const;
  void ApplyToInt(int32_t& value) const;
  void ApplyToFloat(float& value) const;
};

void ModTable_Register();
void ModTable_Unregister();
void ModTable_Destroy();
// The last completed record with the name hash, or null.
const ModRecord* ModTable_Find(uint32_t nameHash);
int32_t ModTable_Count();
// Level unload: the records go.
void ModTable_Release();
// The registered handler, or null; for tests and the fuzz targets.
RQ::CResourceTypeHandler* ModTable_Handler();
