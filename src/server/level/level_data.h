#pragma once

// The game-wide and per-level tuning that arrives in the level stream under three data types:
// "CommonDataType" (the common values), "LevelSpecificDataType" (the level data block) and
// "DropItemTableType" (what a fallen soldier of each side may drop). One handler serves the
// first two, one the third; both are made by the module initialiser and fill program-wide
// stores that the game code reads through GetCommonData and GetCommonValues. Fields are matched
// by the CRC-32 of their names. Main thread only.

#include <cstddef>
#include <cstdint>

// A resource and its size in bytes.
struct ResourceSpan {
  void* data;
  uint32_t size;
};

// The bytes of a raw-data field, copied into a GAME-pool block that the level data owns: the
// reader's window that held them is overwritten by the next read.
struct RawData {
  uint8_t* data;
  uint32_t size;
};

struct DropEntry {
  int32_t itemId;
  int32_t resolvedType;  // kDropTypeUnresolved until first use
  float weight;
};

// One side's drop table: five items and the weights of the five indexes. The fifth index weight
// is the sum of the item weights.
struct DropTable {
  static constexpr int kEntries = 5;
  DropEntry entries[kEntries];
  float indexWeights[kEntries];
};

constexpr int32_t kDropTypeUnresolved = -1;
constexpr int32_t kDropTypeUnresolvedToo = -2;

// Team codes of the drop functions' side.
constexpr int32_t kDropSideAllied = 1;
constexpr int32_t kDropSideAxis = 2;

// The running level's block. Fields whose role is known are named for it; the others carry
// their field key until a reader names them. All zero outside a loaded level.
struct LevelData {
  static constexpr uint32_t kListCapacity = 4;
  static constexpr int kAxisTable = 0;
  static constexpr int kAlliedTable = 1;

  ResourceSpan animationData;  // the shared animation table
  void* resourceA2DF4EBB;
  void* resource61A6DC07;
  void* resource2AF91E22;
  uint32_t listValues[kListCapacity];
  uint32_t listCount;
  ResourceSpan skyModel;
  ResourceSpan secondSkyModel;
  float skyPositionX;
  float skyPositionY;
  float skyPositionZ;
  float skyFirstRate;
  float skySecondRate;
  float f329B7E6378;
  float f32027732C2;
  float nearPlane;
  float farPlane;
  uint32_t u322BF2A520;
  uint32_t u32752F9A49;
  uint32_t u3218F27EA2;
  uint32_t u3268988A2D;
  float f327A459A7B;
  float f3212A0CBB7;
  float f32A421B6CD;
  float f32D0E22450;
  uint32_t clearRed;
  uint32_t clearGreen;
  uint32_t clearBlue;
  void* resourceE68F15E9;
  RawData raw8EEEF1F3;
  void* resource00956B83;
  RawData raw39EF6A7E;
  RawData rawE6E64B99;
  uint32_t u329598F4C0;
  uint32_t u32A6C3F6E2;
  uint32_t u32467AC5A9;
  uint32_t u3217D30CC9;
  float f327C334984;
  uint32_t u32BA4D4984;
  uint32_t u32F4D7725E;
  uint32_t u322C6B51C2;
  uint32_t u3253DEF1AB;
  uint32_t u3286865C4C;
  float f32EB8895ED;
  uint32_t unfilledAfterEB8895ED;
  uint32_t u328CDD8F40;
  uint32_t u3220B65C98;
  uint32_t u3257585D78;
  uint32_t u32C6EBFCAA;
  uint32_t u32D099E036;
  uint32_t u32670A1270;
  uint32_t u32F6B9B3A2;
  uint32_t u32D8550838;
  uint32_t u323206E516;
  uint32_t u32A3B544C4;
  uint32_t u32BF509434;
  int32_t i3229BFDA50;
  int32_t i32B0B68BEA;
  int32_t i32C7B1BB7C;
  int32_t i3259D52EDF;
  uint32_t u32F7F117F8;
  uint32_t u326EF84642;
  uint32_t u3219FF76D4;
  uint32_t u32879BE377;
  int32_t i32A20A771F;
  int32_t i323B0326A5;
  void* resourceE556C164;
  void* resource3DDF3E43;
  void* resource69E9F52A;
  void* resource41A155DC;
  void* resourceD06C1E70;
  void* resourceFBA8BEE7;
  void* resource8CAF8E71;
  void* resource31293F56;
  void* resource462E0FC0;
  void* resourceD4DE0F99;
  void* resource9E9DB564;
  void* resource5E04A366;
  void* resource3C76B2AB;
  uint32_t unfilledAfter3C76B2AB;
  void* resourceF2E57339;
  void* resource36F240F0;
  void* resource40C6A0C2;
  uint32_t u32F3C6BBB0;
  ResourceSpan resource24812150;
  ResourceSpan scriptData;  // the level's script data with its trigger-volume tree
  ResourceSpan propertyDatabase;  // the level's property database, with its size
  ResourceSpan navigation;
  ResourceSpan sharedComponents;  // "SharedCPT": the shared compartment's component file
  ResourceSpan sharedDatabase;    // "SharedCDB": its collision database
  ResourceSpan resource5A162E87;
  uint32_t u3212C8AABD;
  uint32_t u3274656267;
  uint32_t u32BD8620FE;
  uint32_t u32165BFEAC;
  uint32_t animLightPoolSize;  // "AnimLightPoolSize": compared with the 128 animated lights
  uint32_t stripPointPoolSize;
  uint32_t u328E6DC897;
  uint8_t unfilledAfter8E6DC897[16];
  uint8_t byteB6160FD7;
  uint8_t byteDBCBEB3C;
  uint8_t byteABA11FB3;
  uint8_t byte32A84E09;
  uint32_t u32E7CD828C;
  uint32_t u32B2CB1DFC;
  float f32A151A747;
  uint32_t u32E7F260F4;
  uint32_t u321AE45650;
  uint32_t u328976C191;
  uint32_t u3280416257;
  uint32_t u32ED9C86BC;
  uint32_t u329DF67233;
  float f320EB17C35;
  float f32BFF6E5CB;
  uint32_t u3266FC93D7;
  float f3273F59AF7;
  float f32A36C4ADB;
  float f321192154E;
  float f32D10156AE;
  float f3251D6CF3A;
  uint32_t u32FBF929F4;
  uint32_t u329624CD1F;
  uint32_t u32E64E3990;
  uint32_t u329A944E3F;
  uint32_t u32F749AAD4;
  uint32_t u3287235E5B;
  uint32_t u32AC82994A;
  uint32_t u32C15F7DA1;
  uint32_t u32B135892E;
  uint32_t u3250430B4F;
  uint32_t u323D9EEFA4;
  uint32_t u324DF41B2B;
  uint32_t u32F18BAC10;
  uint32_t u329C5648FB;
  uint32_t u32EC3CBC74;
  uint32_t u320738BBF1;
  uint32_t u326AE55F1A;
  uint32_t u321A8FAB95;
  uint32_t u322C411B4E;
  uint32_t u32BDDD5497;
  int32_t i3277ABB969;
  DropTable dropTables[2];  // Axis, then Allied
  float f320324B079;
  float f3294B311C2;
  float f32861475B8;
  float f3272E4F717;
};

