/*
 * Turns the fields of three stream data types into plain structs and makes weighted random drop
 * choices from them. Each incoming field is matched by key against a slot table, whose kind says
 * how to read it and whose offset says where to store it. Drop records are gathered whole in their
 * handler and copied into the level block when the record ends. The handlers and the drop
 * functions share one level block, which has to be created before level fields arrive, is cleared
 * between levels and is deleted last. The common values live in static storage, so they can be
 * filled even without that block.
 */
#include "server/level/level_data.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "engine/name_hash.h"
#include "engine/name_registry.h"
#include "engine/random.h"
#include "engine/resource_types.h"
#include "loading/resourcemanager/file_types.h"
#include "server/level/level_compartments.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"
#include "weapons/drop_items.h"

namespace {

constexpr const char* kTag = "server/level_data.cpp";

// offsetof is only guaranteed for standard-layout types, and the slot tables below rest on it. A
// virtual method or a member with mixed access control would stop the build here.
static_assert(std::is_standard_layout<LevelData>::value, "fields are found by offset");
static_assert(std::is_standard_layout<CommonValues>::value, "fields are found by offset");

// Each row ties a key to a read kind and a member. The kind must match the member's type, because
// the store copies as many bytes as the kind's value has: a kU32 row aimed at a single byte would
// also overwrite the three bytes after it. Two rows may share a member, as 0x3C76B2AB and
// 0x590F2F46 do; whichever field arrives later then decides the value.
const DataFieldSlot kLevelFields[] = {
    {0x6468A0A7u, FieldKind::kResourceAndSize, offsetof(LevelData, animationData)},
    {0xA2DF4EBBu, FieldKind::kResource, offsetof(LevelData, resourceA2DF4EBB)},
    {0x61A6DC07u, FieldKind::kResource, offsetof(LevelData, resource61A6DC07)},
    {0x2AF91E22u, FieldKind::kResource, offsetof(LevelData, resource2AF91E22)},
    {0x49821E11u, FieldKind::kListEntry, offsetof(LevelData, listValues)},
    {0x2DC786C8u, FieldKind::kResourceAndSize, offsetof(LevelData, skyModel)},
    {0x4484B2E7u, FieldKind::kResourceAndSize, offsetof(LevelData, secondSkyModel)},
    {0xA4FABCF0u, FieldKind::kFloat, offsetof(LevelData, skyPositionX)},
    {0xD3FD8C66u, FieldKind::kFloat, offsetof(LevelData, skyPositionY)},
    {0x4AF4DDDCu, FieldKind::kFloat, offsetof(LevelData, skyPositionZ)},
    {0x4A806B7Du, FieldKind::kFloat, offsetof(LevelData, skyFirstRate)},
    {0xB0BB5F29u, FieldKind::kFloat, offsetof(LevelData, skySecondRate)},
    {0x9B7E6378u, FieldKind::kFloat, offsetof(LevelData, f329B7E6378)},
    {0x027732C2u, FieldKind::kFloat, offsetof(LevelData, f32027732C2)},
    {0xEC5767E1u, FieldKind::kFloat, offsetof(LevelData, nearPlane)},
    {0xD65B9428u, FieldKind::kFloat, offsetof(LevelData, farPlane)},
    {0x2BF2A520u, FieldKind::kU32, offsetof(LevelData, u322BF2A520)},
    {0x752F9A49u, FieldKind::kU32, offsetof(LevelData, u32752F9A49)},
    {0x18F27EA2u, FieldKind::kU32, offsetof(LevelData, u3218F27EA2)},
    {0x68988A2Du, FieldKind::kU32, offsetof(LevelData, u3268988A2D)},
    {0x7A459A7Bu, FieldKind::kFloat, offsetof(LevelData, f327A459A7B)},
    {0x12A0CBB7u, FieldKind::kFloat, offsetof(LevelData, f3212A0CBB7)},
    {0xA421B6CDu, FieldKind::kFloat, offsetof(LevelData, f32A421B6CD)},
    {0xD0E22450u, FieldKind::kFloat, offsetof(LevelData, f32D0E22450)},
    {0x97192EEDu, FieldKind::kU32, offsetof(LevelData, clearRed)},
    {0xFAC4CA06u, FieldKind::kU32, offsetof(LevelData, clearGreen)},
    {0x8AAE3E89u, FieldKind::kU32, offsetof(LevelData, clearBlue)},
    {0xE68F15E9u, FieldKind::kResource, offsetof(LevelData, resourceE68F15E9)},
    {0x8EEEF1F3u, FieldKind::kRawData, offsetof(LevelData, raw8EEEF1F3)},
    {0x00956B83u, FieldKind::kResource, offsetof(LevelData, resource00956B83)},
    {0x39EF6A7Eu, FieldKind::kRawData, offsetof(LevelData, raw39EF6A7E)},
    {0xE6E64B99u, FieldKind::kRawData, offsetof(LevelData, rawE6E64B99)},
    {0x9598F4C0u, FieldKind::kU32, offsetof(LevelData, u329598F4C0)},
    {0xA6C3F6E2u, FieldKind::kU32, offsetof(LevelData, u32A6C3F6E2)},
    {0x467AC5A9u, FieldKind::kU32, offsetof(LevelData, u32467AC5A9)},
    {0x17D30CC9u, FieldKind::kU32, offsetof(LevelData, u3217D30CC9)},
    {0x7C334984u, FieldKind::kFloat, offsetof(LevelData, f327C334984)},
    {0xBA4D4984u, FieldKind::kU32, offsetof(LevelData, u32BA4D4984)},
    {0xF4D7725Eu, FieldKind::kU32, offsetof(LevelData, u32F4D7725E)},
    {0x2C6B51C2u, FieldKind::kU32, offsetof(LevelData, u322C6B51C2)},
    {0x53DEF1ABu, FieldKind::kU32, offsetof(LevelData, u3253DEF1AB)},
    {0x86865C4Cu, FieldKind::kU32, offsetof(LevelData, u3286865C4C)},
    {0xEB8895EDu, FieldKind::kFloat, offsetof(LevelData, f32EB8895ED)},
    {0x8CDD8F40u, FieldKind::kU32, offsetof(LevelData, u328CDD8F40)},
    {0x20B65C98u, FieldKind::kU32, offsetof(LevelData, u3220B65C98)},
    {0x57585D78u, FieldKind::kU32, offsetof(LevelData, u3257585D78)},
    {0xC6EBFCAAu, FieldKind::kU32, offsetof(LevelData, u32C6EBFCAA)},
    {0xD099E036u, FieldKind::kU32, offsetof(LevelData, u32D099E036)},
    {0x670A1270u, FieldKind::kU32, offsetof(LevelData, u32670A1270)},
    {0xF6B9B3A2u, FieldKind::kU32, offsetof(LevelData, u32F6B9B3A2)},
    {0xD8550838u, FieldKind::kU32, offsetof(LevelData, u32D8550838)},
    {0x3206E516u, FieldKind::kU32, offsetof(LevelData, u323206E516)},
    {0xA3B544C4u, FieldKind::kU32, offsetof(LevelData, u32A3B544C4)},
    {0xBF509434u, FieldKind::kU32, offsetof(LevelData, u32BF509434)},
    {0x29BFDA50u, FieldKind::kI32, offsetof(LevelData, i3229BFDA50)},
    {0xB0B68BEAu, FieldKind::kI32, offsetof(LevelData, i32B0B68BEA)},
    {0xC7B1BB7Cu, FieldKind::kI32, offsetof(LevelData, i32C7B1BB7C)},
    {0x59D52EDFu, FieldKind::kI32, offsetof(LevelData, i3259D52EDF)},
    {0xF7F117F8u, FieldKind::kU32, offsetof(LevelData, u32F7F117F8)},
    {0x6EF84642u, FieldKind::kU32, offsetof(LevelData, u326EF84642)},
    {0x19FF76D4u, FieldKind::kU32, offsetof(LevelData, u3219FF76D4)},
    {0x879BE377u, FieldKind::kU32, offsetof(LevelData, u32879BE377)},
    {0xA20A771Fu, FieldKind::kI32, offsetof(LevelData, i32A20A771F)},
    {0x3B0326A5u, FieldKind::kI32, offsetof(LevelData, i323B0326A5)},
    {0xE556C164u, FieldKind::kResource, offsetof(LevelData, resourceE556C164)},
    {0x3DDF3E43u, FieldKind::kResource, offsetof(LevelData, resource3DDF3E43)},
    {0x69E9F52Au, FieldKind::kResource, offsetof(LevelData, resource69E9F52A)},
    {0x41A155DCu, FieldKind::kResource, offsetof(LevelData, resource41A155DC)},
    {0xD06C1E70u, FieldKind::kResource, offsetof(LevelData, resourceD06C1E70)},
    {0xFBA8BEE7u, FieldKind::kResource, offsetof(LevelData, resourceFBA8BEE7)},
    {0x8CAF8E71u, FieldKind::kResource, offsetof(LevelData, resource8CAF8E71)},
    {0x31293F56u, FieldKind::kResource, offsetof(LevelData, resource31293F56)},
    {0x462E0FC0u, FieldKind::kResource, offsetof(LevelData, resource462E0FC0)},
    {0xD4DE0F99u, FieldKind::kResource, offsetof(LevelData, resourceD4DE0F99)},
    {0x9E9DB564u, FieldKind::kResource, offsetof(LevelData, resource9E9DB564)},
    {0x5E04A366u, FieldKind::kResource, offsetof(LevelData, resource5E04A366)},
    {0x3C76B2ABu, FieldKind::kResource, offsetof(LevelData, resource3C76B2AB)},
    {0x590F2F46u, FieldKind::kResource, offsetof(LevelData, resource3C76B2AB)},
    {0xF2E57339u, FieldKind::kResource, offsetof(LevelData, resourceF2E57339)},
    {0x36F240F0u, FieldKind::kResource, offsetof(LevelData, resource36F240F0)},
    {0x40C6A0C2u, FieldKind::kResource, offsetof(LevelData, resource40C6A0C2)},
    {0xF3C6BBB0u, FieldKind::kU32, offsetof(LevelData, u32F3C6BBB0)},
    {0x24812150u, FieldKind::kResourceAndSize, offsetof(LevelData, resource24812150)},
    {0x376E9DAAu, FieldKind::kResourceAndSize, offsetof(LevelData, scriptData)},
    {0xC734EF5Bu, FieldKind::kResourceAndSize, offsetof(LevelData, propertyDatabase)},
    {0xB21ACA4Fu, FieldKind::kResourceAndSize, offsetof(LevelData, navigation)},
    {kSharedComponentsField, FieldKind::kResourceAndSize, offsetof(LevelData, sharedComponents)},
    {kSharedDatabaseField, FieldKind::kResourceAndSize, offsetof(LevelData, sharedDatabase)},
    {0x5A162E87u, FieldKind::kResourceAndSize, offsetof(LevelData, resource5A162E87)},
    {0x12C8AABDu, FieldKind::kU32, offsetof(LevelData, u3212C8AABD)},
    {0x74656267u, FieldKind::kU32, offsetof(LevelData, u3274656267)},
    {0xBD8620FEu, FieldKind::kU32, offsetof(LevelData, u32BD8620FE)},
    {0x165BFEACu, FieldKind::kU32, offsetof(LevelData, u32165BFEAC)},
    {0x7AF51EB6u, FieldKind::kU32, offsetof(LevelData, animLightPoolSize)},
    {0xB854C8B0u, FieldKind::kU32, offsetof(LevelData, stripPointPoolSize)},
    {0x8E6DC897u, FieldKind::kU32, offsetof(LevelData, u328E6DC897)},
    {0xB6160FD7u, FieldKind::kByte, offsetof(LevelData, byteB6160FD7)},
    {0xDBCBEB3Cu, FieldKind::kByte, offsetof(LevelData, byteDBCBEB3C)},
    {0xABA11FB3u, FieldKind::kByte, offsetof(LevelData, byteABA11FB3)},
    {0x32A84E09u, FieldKind::kByte, offsetof(LevelData, byte32A84E09)},
    {0xE7CD828Cu, FieldKind::kU32, offsetof(LevelData, u32E7CD828C)},
    {0xB2CB1DFCu, FieldKind::kU32, offsetof(LevelData, u32B2CB1DFC)},
    {0xA151A747u, FieldKind::kFloat, offsetof(LevelData, f32A151A747)},
    {0xE7F260F4u, FieldKind::kU32, offsetof(LevelData, u32E7F260F4)},
    {0x1AE45650u, FieldKind::kU32, offsetof(LevelData, u321AE45650)},
    {0x8976C191u, FieldKind::kU32, offsetof(LevelData, u328976C191)},
    {0x80416257u, FieldKind::kU32, offsetof(LevelData, u3280416257)},
    {0xED9C86BCu, FieldKind::kU32, offsetof(LevelData, u32ED9C86BC)},
    {0x9DF67233u, FieldKind::kU32, offsetof(LevelData, u329DF67233)},
    {0x0EB17C35u, FieldKind::kFloat, offsetof(LevelData, f320EB17C35)},
    {0xBFF6E5CBu, FieldKind::kFloat, offsetof(LevelData, f32BFF6E5CB)},
    {0x66FC93D7u, FieldKind::kU32, offsetof(LevelData, u3266FC93D7)},
    {0x73F59AF7u, FieldKind::kFloat, offsetof(LevelData, f3273F59AF7)},
    {0xA36C4ADBu, FieldKind::kFloat, offsetof(LevelData, f32A36C4ADB)},
    {0x1192154Eu, FieldKind::kFloat, offsetof(LevelData, f321192154E)},
    {0xD10156AEu, FieldKind::kFloat, offsetof(LevelData, f32D10156AE)},
    {0x51D6CF3Au, FieldKind::kFloat, offsetof(LevelData, f3251D6CF3A)},
    {0xFBF929F4u, FieldKind::kU32, offsetof(LevelData, u32FBF929F4)},
    {0x9624CD1Fu, FieldKind::kU32, offsetof(LevelData, u329624CD1F)},
    {0xE64E3990u, FieldKind::kU32, offsetof(LevelData, u32E64E3990)},
    {0x9A944E3Fu, FieldKind::kU32, offsetof(LevelData, u329A944E3F)},
    {0xF749AAD4u, FieldKind::kU32, offsetof(LevelData, u32F749AAD4)},
    {0x87235E5Bu, FieldKind::kU32, offsetof(LevelData, u3287235E5B)},
    {0xAC82994Au, FieldKind::kU32, offsetof(LevelData, u32AC82994A)},
    {0xC15F7DA1u, FieldKind::kU32, offsetof(LevelData, u32C15F7DA1)},
    {0xB135892Eu, FieldKind::kU32, offsetof(LevelData, u32B135892E)},
    {0x50430B4Fu, FieldKind::kU32, offsetof(LevelData, u3250430B4F)},
    {0x3D9EEFA4u, FieldKind::kU32, offsetof(LevelData, u323D9EEFA4)},
    {0x4DF41B2Bu, FieldKind::kU32, offsetof(LevelData, u324DF41B2B)},
    {0xF18BAC10u, FieldKind::kU32, offsetof(LevelData, u32F18BAC10)},
    {0x9C5648FBu, FieldKind::kU32, offsetof(LevelData, u329C5648FB)},
    {0xEC3CBC74u, FieldKind::kU32, offsetof(LevelData, u32EC3CBC74)},
    {0x0738BBF1u, FieldKind::kU32, offsetof(LevelData, u320738BBF1)},
    {0x6AE55F1Au, FieldKind::kU32, offsetof(LevelData, u326AE55F1A)},
    {0x1A8FAB95u, FieldKind::kU32, offsetof(LevelData, u321A8FAB95)},
    {0x2C411B4Eu, FieldKind::kU32, offsetof(LevelData, u322C411B4E)},
    {0xBDDD5497u, FieldKind::kU32, offsetof(LevelData, u32BDDD5497)},
    {0x77ABB969u, FieldKind::kI32, offsetof(LevelData, i3277ABB969)},
    {0x0324B079u, FieldKind::kFloat, offsetof(LevelData, f320324B079)},
    {0x94B311C2u, FieldKind::kFloat, offsetof(LevelData, f3294B311C2)},
    {0x861475B8u, FieldKind::kFloat, offsetof(LevelData, f32861475B8)},
    {0x72E4F717u, FieldKind::kFloat, offsetof(LevelData, f3272E4F717)},
};

// These rows use only the kinds that StoreField handles by itself. A raw-data or list row here
// would be matched and then silently store nothing.
const DataFieldSlot kCommonFields[] = {
    {0x2BF5E4EBu, FieldKind::kResource, offsetof(CommonValues, resources[0])},
    {0x8EE4B27Bu, FieldKind::kResource, offsetof(CommonValues, resources[1])},
    {0x31C6F497u, FieldKind::kResource, offsetof(CommonValues, resources[2])},
    {0xB00D0366u, FieldKind::kResource, offsetof(CommonValues, resources[3])},
    {0x26924DACu, FieldKind::kU32, offsetof(CommonValues, value)},
    {0xD395A060u, FieldKind::kFloat, offsetof(CommonValues, scale)},
};

// Accepted and left alone.
constexpr uint32_t kIgnoredKeys[] = {0x7FC3D294u, 0x82D02842u};

// "DropItemTableType": the record names its side.
constexpr uint32_t kAlliedRecord = 0x4DA76091u;
constexpr uint32_t kAxisRecord = 0x253D29C4u;
// The position in this array is the entry number, and kDropWeightKeys runs in the same order: the
// item id under key i and the weight under key i end up in the same DropEntry.
constexpr uint32_t kDropItemIdKeys[DropTable::kEntries] = {0x26E24565u, 0xBFEB14DFu, 0xC8EC2449u,
                                                           0x5688B1EAu, 0x218F817Cu};
constexpr uint32_t kDropWeightKeys[DropTable::kEntries] = {0xAC7C4B7Au, 0x35751AC0u, 0x42722A56u,
                                                           0xDC16BFF5u, 0xAB118F63u};
// One key fewer than there are indexes, because the last index weight is not read from the stream
// but added up in OnEntryEnd.
constexpr uint32_t kIndexWeightKeys[DropTable::kEntries - 1] = {0xEF5BA3DEu, 0x67A2E9DCu,
                                                                0x09F23CFDu, 0xD9B33AF4u};

// Owned here and allocated from the game pool. It can still be null after initialisation if that
// allocation fails, so users of it check first.
LevelData* gLevelData = nullptr;
CommonValues gCommonValues = {};
// Null selects ResolveDropItemType at the time of the call.
DropItemResolver gResolver = nullptr;

// Copies the value's bytes to the offset. T fixes how many bytes are written, so callers with an
// ambiguous type name it, as in Store<void*>, or cast first.
template <typename T>
void Store(void* base, std::size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}

// Resetting the struct after the free makes a second call harmless and keeps data and size in
// step.
void FreeRaw(RawData& raw) {
  PoolFreeIfSet(kPoolGame, raw.data);
  raw = RawData{};
}

// The raw-data members, found through the table so that none is missed.
template <typename Visit>
void ForEachRaw(LevelData& data, Visit visit) {
  // A new raw-data member is released by ClearLevelData as soon as it has a kRawData row. The cast
  // holds only while such rows point at RawData members.
  for (const DataFieldSlot& slot : kLevelFields) {
    if (slot.kind != FieldKind::kRawData) continue;
    visit(*reinterpret_cast<RawData*>(reinterpret_cast<uint8_t*>(&data) + slot.offset));
  }
}

// A linear search in which the first row with the key wins; null means the key is not in this
// table.
const DataFieldSlot* FindSlot(const DataFieldSlot* slots, std::size_t count, uint32_t key) {
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i].key == key) return &slots[i];
  }
  return nullptr;
}

