#pragma once

// The world entry of a placed object: its flags, its runtime object and its property
// instance, with the readers that the level logic, spawners and AI use. Every reader works on
// an entry without instance and answers the defaults.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "object/data/property_database.h"

// Name hashes of the properties with a meaning of their own.
constexpr uint32_t kPropTriggerClass = 0x58F42855u;  // "TriggerClass"
constexpr uint32_t kPropId = 0x11D3633Au;            // "ID"
constexpr uint32_t kPropChildType = 0x021AA0F3u;     // "ChildType"
constexpr uint32_t kPropSpawnMessage = 0x511E901Eu;  // the message a spawner reacts to
constexpr uint32_t kPropGroup = 0xAC016BC1u;         // "Group"

// The fixed places of a trigger's volume in its instance's value area.
constexpr uint32_t kTriggerShape = 60;
constexpr uint32_t kTriggerRadius = 64;
constexpr uint32_t kTriggerTop = 68;
constexpr uint32_t kTriggerBottom = 72;
constexpr uint32_t kTriggerHalfExtents = 76;
// A record shorter than this has no volume.
constexpr uint32_t kTriggerRecordSize = 88;
constexpr uint32_t kTriggerShapeSphere = 0;
constexpr uint32_t kTriggerShapeCylinder = 1;

struct WorldEntry {
  uint32_t flags = 0;
  void* runtime = nullptr;  // the object created for it
  FlexPropHandle instance = nullptr;

  const char* GetName() const;
  const char* GetClassName() const;
  uint32_t GetPropertyType(uint32_t hash) const;
  uint32_t GetPropertyType(const char* name) const;
  int32_t GetPropertyOffset(uint32_t hash) const;
  int32_t GetPropertyOffset(const char* name) const;
  // The value word at that offset of the value area; null without instance, for a negative
  // offset or one past the record.
  uint8_t* GetValuePtr(int32_t offset) const;
  bool HasProperty(uint32_t hash) const;
  bool HasProperty(const char* name) const;
  const FlexPropList* GetListProperty(uint32_t hash) const;
  const FlexPropList* GetListProperty(const char* name) const;

  void GetPosition(RQ::Vector3* out) const;
  void SetPosition(const RQ::Vector3& position) const;
  void GetTransform(RQ::Matrix4* out) const;
  void SetTransform(const RQ::Matrix4& transform) const;
  // The transform with its translation row zeroed.
  void GetRotation(RQ::Matrix4* out) const;
  void GetAxisY(RQ::Vector3* out) const;
  void GetEulerAngles(RQ::Vector3* out) const;

  // A string property as the hash of its string ("" for index 0), a file name as the hash of
  // its base name, any other type as its word; 0 when absent.
  uint32_t GetIdProperty(uint32_t hash) const;
  uint32_t GetIdProperty(const char* name) const;
  // The hash of a string property, of "" when absent.
  uint32_t GetStringHash(uint32_t hash) const;
  // The string of a type-2 "TriggerClass", else the class name.
  const char* GetTypeName() const;
  // The class name when a type-2 "TriggerClass" exists; null otherwise.
  const char* GetTriggerClassName() const;
  int32_t GetId() const;
  uint32_t GetChildType() const;
  int32_t GetSpawnMessage() const;

  // The instance's own class, by exact name.
  bool IsPlayer() const;
  bool IsBasicTrigger() const;
  bool IsBazookaTrigger() const;
  bool IsBlitzkriegTrigger() const;
  bool IsFlagSpawn() const;
  bool IsTerritoryTrigger() const;
  bool IsMPObject() const;

  // Whether the point lies in the trigger's volume (sphere, vertical cylinder or oriented box);
  // boundaries are inside.
  bool ContainsPoint(const RQ::Vector3& point) const;

 private:
  bool IsClass(const char* name) const;
};
