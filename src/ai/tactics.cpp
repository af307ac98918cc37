/*
 * Creates the shared tactic objects, turns the hashes in level records into pointers to them, and
 * runs a soldier's list until one acts. Registration has to come before the records are read,
 * because OnField resolves each hash on the spot and drops those that find nothing. The lists hold
 * plain pointers and own no tactic; unregistering deletes the tactics made at registration, while
 * those made at a first lookup stay. Allocations of tactics pass through the optional filter,
 * which learns the name through a shared variable.
 */
#include "ai/tactics.h"

#include <new>

#include "ai/ambient_tactic.h"
#include "ai/close_combat_tactic.h"
#include "ai/cover_point_tactic.h"
#include "ai/fixed_fire_tactic.h"
#include "ai/hit_reaction.h"
#include "ai/hot_spot_tactic.h"
#include "ai/mounted_gun_tactic.h"
#include "ai/path_finder_tactic.h"
#include "ai/soldier_ai.h"
#include "ai/squad_objective.h"
#include "ai/squads.h"
#include "anim/locomotion/locomotion_tuning.h"
#include "engine/name_hash.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

TacticAllocationFilter gAllocationFilter = nullptr;
// The name the next tactic allocation is made for (the filter's argument).
const char* gTacticAllocating = "";

// A tactic whose decisions later work builds: it declines every soldier.
class CDecliningTactic final : public CTactic {
 public:
  explicit CDecliningTactic(const char* fullName) : CTactic(fullName) {}
  bool Run(CSoldierAIInterface*) override { return false; }
};

// operator new receives only a size, so the name travels to the filter through gTacticAllocating,
// which is reset afterwards. Because that operator is noexcept, a null from it skips the
// constructor and the result here is null.
template <typename T>
T* MakeTactic(const char* fullName) {
  gTacticAllocating = fullName;
  T* tactic = new T(fullName);
  gTacticAllocating = "";
  return tactic;
}

// Takes the pointer by reference so that the global itself becomes null; Tactic_FindByCrc then
// answers null instead of a deleted object.
template <typename T>
void DeleteTactic(T*& tactic) {
  delete tactic;
  tactic = nullptr;
}

// Made at registration. TODO(pending): each declines until its own work lands: grenade
// reactions and pursue player ("Second tactic set, ...").
CTactic* gFixedFire = nullptr;
CTactic* gCoverPoint = nullptr;
CTactic* gCloseCombat = nullptr;
CTactic* gMountedGun = nullptr;
CTactic* gGrenadeReactions = nullptr;
CTactic* gAmbient = nullptr;
CTactic* gHitReaction = nullptr;
CTactic* gPursuePlayer = nullptr;
CTacticsListHandler* gTacticsHandler = nullptr;

// A static, since registration is given its address and the key has to outlive that call.
const RQ::NameKey& TacticsListTypeKey() {
  static const RQ::NameKey key("TacticsListType");
  return key;
}

// Made at the first lookup and kept for the rest of the program; a failed allocation is not
// tried again.
template <typename T = CDecliningTactic>
CTactic* FirstLookup(const char* fullName, bool& made, CTactic*& tactic) {
  if (!made) {
    made = true;
    tactic = MakeTactic<T>(fullName);
  }
  return tactic;
}

// TODO(pending): Second tactic set, ...: its lookup finds nothing yet.
CTactic* ExtraTacticLookup(uint32_t) { return nullptr; }

}  // namespace

// ---- the tactic ----

CTactic::CTactic(const char* fullName) : m_name(fullName), m_nameHash(Crc32String(fullName)) {}

// Declines by default, so a tactic that does not override this is passed over for soldiers above
// combat level 1.
bool CTactic::RunAmbient(CSoldierAIInterface*) { return false; }

// A refusal by the filter looks to the caller just like a full pool. Memory comes from kPoolAi and
// must go back there, as operator delete does.
void* CTactic::operator new(std::size_t size) noexcept {
  if (gAllocationFilter != nullptr && gAllocationFilter(gTacticAllocating)) return nullptr;
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16, 0);
}

void CTactic::operator delete(void* memory) noexcept {
  if (memory != nullptr) PoolFree(kPoolAi, memory);
}

void Tactics_SetAllocationFilter(TacticAllocationFilter filter) { gAllocationFilter = filter; }