// The old copy is released first, so a field that arrives twice does not leak its first block. An
// empty field or a failed allocation therefore leaves the member empty instead of keeping the
// earlier bytes.
void StoreRaw(LevelData& data, std::size_t offset, const RQ::FieldRecord* field) {
  RawData& raw = *reinterpret_cast<RawData*>(reinterpret_cast<uint8_t*>(&data) + offset);
  FreeRaw(raw);
  const uint32_t size = RQ::Field::GetSize(field);
  if (size == 0) return;
  auto* block = static_cast<uint8_t*>(PoolAlloc(kPoolGame, kTag, static_cast<int32_t>(size)));
  if (block == nullptr) return;
  std::memcpy(block, RQ::Field::GetData(field), size);
  // Set only once the bytes are in place, so a non-zero size always comes with a filled block.
  raw = RawData{block, size};
}

// Stores one field into the block at base; the list entry is the caller's.
void StoreField(void* base, const DataFieldSlot& slot, const RQ::FieldRecord* field) {
  switch (slot.kind) {
    case FieldKind::kResource: {
      uint32_t size = 0;
      Store<void*>(base, slot.offset, FindResourceByName(field, &size));
      break;
    }
    case FieldKind::kResourceAndSize: {
      uint32_t size = 0;
      void* resource = FindResourceByName(field, &size);
      // The size is forced to 0 when the resource was not found, so a span never pairs a null
      // pointer with a length.
      Store(base, slot.offset, ResourceSpan{resource, resource != nullptr ? size : 0});
      break;
    }
    case FieldKind::kU32:
      Store(base, slot.offset, RQ::Field::GetUInt(field, 0));
      break;
    case FieldKind::kI32:
      Store(base, slot.offset, RQ::Field::GetInt(field, 0));
      break;
    case FieldKind::kFloat:
      Store(base, slot.offset, RQ::Field::GetFloat(field, 0));
      break;
    case FieldKind::kByte:
      // The cast makes Store write exactly one byte. The byte members lie side by side, so a wider
      // store would spill into the next ones. A field value of 0x1FF is stored as 0xFF.
      Store(base, slot.offset, static_cast<uint8_t>(RQ::Field::GetUInt(field, 0) & 0xFF));
      break;
    // These two kinds need more than a base and an offset: ownership of a block for raw data, a
    // running position for the list. OnField deals with both before it would call this function.
    case FieldKind::kRawData:
    case FieldKind::kListEntry:
      break;
  }
}

