#pragma once

// The AI's data types of the resource stream: "TacticsListType" (ai/tactics.h),
// "ArchetypeType" (a soldier's health per difficulty and combat tuning) and
// "MMGDefinitionType" (a mounted-gun setup). Each has one handler, registered at start-up
// under its type name and deleted at shutdown; the records are freed at each level's end.
// Field names are only their hashes in the data. Main thread only.

#include <cstdint>

#include "ai/soldier_ai_parts.h"
#include "anim/runtime_rigs/mmg_definitions.h"
#include "engine/resource_types.h"
#include "loading/resourcemanager/record_table.h"

void TacticsListType_Register();
void TacticsListType_Unregister();
void TacticsLists_Free();

// Archetype records never move (soldier AIs point into them): each summary adds room, and an
// entry past it is refused with one warning per summary.
class CArchetypeTypeHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  // The first record with the key; the first record when none has it; null without records.
  // The variant is not used.
  const AIArchetype* FindById(uint32_t key, uint32_t variant) const;
  int32_t Count() const { return m_records.Count(); }
  int32_t Capacity() const { return m_records.Capacity(); }
  void Free() { m_records.Release(); }

 private:
  RecordTable<AIArchetype, &AIArchetype::id> m_records{"ArchetypeType", kPoolAi};
};

// Feeds the mounted-gun table of anim/runtime_rigs/mmg_definitions.h.
class CMMGDefinitionHandler final : public RQ::CResourceTypeHandler {
 public:
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  // The first filled record with the key, or null.
  const MMGDefinition* FindByKey(uint32_t key) const;
};

// Each answers whether its handler exists (an allocation the pool refused registers none).
bool ArchetypeType_Register();
void ArchetypeType_Unregister();
void ArchetypeType_FreeRecords();
CArchetypeTypeHandler* ArchetypeType_GetHandler();

bool MMGDefinitionType_Register();
void MMGDefinitionType_Unregister();
// The mounted-gun definitions' record array freed, its counts 0; again is harmless.
void MMGDefinitionType_FreeRecords();
CMMGDefinitionHandler* MMGDefinitionType_GetHandler();

class CSAEntry;
class ScriptObject;
// The context-sensitive action a mounted gun offers the local player while he is near: its id
// the name hash of the gun's instance name, priority 6, kind 7, the action hash 0x3E4467B9,
// enabled, the "MMGCSAText" text, at the instance's position facing its negated second axis
// within 120 degrees, owned by the instance. Filled into `out`; false (nothing filled) without
// an instance.
bool MountedGun_FillAction(const ScriptObject* gun, CSAEntry* out);
// Hands that action to the local player; none (a hosted game): nothing. Whether it was added.
bool MountedGun_OfferAction(ScriptObject* gun);