// For tactics made at registration this answers the current pointer, which is null before
// registration or after a failed allocation. Callers must expect null for a known hash too.
CTactic* Tactic_FindByCrc(uint32_t lookupHash) {
  static bool agonyMade = false, hotSpotMade = false, pathFinderMade = false;
  static CTactic* agony = nullptr;
  static CTactic* hotSpot = nullptr;
  static CTactic* pathFinder = nullptr;
  switch (lookupHash) {
    case TacticHash::kAgony:
      return FirstLookup<CAgonyTactic>("Tactic:AgonyTactic", agonyMade, agony);
    case TacticHash::kHitReaction:
      return gHitReaction;
    case TacticHash::kAmbient:
      return gAmbient;
    case TacticHash::kHotSpot:
      return FirstLookup<CHotSpotTactic>("Tactic:HotSpotTactic", hotSpotMade, hotSpot);
    case TacticHash::kCoverPoint:
      return gCoverPoint;
    case TacticHash::kFixedFire:
      return gFixedFire;
    case TacticHash::kMountedGun:
      return gMountedGun;
    case TacticHash::kPathFinder:
      return FirstLookup<CPathFinderTactic>("Tactic:TacticPathFinder", pathFinderMade,
                                            pathFinder);
    case TacticHash::kCloseCombat:
      return gCloseCombat;
    default:
      return ExtraTacticLookup(lookupHash);
  }
}

// ---- the list ----

TacticsList& TacticsList::operator=(const TacticsList& other) {
  if (this == &other) return *this;
  // Copies all slots, not just the first count: when a list of 2 replaces one of 5, no old pointer
  // stays behind the new end.
  for (int32_t i = 0; i < kMostTactics; ++i) tactics[i] = other.tactics[i];
  count = other.count;
  id = other.id;
  marked = other.marked;
  return *this;
}

// Beyond kMostTactics the tactic is dropped without a sign, so the earliest entries are the ones
// kept.
void TacticsList::Add(CTactic* tactic) {
  if (count < kMostTactics) tactics[count++] = tactic;
}

// Forgets the pointers without deleting the tactics, which other lists share. The id stays.
void TacticsList::Clear() {
  for (int32_t i = 0; i < count; ++i) tactics[i] = nullptr;
  count = 0;
}

// The timer block is saved once, before the first tactic, and its key is compared after each
// decline. Every tactic thus starts from the key the soldier came with, and the changes of the one
// that acts are kept.
CTactic* TacticsList::Run(CSoldierAIInterface* ai) const {
  if (ai == nullptr) return nullptr;
  CAIParamBlock* block = ai->GetTimerBlock();
  uint32_t key = 0;
  if (block != nullptr) {
    block->Save();
    key = block->GetKey();
  }
  for (int32_t i = 0; i < count; ++i) {
    CTactic* tactic = tactics[i];
    if (tactic == nullptr) continue;
    // Level 1 and below take the normal decision, level 2 and above the ambient one.
    const bool acted = ai->GetCombatLevel() > 1 ? tactic->RunAmbient(ai) : tactic->Run(ai);
    if (acted) return tactic;
    if (block != nullptr && block->GetKey() != key) block->Restore();
  }
  return nullptr;
}

// ---- the handler ----

bool CTacticsListHandler::OnTypeSummary(const uint32_t*, const RQ::TypeSummaryCount* count) {
  return m_lists.AddRoom(count);
}

bool CTacticsListHandler::OnEntryBegin(const uint32_t*, uint32_t entryKey) {
  // An entry past the room is read and dropped: the table has said so once.
  m_lists.Begin(entryKey);
  return true;
}

// Appends the tactics in the order of the field's elements, which is the order Run asks them in.
// An unknown hash leaves no gap: a known, an unknown and another known one give a list of 2.
// Fields with another key, or for an entry that got no list, are ignored.
void CTacticsListHandler::OnField(const uint32_t*, uint32_t entryKey,
                                  const RQ::FieldRecord* const* fieldRef) {
  const RQ::FieldRecord* field = fieldRef != nullptr ? *fieldRef : nullptr;
  TacticsList* list = m_lists.Open(entryKey);
  if (list == nullptr || field == nullptr || RQ::Field::GetKey(field) != kTacticField) return;
  const uint32_t elements = RQ::Field::GetCount(field);
  for (uint32_t i = 0; i < elements; ++i) {
    CTactic* tactic = Tactic_FindByCrc(RQ::Field::GetUInt(field, i));
    if (tactic != nullptr) list->Add(tactic);
  }
}