// The six game-wide values of "CommonDataType".
struct CommonValues {
  void* resources[4];
  uint32_t value;
  float scale;
};

// How a field of the level data or common values is read.
enum class FieldKind : uint8_t {
  kResource,         // the loaded resource named by the field's first value
  kResourceAndSize,  // the same with the resource's size
  kRawData,          // the field's bytes, copied
  kU32,
  kI32,
  kFloat,
  kByte,       // the low byte of an unsigned value
  kListEntry,  // appended to the block's list
};

struct DataFieldSlot {
  uint32_t key;
  FieldKind kind;
  std::size_t offset;  // into LevelData or CommonValues
};

struct DataFieldTable {
  const DataFieldSlot* slots;
  std::size_t count;
};
// The fields of "LevelSpecificDataType" and of "CommonDataType".
DataFieldTable LevelDataFields();
DataFieldTable CommonValueFields();

// Module initialiser and shutdown: the level data block (cleared) and the handlers, registered
// under "CommonDataType", "LevelSpecificDataType" and "DropItemTableType".
void CreateLevelDataTables();
void DeleteLevelDataTables();

// The level data block; null before the module initialiser ran.
LevelData* GetCommonData();
CommonValues* GetCommonValues();
// At world teardown: the block all zero (its raw-data copies freed) and the common values'
// resource references dropped, since the resource table they point into is released.
void ClearLevelData();

// A random index 0 to 4 by the side's index weights; 0 for another side.
int32_t ChooseDropItemIndex(int32_t side);
// The one of two item types that the side's item weights favour; a for another side, and when
// neither type is in the table.
int32_t ChooseDropItem(int32_t side, int32_t typeA, int32_t typeB);
// The item id of the side's entry; 0 for another side or an index outside 0 to 4.
int32_t GetDropItemId(int32_t side, int32_t index);
// A fallen soldier's drop for the side named by its hash ("Allied" or "Axis"): the choice is
// the index that the side's index weights pick (0 nothing, 1 to 4 what the soldier's drop
// makes of it), and the side's own item the item id of an entry that the entry weights pick
// (whose sum is the fifth index weight); 0 when no entry weighs anything. Choice and item 0 for
// another hash.
int32_t SideDropTable(uint32_t sideHash, uint32_t* item);

// Resolves a drop item id into its item type; the weapon code's resolver unless a test
// installs its own (null puts the weapon code's back).
using DropItemResolver = int32_t (*)(int32_t itemId);
void SetDropItemResolver(DropItemResolver resolver);