// "CommonDataType" and "LevelSpecificDataType".
class CommonDataHandler : public RQ::CResourceTypeHandler {
 public:
  // Restarts the list position, so the list values of a new record are written from the first slot
  // again.
  bool OnEntryBegin(const uint32_t*, uint32_t) override {
    listPosition_ = 0;
    return true;
  }

  void OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = *fieldRef;
    const uint32_t key = RQ::Field::GetKey(field);
    // The common table is searched first whichever of the two record types the field came in,
    // since one handler serves both. These values need no level block, so they are stored before
    // the null check further down.
    if (const DataFieldSlot* slot = FindSlot(kCommonFields, std::size(kCommonFields), key)) {
      StoreField(&gCommonValues, *slot, field);
      return;
    }
    for (uint32_t ignored : kIgnoredKeys) {
      if (key == ignored) return;
    }
    const DataFieldSlot* slot = FindSlot(kLevelFields, std::size(kLevelFields), key);
    // The block can be missing here because the handlers are registered even when its allocation
    // failed.
    if (slot == nullptr || gLevelData == nullptr) {
      // Names the field for a debugger; an unknown field changes nothing.
      (void)NameRegistry::LookupString(key);
      return;
    }
    // Raw data and list entries are split off here because StoreField ignores them; the remaining
    // kinds go through it.
    if (slot->kind == FieldKind::kRawData) {
      StoreRaw(*gLevelData, slot->offset, field);
    } else if (slot->kind == FieldKind::kListEntry) {
      // At most four values; a fifth in one record is dropped.
      if (listPosition_ >= LevelData::kListCapacity) return;
      gLevelData->listValues[listPosition_++] = RQ::Field::GetUInt(field, 0);
      if (gLevelData->listCount < LevelData::kListCapacity) ++gLevelData->listCount;
    } else {
      StoreField(gLevelData, *slot, field);
    }
  }

 private:
  // The next free slot of listValues within the current record, from 0 to kListCapacity.
  uint32_t listPosition_ = 0;
};