void CTacticsListHandler::OnEntryEnd(const uint32_t*, uint32_t entryKey) {
  m_lists.Complete(entryKey);
}

TacticsList* CTacticsListHandler::Choose(uint32_t wantedId) {
  const int32_t index = m_lists.IndexOf(wantedId);
  return m_lists.At(index >= 0 ? index : 0);
}

// The result tells only whether the handler exists. A tactic that could not be made leaves its
// pointer null, and lists read afterwards do without it.
bool TacticsList_RegisterType() {
  if (gTacticsHandler == nullptr) {
    // The filter is asked directly here, because the handler is not a CTactic and does not pass
    // through that operator new.
    const bool refused = gAllocationFilter != nullptr && gAllocationFilter("TacticsListType");
    gTacticsHandler = refused ? nullptr : CreateInPool<CTacticsListHandler>(kPoolAi, "");
    if (gTacticsHandler != nullptr) RQ::ResourceTypes_Register(gTacticsHandler, &TacticsListTypeKey());
  }
  gFixedFire = MakeTactic<CFixedFireTactic>("Tactic:FixedFireTactic");
  gCoverPoint = MakeTactic<CCoverPointTactic>("Tactic:CoverPointTactic");
  gCloseCombat = MakeTactic<CCloseCombatTactic>("Tactic:CloseCombat");
  gMountedGun = MakeTactic<CMountedGunTactic>("Tactic:MMGTactic");
  gGrenadeReactions = MakeTactic<CDecliningTactic>("Tactic:GrenadeReactionsTactic");
  gAmbient = MakeTactic<CAmbientTactic>("Tactic:AmbientICSTactic");
  gHitReaction = MakeTactic<CHitReactionTactic>("Tactic:TacticHitReaction");
  gPursuePlayer = MakeTactic<CDecliningTactic>("Tactic:PursuePlayerTactic");
  return gTacticsHandler != nullptr;
}

// The type is withdrawn first, so that no record is sent to a handler that is being destroyed. The
// handler's lists go before the tactics they point to.
bool TacticsList_UnregisterType() {
  RQ::ResourceTypes_Unregister(&TacticsListTypeKey());
  DestroyInPool(kPoolAi, gTacticsHandler);
  DeleteTactic(gHitReaction);
  DeleteTactic(gAmbient);
  DeleteTactic(gGrenadeReactions);
  DeleteTactic(gMountedGun);
  DeleteTactic(gCloseCombat);
  DeleteTactic(gCoverPoint);
  DeleteTactic(gFixedFire);
  DeleteTactic(gPursuePlayer);
  return true;
}

// Empties the table but leaves the handler registered and the tactics alive, so lists can be read
// again without a new registration.
void TacticsList_Clear() {
  if (gTacticsHandler != nullptr) gTacticsHandler->Clear();
}

CTacticsListHandler* TacticsList_GetHandler() { return gTacticsHandler; }

TacticsList* TacticsList_Choose(uint32_t wantedId) {
  return gTacticsHandler != nullptr ? gTacticsHandler->Choose(wantedId) : nullptr;
}

// ---- speeds ----

int32_t Tactic_MoveSpeedClass(CSoldierAIInterface* ai) {
  const SquadMember* member = ai != nullptr ? ai->GetSquadMember() : nullptr;
  const CSquad* squad = member != nullptr ? member->GetSquad() : nullptr;
  return squad != nullptr && squad->Objectives().CurrentHasFlags(SquadObjectiveFlag::kSprint) ? 1
                                                                                              : 2;
}

float Tactic_GetMoveSpeed(CSoldierAIInterface* ai) {
  const Kesta::Character::LocomotionTuning* tuning = Kesta::Character::LocomotionTuning::Get();
  // Without tuning data the speed is 0, so callers get a defined value rather than a failure.
  return tuning != nullptr ? tuning->GetSpeed(Tactic_MoveSpeedClass(ai)) : 0.0f;
}
