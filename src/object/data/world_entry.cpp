/*
 * Reads and moves one placed object through its instance handle. Property values are not cached: a
 * call goes to the record in the database's block, so the database must still be loaded, and a
 * position that is set shows up in the next read. Property and transform calls lean on the
 * FlexProp functions for the defaults of a null handle, while GetValuePtr and the trigger volume
 * address the record's bytes directly and so check handle and record size first.
 */
#include "object/data/world_entry.h"

#include <cmath>
#include <cstring>

#include "engine/name_hash.h"

namespace {

// Offsets count from the start of the record, not of its value area, so 60 is the first value
// word. Nothing is checked here; the caller must know that the record is long enough.
uint32_t ValueWord(FlexPropHandle instance, uint32_t offset) {
  uint32_t word;
  std::memcpy(&word, instance->database->Block() + instance->recordOffset + offset, sizeof word);
  return word;
}

float ValueFloat(FlexPropHandle instance, uint32_t offset) {
  const uint32_t word = ValueWord(instance, offset);
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}

}  // namespace

const char* WorldEntry::GetName() const { return instance != nullptr ? instance->name : nullptr; }
const char* WorldEntry::GetClassName() const { return FlexProp_GetClassName(instance); }

uint32_t WorldEntry::GetPropertyType(uint32_t hash) const { return FlexProp_GetType(instance, hash); }
uint32_t WorldEntry::GetPropertyType(const char* name) const {
  return FlexProp_GetTypeByName(instance, name);
}
int32_t WorldEntry::GetPropertyOffset(uint32_t hash) const {
  return FlexProp_GetOffset(instance, hash);
}
int32_t WorldEntry::GetPropertyOffset(const char* name) const {
  return FlexProp_GetOffset(instance, Crc32String(name));
}

uint8_t* WorldEntry::GetValuePtr(int32_t offset) const {
  // The sum is widened to 64 bits so that a large offset cannot wrap past the test. In an 88-byte
  // record the last accepted offset is 24: 60 + 24 + 4 = 88.
  if (instance == nullptr || offset < 0 ||
      uint64_t(kFlexPropInstanceValues) + uint64_t(offset) + 4 > instance->recordSize) {
    return nullptr;
  }
  return instance->database->Block() + instance->recordOffset + kFlexPropInstanceValues +
         static_cast<uint32_t>(offset);
}

bool WorldEntry::HasProperty(uint32_t hash) const { return FlexProp_Has(instance, hash); }
bool WorldEntry::HasProperty(const char* name) const { return FlexProp_HasByName(instance, name); }
const FlexPropList* WorldEntry::GetListProperty(uint32_t hash) const {
  return FlexProp_GetList(instance, hash);
}
const FlexPropList* WorldEntry::GetListProperty(const char* name) const {
  return FlexProp_GetListByName(instance, name);
}

void WorldEntry::GetPosition(RQ::Vector3* out) const { FlexProp_GetPosition(instance, out); }
void WorldEntry::SetPosition(const RQ::Vector3& position) const {
  FlexProp_SetPosition(instance, position);
}
void WorldEntry::GetTransform(RQ::Matrix4* out) const { FlexProp_GetTransform(instance, out); }
void WorldEntry::SetTransform(const RQ::Matrix4& transform) const {
  FlexProp_SetTransform(instance, transform);
}

void WorldEntry::GetRotation(RQ::Matrix4* out) const {
  GetTransform(out);
  out->m[12] = out->m[13] = out->m[14] = 0.0f;
}

void WorldEntry::GetAxisY(RQ::Vector3* out) const {
  RQ::Matrix4 m;
  GetTransform(&m);
  *out = m.Row(1);
}

void WorldEntry::GetEulerAngles(RQ::Vector3* out) const {
  RQ::Matrix4 m;
  GetTransform(&m);
  m.ToEuler(out->x, out->y, out->z);
}