// "DropItemTableType".
class DropItemTableHandler : public RQ::CResourceTypeHandler {
 public:
  bool OnEntryBegin(const uint32_t*, uint32_t) override {
    // Starts from zeros, so a field that the record leaves out counts as 0 and nothing carries
    // over from the record before.
    record_ = Record{};
    return true;
  }

  void OnField(const uint32_t*, uint32_t, const RQ::FieldRecord* const* fieldRef) override {
    const RQ::FieldRecord* field = *fieldRef;
    const uint32_t key = RQ::Field::GetKey(field);
    // Fields may come in any order, as the key alone picks the place. A key that matches none of
    // the arrays is passed over.
    for (int i = 0; i < DropTable::kEntries; ++i) {
      if (key == kDropItemIdKeys[i]) record_.itemIds[i] = RQ::Field::GetInt(field, 0);
      if (key == kDropWeightKeys[i]) record_.weights[i] = RQ::Field::GetFloat(field, 0);
    }
    for (int i = 0; i < DropTable::kEntries - 1; ++i) {
      if (key == kIndexWeightKeys[i]) record_.indexWeights[i] = RQ::Field::GetFloat(field, 0);
    }
  }

  // Copies the gathered record into the table of the side its key names. Waiting for the end of
  // the record means that a record with another key changes nothing in the level block, and that
  // the item weights are complete when they are summed.
  void OnEntryEnd(const uint32_t*, uint32_t entryKey) override {
    if (gLevelData == nullptr) return;
    // -1 stands for no match; 0 cannot, since it is the Axis table's index.
    int table = -1;
    if (entryKey == kAlliedRecord) table = LevelData::kAlliedTable;
    if (entryKey == kAxisRecord) table = LevelData::kAxisTable;
    if (table < 0) return;
    DropTable& target = gLevelData->dropTables[table];
    for (int i = 0; i < DropTable::kEntries - 1; ++i) {
      target.indexWeights[i] = record_.indexWeights[i];
    }
    // Set to zero first because the loop below adds to it, and the block may hold the sum of an
    // earlier record. Item weights 1, 2, 3, 0 and 4 give a last index weight of 10.
    target.indexWeights[DropTable::kEntries - 1] = 0.0f;
    for (int i = 0; i < DropTable::kEntries; ++i) {
      // The type starts unresolved, so a table that is loaded again has its ids resolved afresh
      // instead of keeping types cached for the old items.
      target.entries[i] = DropEntry{record_.itemIds[i], kDropTypeUnresolved, record_.weights[i]};
      target.indexWeights[DropTable::kEntries - 1] += record_.weights[i];
    }
  }

