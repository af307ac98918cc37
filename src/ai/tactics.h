#pragma once

// Tactics: shared, stateless strategy objects that look at one soldier and either decline or
// act (queue actions on its stack, perhaps write its timer block). A soldier's tactics list,
// read from the level's "TacticsListType" records, asks them in order until one acts. The
// tactics are found by the name hash of their lookup name. Main thread only.

#include <cstdint>

#include "engine/resource_types.h"
#include "loading/resourcemanager/record_table.h"

class CSoldierAIInterface;

class CTactic {
 public:
  explicit CTactic(const char* fullName);
  virtual ~CTactic() = default;
  CTactic(const CTactic&) = delete;
  CTactic& operator=(const CTactic&) = delete;

  // True when the tactic acted.
  virtual bool Run(CSoldierAIInterface* ai) = 0;
  // The decision for a soldier above combat level 1.
  virtual bool RunAmbient(CSoldierAIInterface* ai);

  const char* Name() const { return m_name; }
  uint32_t NameHash() const { return m_nameHash; }

  // From the AI pool; null when it has no room.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

 private:
  const char* m_name;
  uint32_t m_nameHash;
};

// Lookup hashes of the first set.
namespace TacticHash {
constexpr uint32_t kAgony = 0x59936DBFu;          // "AgonyTactic"
constexpr uint32_t kHitReaction = 0xC546B466u;    // "TacticHitReaction"
constexpr uint32_t kAmbient = 0x9505EC2Eu;        // "AmbientICSTactic"
constexpr uint32_t kHotSpot = 0x6609028Cu;        // "HotSpotTactic"
constexpr uint32_t kCoverPoint = 0x68CD9E10u;     // "CoverPointTactic"
constexpr uint32_t kFixedFire = 0xD06F548Cu;      // "FixedFireTactic"
constexpr uint32_t kMountedGun = 0xD3420044u;     // "MMGTactic"
constexpr uint32_t kPathFinder = 0xE0E055C9u;     // "TacticPathFinder"
constexpr uint32_t kCloseCombat = 0x35ADF15Fu;    // no name of its own
}  // namespace TacticHash

// The tactic of the hash, or null. The agony, hot-spot and path-finder tactics are made at
// their first lookup; the others exist between registration and unregistration.
CTactic* Tactic_FindByCrc(uint32_t lookupHash);

class TacticsList {
 public:
  static constexpr int32_t kMostTactics = 16;
  virtual ~TacticsList() { Clear(); }
  TacticsList() = default;
  TacticsList(const TacticsList&) = delete;
  TacticsList& operator=(const TacticsList& other);

  // Appends while there is room.
  void Add(CTactic* tactic);
  void Clear();
  uint32_t GetId() const { return id; }
  void SetId(uint32_t newId) {
    id = newId;
    marked = 1;
  }
  int32_t Count() const { return count; }
  CTactic* At(int32_t i) const { return i >= 0 && i < count ? tactics[i] : nullptr; }
  // Asks the tactics in order; the first that acts is answered (null when none did). A
  // tactic that declined after changing the timer block's key has the block restored.
  CTactic* Run(CSoldierAIInterface* ai) const;

  CTactic* tactics[kMostTactics] = {};
  int32_t count = 0;
  uint32_t id = 0;
  uint8_t marked = 0;
};

// The handler of "TacticsListType": the level's lists, in a table whose records never move
// (soldiers point into it); freed at the level's end, after its soldiers.
class CTacticsListHandler final : public RQ::CResourceTypeHandler {
 public:
  static constexpr uint32_t kTacticField = 0x9860CDD2u;  // "Tactic"

  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;
  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey,
               const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;

  int32_t ListCount() const { return m_lists.Count(); }
  TacticsList* List(int32_t i) { return m_lists.At(i); }
  // The first list with the id; the first list when none has it; null without lists.
  TacticsList* Choose(uint32_t wantedId);
  void Clear() { m_lists.Release(); }

 private:
  RecordTable<TacticsList, &TacticsList::id> m_lists{"TacticsListType", kPoolAi};
};

bool TacticsList_RegisterType();
bool TacticsList_UnregisterType();
void TacticsList_Clear();
CTacticsListHandler* TacticsList_GetHandler();
// The list a soldier wanting that id gets, or null.
TacticsList* TacticsList_Choose(uint32_t wantedId);

// The speed a tactic gives a soldier that must run: class 1 while its squad's current route
// point is a sprint point, else class 2 (also without a squad or a point).
float Tactic_GetMoveSpeed(CSoldierAIInterface* ai);
// The speed class Tactic_GetMoveSpeed takes.
int32_t Tactic_MoveSpeedClass(CSoldierAIInterface* ai);

// Tests refuse chosen allocations of the tactics and the handler: the filter gets the full
// name of the tactic (or "TacticsListType" for the handler) and answers true to refuse it.
using TacticAllocationFilter = bool (*)(const char* what);
void Tactics_SetAllocationFilter(TacticAllocationFilter filter);
// Whether the filter refuses the allocation of that name (none installed: no).
bool Tactics_AllocationRefused(const char* what);
// The filter is asked about the full name for the next tactic allocation.
void Tactics_NameAllocation(const char* fullName);

// A tactic of another module made under its full name (null when there is no room).
template <typename T>
T* Tactic_Make(const char* fullName) {
  Tactics_NameAllocation(fullName);
  T* tactic = new T();
  Tactics_NameAllocation("");
  return tactic;
}