// The entry is looked up first because an absent property must give 0 and because the type decides
// how the word is read. For the two string types the word is only a string table index, so the
// text is hashed instead.
uint32_t WorldEntry::GetIdProperty(uint32_t hash) const {
  const FlexPropEntry* entry = FlexProp_Find(instance, hash);
  if (entry == nullptr) return 0;
  const uint32_t word = FlexProp_GetUInt(instance, hash);
  if (entry->type == kFlexPropTypeString) {
    const char* text = instance->database->GetString(word);
    return Crc32String(text != nullptr ? text : "");
  }
  if (entry->type == kFlexPropTypeFileName) {
    return FileBaseNameHash(instance->database->GetString(word));
  }
  return word;
}

uint32_t WorldEntry::GetIdProperty(const char* name) const {
  return GetIdProperty(Crc32String(name));
}

uint32_t WorldEntry::GetStringHash(uint32_t hash) const {
  const char* text = FlexProp_GetString(instance, hash);
  return Crc32String(text != nullptr ? text : "");
}

const char* WorldEntry::GetTypeName() const {
  if (FlexProp_GetType(instance, kPropTriggerClass) == kFlexPropTypeString) {
    return FlexProp_GetString(instance, kPropTriggerClass);
  }
  return GetClassName();
}

const char* WorldEntry::GetTriggerClassName() const {
  if (FlexProp_GetType(instance, kPropTriggerClass) == kFlexPropTypeString) return GetClassName();
  return nullptr;
}

int32_t WorldEntry::GetId() const { return FlexProp_GetInt(instance, kPropId); }
uint32_t WorldEntry::GetChildType() const { return GetIdProperty(kPropChildType); }
int32_t WorldEntry::GetSpawnMessage() const { return FlexProp_GetInt(instance, kPropSpawnMessage); }

// Ancestors are not searched, so a class derived from BasicTrigger fails IsBasicTrigger;
// FlexProp_IsOfClass is the test that includes them.
bool WorldEntry::IsClass(const char* name) const {
  return instance != nullptr && instance->cls != nullptr && std::strcmp(instance->cls->name, name) == 0;
}

bool WorldEntry::IsPlayer() const { return IsClass("Player"); }
bool WorldEntry::IsBasicTrigger() const { return IsClass("BasicTrigger"); }
bool WorldEntry::IsBazookaTrigger() const { return IsClass("BazookaTrigger"); }
bool WorldEntry::IsBlitzkriegTrigger() const { return IsClass("BlitzkriegTrigger"); }
bool WorldEntry::IsFlagSpawn() const { return IsClass("FlagSpawn"); }
bool WorldEntry::IsTerritoryTrigger() const { return IsClass("TerritoryTrigger"); }
bool WorldEntry::IsMPObject() const { return IsClass("MPObject"); }

bool WorldEntry::ContainsPoint(const RQ::Vector3& point) const {
  // The third half extent is the last word read, at 76 + 8 = 84 to 88, so this one test covers the
  // direct reads below.
  if (instance == nullptr || instance->recordSize < kTriggerRecordSize) return false;
  RQ::Matrix4 m;
  GetTransform(&m);
  const float dx = point.x - m.m[12];
  const float dy = point.y - m.m[13];
  const float dz = point.z - m.m[14];
  const uint32_t shape = ValueWord(instance, kTriggerShape);
  if (shape == kTriggerShapeSphere || shape == kTriggerShapeCylinder) {
    const float radius = ValueFloat(instance, kTriggerRadius);
    const float r2 = radius * radius;
    // Squares are compared, so no root is needed: radius 5 and offset (3, 4, 0) give 25 >= 25,
    // inside.
    if (shape == kTriggerShapeSphere) return r2 >= dx * dx + dy * dy + dz * dz;
    const float top = ValueFloat(instance, kTriggerTop);
    const float bottom = ValueFloat(instance, kTriggerBottom);
    // The cylinder stands along world z whatever the object's rotation; bottom and top are
    // relative to the object's position.
    return r2 >= dx * dx + dy * dy && bottom <= dz && dz <= top;
  }
  // Any other shape value is taken as a box. The offset is projected on each axis row; with a half
  // extent of 2, projections from -2 to 2 pass.
  for (int axis = 0; axis < 3; ++axis) {
    const RQ::Vector3 row = m.Row(axis);
    const float projection = dx * row.x + dy * row.y + dz * row.z;
    const float half = std::fabs(ValueFloat(instance, kTriggerHalfExtents + 4 * axis));
    if (projection < -half || projection > half) return false;
  }
  return true;
}