 private:
  struct Record {
    int32_t itemIds[DropTable::kEntries] = {};
    float weights[DropTable::kEntries] = {};
    float indexWeights[DropTable::kEntries - 1] = {};
  };
  Record record_;
};

CommonDataHandler* gCommonHandler = nullptr;
DropItemTableHandler* gDropHandler = nullptr;

// The three key functions build their key on first use and return the same object from then on, so
// registering and unregistering pass the same address, and the object outlives the registration.
const RQ::NameKey& CommonKey() {
  static const RQ::NameKey key("CommonDataType");
  return key;
}
const RQ::NameKey& LevelSpecificKey() {
  static const RQ::NameKey key("LevelSpecificDataType");
  return key;
}
const RQ::NameKey& DropTableKey() {
  static const RQ::NameKey key("DropItemTableType");
  return key;
}

// Turns a team code into its table, or null when there is no level block or the code is neither
// side. Team codes (1 Allied, 2 Axis) are not table indexes (0 Axis, 1 Allied), so a code must not
// be used to index dropTables directly.
DropTable* SideTable(int32_t side) {
  if (gLevelData == nullptr) return nullptr;
  if (side == kDropSideAllied) return &gLevelData->dropTables[LevelData::kAlliedTable];
  if (side == kDropSideAxis) return &gLevelData->dropTables[LevelData::kAxisTable];
  return nullptr;
}

}  // namespace

// Both functions return a view of a static array, so the pointer stays valid for the whole run and
// the caller has nothing to free.
DataFieldTable LevelDataFields() { return {kLevelFields, std::size(kLevelFields)}; }
DataFieldTable CommonValueFields() { return {kCommonFields, std::size(kCommonFields)}; }

// Each part is made only if it is absent, so calling this again is harmless and gives a block
// whose allocation failed another try.
void CreateLevelDataTables() {
  if (gLevelData == nullptr) {
    void* block = PoolAlloc(kPoolGame, kTag, static_cast<int32_t>(sizeof(LevelData)));
    if (block != nullptr) {
      // The pool block is raw memory. Filling it with zeros is enough to start a LevelData,
      // because it holds only plain numbers and pointers.
      std::memset(block, 0, sizeof(LevelData));
      gLevelData = static_cast<LevelData*>(block);
    }
  }
  if (gCommonHandler == nullptr) {
    gCommonHandler = new CommonDataHandler;
    // The same object goes in under two keys, so both have to be unregistered before it may be
    // deleted.
    RQ::ResourceTypes_Register(gCommonHandler, &CommonKey());
    RQ::ResourceTypes_Register(gCommonHandler, &LevelSpecificKey());
  }
  if (gDropHandler == nullptr) {
    gDropHandler = new DropItemTableHandler;
    RQ::ResourceTypes_Register(gDropHandler, &DropTableKey());
  }
}

// Takes the handlers out of the registry before deleting them, so the registry is not left with a
// pointer to a dead object. The block goes afterwards, when neither handler can write to it.
// Pointers nulled on the way make a repeated call harmless and let the tables be created again.
void DeleteLevelDataTables() {
  if (gCommonHandler != nullptr) {
    RQ::ResourceTypes_Unregister(&CommonKey());
    RQ::ResourceTypes_Unregister(&LevelSpecificKey());
    delete gCommonHandler;
    gCommonHandler = nullptr;
  }
  if (gDropHandler != nullptr) {
    RQ::ResourceTypes_Unregister(&DropTableKey());
    delete gDropHandler;
    gDropHandler = nullptr;
  }
  if (gLevelData != nullptr) {
    // Must come before the block is freed: the raw-data copies are separate pool blocks that are
    // reachable only through it.
    ClearLevelData();
    PoolFree(kPoolGame, gLevelData);
    gLevelData = nullptr;
  }
  // Resets the value and the scale too, which ClearLevelData leaves alone.
  gCommonValues = CommonValues{};
}

LevelData* GetCommonData() { return gLevelData; }
CommonValues* GetCommonValues() { return &gCommonValues; }

// The handlers stay registered and the block stays allocated, ready for the next level. Pointers
// obtained from GetCommonData therefore remain valid across levels, but the resources and raw
// bytes read through them do not.
void ClearLevelData() {
  for (void*& resource : gCommonValues.resources) resource = nullptr;
  if (gLevelData == nullptr) return;
  // Has to run before the memset, which would wipe the only pointers to these copies. The plain
  // resource pointers are just zeroed, as the block does not own what they refer to.
  ForEachRaw(*gLevelData, FreeRaw);
  std::memset(static_cast<void*>(gLevelData), 0, sizeof(LevelData));
}

// Draws a number between 0 and the sum of the weights, then walks the running total until it
// reaches that number. With index weights 2, 1, 1, 0 and 4 the sum is 8; a draw of 3.5 passes 2
// and 3 and stops at 4, giving index 2. A table with only zero weights gives 0.
int32_t ChooseDropItemIndex(int32_t side) {
  const DropTable* table = SideTable(side);
  if (table == nullptr) return 0;
  float sum = 0.0f;
  for (float weight : table->indexWeights) sum += weight;
  const float r = RandomRangeFloat(0.0f, sum);
  float running = 0.0f;
  // The weights are added in the same order as for the sum, so the last running total can match a
  // draw at the very top of the range.
  for (int i = 0; i < DropTable::kEntries; ++i) {
    running += table->indexWeights[i];
    if (running >= r) return i;
  }
  // Reached when no running total compares as at least r, for instance when a weight is not a
  // number.
  return 0;
}

// Weighs only the two given types against each other. If typeA has weight 3 and typeB weight 1,
// the draw runs from 0 to 4: 2 gives typeA and 3.5 gives typeB. A type that is not in the table
// weighs 0, so with typeB missing the answer is typeA.
int32_t ChooseDropItem(int32_t side, int32_t typeA, int32_t typeB) {
  DropTable* table = SideTable(side);
  if (table == nullptr) return typeA;
  const DropItemResolver resolve = gResolver != nullptr ? gResolver : ResolveDropItemType;
  float weightA = 0.0f;
  float weightB = 0.0f;
  bool foundA = false;
  bool foundB = false;
  for (DropEntry& entry : table->entries) {
    // Resolving is put off until here and the result is kept in the table, which is why the table
    // is not const in this function. A resolver that answers -1 or -2 is asked again on the next
    // call. The loop has no early exit, so one call goes through all five entries.
    if (entry.resolvedType == kDropTypeUnresolved || entry.resolvedType == kDropTypeUnresolvedToo) {
      entry.resolvedType = resolve(entry.itemId);
    }
    // Only the first entry of a type counts; the weights of further entries with the same type are
    // not added. Both checks run for each entry, so typeA and typeB may be equal.
    if (!foundA && entry.resolvedType == typeA) {
      weightA = entry.weight;
      foundA = true;
    }
    if (!foundB && entry.resolvedType == typeB) {
      weightB = entry.weight;
      foundB = true;
    }
  }
  const float r = RandomRangeFloat(0.0f, weightA + weightB);
  return r > weightA ? typeB : typeA;
}

// Returns the id as it was loaded, not the resolved type, so it neither needs nor triggers the
// resolver. The range check comes before the array access.
int32_t GetDropItemId(int32_t side, int32_t index) {
  const DropTable* table = SideTable(side);
  if (table == nullptr || index < 0 || index >= DropTable::kEntries) return 0;
  return table->entries[index].itemId;
}

int32_t SideDropTable(uint32_t sideHash, uint32_t* item) {
  // Cleared up front, so each return that picks no entry leaves 0 behind. The pointer is optional;
  // passing null skips the second draw as well.
  if (item != nullptr) *item = 0;
  // 0 is neither team code, so an unknown hash gets a null table and leaves through the return
  // below.
  const int32_t side = sideHash == kAlliedRecord ? kDropSideAllied
                       : sideHash == kAxisRecord ? kDropSideAxis
                                                       : 0;
  const DropTable* table = SideTable(side);
  if (table == nullptr) return 0;
  // Drawn independently of the item and before it. The item is filled in whatever the choice turns
  // out to be, so it can be set even when the choice is 0.
  const int32_t choice = ChooseDropItemIndex(side);
  float sum = 0.0f;
  // The comparison is false for negative weights and for NaN, so neither can disturb the sum. An
  // infinite weight does pass, which is what the isfinite test below catches.
  for (const DropEntry& entry : table->entries) {
    if (entry.weight > 0.0f) sum += entry.weight;
  }
  // Entries of no (or no sound) weight are never picked.
  if (item != nullptr && sum > 0.0f && std::isfinite(sum)) {
    const float r = RandomRangeFloat(0.0f, sum);
    float running = 0.0f;
    // Remembers the last entry with a positive weight, so there is still a pick if the running
    // total ends just short of r. With weights 0, 2, 0, 1 and 0 the sum is 3: a draw of 2.5 passes
    // entry 1 at 2 and stops at entry 3, while a draw of 0 gives entry 1, because entry 0 is
    // skipped.
    const DropEntry* picked = nullptr;
    for (const DropEntry& entry : table->entries) {
      if (!(entry.weight > 0.0f)) continue;
      picked = &entry;
      running += entry.weight;
      if (running >= r) break;
    }
    if (picked != nullptr) *item = static_cast<uint32_t>(picked->itemId);
  }
  return choice;
}

// Types that are already cached in the drop tables stay as the previous resolver gave them, until
// a record is loaded again. A new resolver is asked only about entries still marked unresolved.
void SetDropItemResolver(DropItemResolver resolver) { gResolver = resolver; }
