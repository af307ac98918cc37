#pragma once

// Runtime rigs: places in a level a soldier can occupy (cover, mounted guns, fixed firing
// positions, melee, scripted interactions, paths). The level's stream delivers six data types
// whose records land in five arrays of one handler; the AI's level step prepares them (plays
// every entry and exit animation on the rig skeleton, classifies each point by direction, links
// neighbours, registers the static rigs in the navigation grid). Live collections and
// free-standing rigs are made from the records during play. Main thread only.

#include <cstdint>

#include "anim/runtime_rigs/rig_grid.h"
#include "engine/resource_types.h"
#include "object/scene/game_object.h"

class CMessage;
class CRigUser;

namespace Kesta {
namespace Character {
class Skeleton;
class SkeletonInstance;
}  // namespace Character
}  // namespace Kesta

// The six data types, by their names' keys.
namespace RigTypeKey {
constexpr uint32_t kDefinition = 0x5a854577;
constexpr uint32_t kEntry = 0xb9557464;
constexpr uint32_t kExit = 0x48b5ece1;
constexpr uint32_t kCollection = 0xf3b9bcdb;
constexpr uint32_t kTemplate = 0x01e3030c;
constexpr uint32_t kInstance = 0xa760df16;
}  // namespace RigTypeKey

namespace RigField {
constexpr uint32_t kType = 0x2cecf817;
constexpr uint32_t kRadius = 0x3cd06b6c;
constexpr uint32_t kAnimGraph = 0x4e637914;
constexpr uint32_t kEntryCount = 0xf24260be;
constexpr uint32_t kExitCount = 0x011e0259;
constexpr uint32_t kPlayerCollision = 0x79ee9b03;
constexpr uint32_t kKindListA = 0x5c5a5df4;
constexpr uint32_t kKindListB = 0xe65d80af;
constexpr uint32_t kSkeleton = 0x24aecb7c;
constexpr uint32_t kRotation = 0xd00afaa7;
constexpr uint32_t kPosition = 0xbf5a86a3;
constexpr uint32_t kDefinition = 0x276d2c08;
constexpr uint32_t kAnimPose = 0xa489fb91;
constexpr uint32_t kAnimState = 0xe4b5ae33;
// On entries and collections: an entry's flag 0x40; a collection re-registers after a move.
constexpr uint32_t kRegisterAfterMove = 0x23fc7fe9;
constexpr uint32_t kRigCount = 0xfbc4817d;
constexpr uint32_t kCollection = 0xb31066e2;
constexpr uint32_t kNeighbor = 0x6dfd3ee1;
constexpr uint32_t kVisibility = 0x2d3c0eb7;
}  // namespace RigField

namespace RigName {
constexpr uint32_t kCover = 0x4cc9a9c1;
constexpr uint32_t kAmbientIcs = 0x7f250622;
constexpr uint32_t kStaticRigs = 0x2c5b2a96;
constexpr uint32_t kAllRigs = 0x99561ebe;
constexpr uint32_t kRuntimeRig = 0x7369cabc;
constexpr uint32_t kReferenceJoint = 0x5e0664f6;
constexpr uint32_t kLeft = 0xda554856;
constexpr uint32_t kRight = 0x750b5a10;
}  // namespace RigName

namespace RigFlag {
constexpr uint32_t kInGrid = 0x2;
constexpr uint32_t kInstance = 0x4;
constexpr uint32_t kRunTime = 0x8;
constexpr uint32_t kTemplate = 0x10;
constexpr uint32_t kOwnRig = 0x20;
constexpr uint32_t kRegisterAfterMove = 0x40;
constexpr uint32_t kPlayerCollision = 0x80;
constexpr uint32_t kLeftSide = 0x600;
constexpr uint32_t kRightSide = 0x18000;
constexpr uint32_t kCoverPoint = 0x100000;
constexpr uint32_t kChainMark1 = 0x10000000;
constexpr uint32_t kChainMark2 = 0x20000000;
constexpr uint32_t kChainMark3 = 0x40000000;
constexpr uint32_t kChainMarks = kChainMark1 | kChainMark2 | kChainMark3;
// A point's direction bit.
constexpr uint32_t kFront = 0x800;
constexpr uint32_t kCentre = 0x1000;
constexpr uint32_t kLeft = 0x20000;
constexpr uint32_t kRight = 0x40000;
constexpr uint32_t kBehind = 0x80000;
}  // namespace RigFlag

// The bit of a definition kind or of a visibility or side name; 0 for another value.
uint32_t RigDefinitionKindBit(uint32_t value);
uint32_t RigVisibilityBit(uint32_t value);

constexpr uint32_t kRigMaxPoints = 16;
constexpr uint32_t kRigQueryCapacity = 256;
constexpr float kRigSkeletonScale = 1.092f;
constexpr float kRigFrameStep = 0.016666668f;
// An exit plays at most a minute of 1/60 s steps (a clip that loops for ever reports 1e9 s), and
// one preparation at most this many steps in all, so that a damaged level's many long exits
// cannot stall its load; the exits past it are taken at their first frame.
constexpr uint32_t kRigExitMaxFrames = 60 * 60;
constexpr uint32_t kRigPrepareFrameBudget = 1u << 18;

struct RuntimeRigPoint;

struct RuntimeRigDefinition {
  RuntimeRigPoint* entries = nullptr;
  RuntimeRigPoint* exits = nullptr;
  float radius = 0.0f;
  uint32_t id = 0;
  uint32_t flags = 0;
  uint32_t type = 0;
  uint32_t animGraph = 0;
  uint32_t entryCount = 0;
  uint32_t exitCount = 0;
  uint32_t entriesAdded = 0;
  uint32_t exitsAdded = 0;
};

struct RuntimeRigPoint {
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float position[3] = {0.0f, 0.0f, 0.0f};
  uint32_t definitionId = 0;
  RuntimeRigDefinition* definition = nullptr;
  uint32_t flags = 0;
  uint32_t pose = 0;
  uint32_t state = 0;
};

// What the entry and exit point searches write: the points in world space.
struct RigPointCandidate {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  uint32_t flags = 0;
  uint32_t state = 0;
  uint32_t pose = 0;
};
struct RigPointCandidateList {
  RigPointCandidate points[kRigMaxPoints];
  uint32_t count = 0;
};

class CRuntimeRig;

// Receives the rig messages of the rig users; the answer goes back to the user that entered.
class CRigListener {
 public:
  virtual ~CRigListener() = default;
  virtual uintptr_t OnRigMessage(const CMessage& message) = 0;
  // The rig is being destroyed (by its holder or the handler's clean-up): whoever keeps a
  // pointer to it forgets it here.
  virtual void OnRigDestroyed(CRuntimeRig* /*rig*/) {}
};

class CRuntimeRigCollection;

// A rig's quaternions turn row vectors, as the engine's matrix of each does (the level data
// stores them so, w negated), where the playback's turn column vectors; on row vectors the
// product a b is a and then b.
// rotate(q, p): p turned by the stored quaternion as the level data gives it.
void RigRotate(const float* q4, const float* p3, float* out3);
// A record's rotation and then the matrix's: recordQ matrixQ.
void RigCombineRotation(const float* matrixQ4, const float* recordQ4, float* out4);

class CRuntimeRig : public GridNode {
 public:
  CRuntimeRig() = default;
  // Tells the search cache and the occupant; a live rig forgets its record's back pointer.
  ~CRuntimeRig() override;
  CRuntimeRig(const CRuntimeRig&) = delete;
  CRuntimeRig& operator=(const CRuntimeRig&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  uint32_t GetTypeId() const override { return RigName::kRuntimeRig; }
  void GetPosition(float* out3) const override;

  void SetPosition(const float* p3);
  void SetTransform(const RQ::Matrix4& m);
  uint32_t GetAnimGraph() const { return definition != nullptr ? definition->animGraph : 0; }
  uint32_t GetDefinitionType() const { return definition != nullptr ? definition->type : 0; }
  void GetRotation(float* out4) const;
  float GetHeading() const;
  // Side 0 the left, 1 the right neighbour.
  CRuntimeRig* GetNeighbor(uint32_t side) const { return side == 0 ? left : side == 1 ? right : nullptr; }
  CRuntimeRig* GetRecord() const { return record; }
  void GetEntryPoints(RigPointCandidateList* out) const;
  void GetExitPoints(RigPointCandidateList* out) const;
  // A mask holding 0x2 (re)links the rig into the cell of its position / unlinks it.
  uint32_t SetFlags(uint32_t mask);
  uint32_t ClearFlags(uint32_t mask);
  uint32_t GetFlags() const { return flags; }
  CRigUser* GetOccupant() const { return occupant; }
  CRigUser* SetOccupant(CRigUser* user);
  CRigListener* GetListener() const { return listener; }
  CRigListener* SetListener(CRigListener* value);
  float GetRadius() const { return definition != nullptr ? definition->radius : 0.0f; }
  void SetUserValue(uintptr_t value) { userValue = value; }
  uintptr_t GetUserValue() const { return userValue; }
  // Along both neighbour chains; a rig already visited ends the walk (cover round a pillar is
  // a ring).
  void ClearChainMarks();
  void MarkChain(uint32_t kind);
  void SetChainNext(CRuntimeRig* rig) { chainNext = rig; }
  CRuntimeRig* GetChainNext() const { return chainNext; }
  void ClearChainNext() { chainNext = nullptr; }

  void SetDefinition(RuntimeRigDefinition* value);
  void ClearLinks();

  uint32_t id = 0;
  uint32_t flags = 0;
  CRuntimeRig* record = nullptr;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float position[3] = {0.0f, 0.0f, 0.0f};
  uint32_t leftId = 0, rightId = 0;
  CRuntimeRig* left = nullptr;
  CRuntimeRig* right = nullptr;
  CRigUser* occupant = nullptr;
  CRigListener* listener = nullptr;
  CRuntimeRig* nextInCollection = nullptr;
  uint32_t collectionId = 0;
  CRuntimeRigCollection* collection = nullptr;
  uint32_t definitionId = 0;
  RuntimeRigDefinition* definition = nullptr;
  CRuntimeRig* chainNext = nullptr;
  uintptr_t userValue = 0;
  // Live rigs only: the next of the handler's free-standing list.
  CRuntimeRig* nextLive = nullptr;
  // The user whose own rig this is (flag 0x20): told when the rig is destroyed.
  CRigUser* ownUser = nullptr;
  // Set while the rig is one of the handler's record array, so its destructor knows it.
  bool isRecord = false;

 private:
  void CollectPoints(const RuntimeRigPoint* points, uint32_t count, uint32_t announced,
                     RigPointCandidateList* out) const;
};

// The game object that carries a live collection: its update moves the collection.
class CRigCollectionAnchor : public CRigAnchorObject {
 public:
  void Update(float dt) override;
};

class CRuntimeRigCollection {
 public:
  CRuntimeRigCollection() = default;
  ~CRuntimeRigCollection() = default;
  CRuntimeRigCollection(const CRuntimeRigCollection&) = delete;
  CRuntimeRigCollection& operator=(const CRuntimeRigCollection&) = delete;
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  void SetTransform(const RQ::Matrix4& m);
  uint32_t SetFlags(uint32_t mask);
  uint32_t ClearFlags(uint32_t mask);
  uint32_t GetFlags() const { return flags; }
  void SetListener(CRigListener* value);
  CRuntimeRig* GetFirstRig() const { return firstRig; }
  CRuntimeRig* GetNextRig(const CRuntimeRig* rig) const { return rig != nullptr ? rig->nextInCollection : nullptr; }
  CRigCollectionAnchor* GetAnchor() const { return anchor; }
  void GetPosition(float* out3) const;
  void SnapCoverRigsToGround();
  void PushRig(CRuntimeRig* rig);
  CRuntimeRig* PopRig();
  CRuntimeRig* FindRigById(uint32_t rigId) const;

  uint32_t id = 0;
  uint32_t flags = 0;
  float radius = 0.0f;
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  float position[3] = {0.0f, 0.0f, 0.0f};
  CRuntimeRigCollection* nextLive = nullptr;
  CRuntimeRig* firstRig = nullptr;
  uint32_t rigCount = 0;
  CRigCollectionAnchor* anchor = nullptr;
};

// A rig search: the caller's record, or a cache slot of the handler. Results carry one cost each.
struct RigQuery {
  RigQuery();
  RigQuery(const RigQuery& other);
  RigQuery& operator=(const RigQuery& other);

  float centre[3] = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  float outerRadius = 0.0f;
  uint32_t kind = 0;
  uint32_t capacity = kRigQueryCapacity;
  uint32_t cacheable = 0;
  uint32_t count = 0;
  CRuntimeRig** results;
  float* costs;
  CRuntimeRig* resultArray[kRigQueryCapacity];
  float costArray[kRigQueryCapacity];
};

// The query takes the capacity, count and arrays of the source (a search record or a slot).
void AttachResults(RigQuery* query, const RigQuery* source);
// The next result from the cursor whose definition type is `type`; see the handler's notes.
CRuntimeRig* FindNextOfType(const RigQuery* query, uint32_t* cursor, uint32_t type, bool wrap, uint32_t stopIndex,
                            bool firstPass);

inline uint32_t RegisterInGrid(CRuntimeRig* rig) { return rig->SetFlags(RigFlag::kInGrid); }
inline uint32_t UnregisterFromGrid(CRuntimeRig* rig) { return rig->ClearFlags(RigFlag::kInGrid); }
CRuntimeRig* CreateBlankRig();
CRuntimeRigCollection* CreateCollectionObject();
void DeleteCollection(CRuntimeRigCollection* collection);

// What the preparation did, for its log line and the tests.
struct RigPrepareCounts {
  uint32_t definitions = 0;
  uint32_t points = 0;
  uint32_t bound = 0;
  uint32_t collections = 0;
  uint32_t staticRigsInGrid = 0;
  uint32_t frames = 0;    // exit steps played
  uint32_t exitsCut = 0;  // exits the budget cut short
};

class CRuntimeRigHandler final : public RQ::CResourceTypeHandler {
 public:
  CRuntimeRigHandler();
  ~CRuntimeRigHandler() override;
  CRuntimeRigHandler(const CRuntimeRigHandler&) = delete;
  CRuntimeRigHandler& operator=(const CRuntimeRigHandler&) = delete;

  bool OnEntryBegin(const uint32_t* typeKey, uint32_t entryKey) override;
  void OnField(const uint32_t* typeKey, uint32_t entryKey, const RQ::FieldRecord* const* field) override;
  void OnEntryEnd(const uint32_t* typeKey, uint32_t entryKey) override;
  bool OnTypeSummary(const uint32_t* typeKey, const RQ::TypeSummaryCount* count) override;

  bool AddDefinition();
  bool AddEntry();
  bool AddExit();
  bool AddCollection();
  bool AddRig();

  RuntimeRigDefinition* FindDefinition(uint32_t definitionId) const;
  CRuntimeRigCollection* FindCollection(uint32_t collectionId) const;
  // 0 for an id no definition holds.
  uint32_t GetDefinitionAnimGraph(uint32_t definitionId) const;

  void PrepareRigs();
  // False when nothing was bound (no skeleton, reference joint or state).
  bool BindPointAnimation(uint32_t graph, uint32_t state, bool isExit, RuntimeRigPoint* point);
  static uint32_t ClassifyPoint(float x, float y);
  // The number of 1/60 s steps of an exit lasting `duration`, at most kRigExitMaxFrames; 0 for
  // NaN, infinite or negative.
  static uint32_t FrameCount(float duration);

  // Every live object and record goes, then the arrays; counts back to zero.
  void Clear();
  // Live collections and free-standing rigs only.
  void DestroyInstances();

  CRuntimeRigCollection* CreateCollectionInstance(uint32_t collectionId);
  void DestroyCollectionInstance(CRuntimeRigCollection* collection);
  CRuntimeRig* CreateRig(uint32_t definitionId);
  void DestroyRig(CRuntimeRig* rig);
  // The record holding the results (the query or a cache slot); null when the centre is in no
  // cell.
  RigQuery* FindRigs(RigQuery* query);
  void InvalidateSearchCache();
  void Disable() { enabled_ = 0; }
  bool IsEnabled() const { return enabled_ != 0; }
  void Enable() { enabled_ = 1; }

  bool IsPrepared() const { return (stateFlags_ & 1) != 0; }
  const RigPrepareCounts& LastPrepare() const { return lastPrepare_; }
  uint32_t DefinitionCount() const { return committed_[kSlotDefinition]; }
  uint32_t CollectionCount() const { return committed_[kSlotCollection]; }
  uint32_t RigCount() const { return committed_[kSlotRig]; }
  RuntimeRigDefinition* DefinitionAt(uint32_t i) const { return i < committed_[kSlotDefinition] ? &definitions_[i] : nullptr; }
  CRuntimeRigCollection* CollectionAt(uint32_t i) const {
    return i < committed_[kSlotCollection] ? &collections_[i] : nullptr;
  }
  CRuntimeRig* RigAt(uint32_t i) const { return i < committed_[kSlotRig] ? &rigs_[i] : nullptr; }
  CRuntimeRigCollection* StaticRigs() const { return staticRigs_; }
  CRuntimeRigCollection* LiveCollections() const { return liveCollections_; }
  CRuntimeRig* LiveRigs() const { return liveRigs_; }
  uint32_t LiveRigCount() const;
  bool HasSkeletonInstance() const { return skeletonInstance_ != nullptr; }
  // What a first `Skeleton` field does once its block is found: the rig skeleton instance over
  // it at the characters' scale. A second call, or a null skeleton, changes nothing.
  void UseSkeleton(const Kesta::Character::Skeleton* skeleton);
  // Refusals, per type, since the last Clear (each type warns once per level).
  uint32_t Refused(uint32_t typeKey) const;
  const RigQuery& CacheSlot(int i) const { return cache_[i].query; }
  bool CacheSlotInUse(int i) const { return cache_[i].inUse; }

 private:
  enum Slot { kSlotDefinition, kSlotEntry, kSlotExit, kSlotCollection, kSlotTemplate, kSlotInstance, kSlotCount };
  static constexpr int kSlotRig = kSlotTemplate;  // committed rigs share one counter
  static int SlotOf(uint32_t typeKey);
  void Refuse(int slot, const char* why, uint32_t entryId);
  void AllocateArrays();
  void ResetStaging(uint32_t entryId);
  void ReadDefinitionField(const RQ::FieldRecord* field);
  void ReadPointField(RuntimeRigPoint* point, const RQ::FieldRecord* field, bool isEntry);
  void ReadRigField(const RQ::FieldRecord* field);
  void ReadSkeleton(const RQ::FieldRecord* field);
  bool AddPoint(bool isExit);
  void ReleaseRig(CRuntimeRig* rig);
  void DestroySkeletonInstance();

  uint32_t stateFlags_ = 0;
  // Announced by the summaries: definitions, entries, exits, collections, templates, instances.
  uint32_t announced_[kSlotCount] = {};
  uint32_t announcedRigs_ = 0;
  // Committed: definitions, entry slots reserved, exit slots reserved, collections, rigs.
  uint32_t committed_[kSlotCount] = {};
  uint32_t refused_[kSlotCount] = {};
  RuntimeRigDefinition* definitions_ = nullptr;
  RuntimeRigPoint* entries_ = nullptr;
  RuntimeRigPoint* exits_ = nullptr;
  CRuntimeRigCollection* collections_ = nullptr;
  CRuntimeRig* rigs_ = nullptr;
  uint32_t allocated_[kSlotCount] = {};
  CRuntimeRigCollection* liveCollections_ = nullptr;
  CRuntimeRigCollection* staticRigs_ = nullptr;
  CRuntimeRig* liveRigs_ = nullptr;
  uint8_t arraysAllocated_ = 0;
  uint8_t enabled_ = 1;
  bool entryOpen_ = false;
  struct CacheSlotRecord {
    RigQuery query;
    bool inUse = false;
  };
  CacheSlotRecord cache_[2];
  RuntimeRigDefinition stagingDefinition_;
  RuntimeRigPoint stagingEntry_;
  RuntimeRigPoint stagingExit_;
  CRuntimeRig stagingRig_;
  CRuntimeRigCollection stagingCollection_;
  const Kesta::Character::Skeleton* skeletonBank_ = nullptr;
  Kesta::Character::SkeletonInstance* skeletonInstance_ = nullptr;
  RigPrepareCounts lastPrepare_;
  // The preparation under way: steps left of its budget, steps played, exits cut short.
  uint32_t framesLeft_ = kRigPrepareFrameBudget;
  uint32_t framesPlayed_ = 0;
  uint32_t exitsCut_ = 0;
};

// Start-up (from the AI's): creates the handler and registers the six types; false without it.
bool RuntimeRig_RegisterTypes();
// Shutdown: unregisters the types and deletes the handler (true).
bool RuntimeRig_UnregisterTypes();
CRuntimeRigHandler* RuntimeRig_Handler();
// The AI's level step: prepares the level's rigs once and prints what it prepared.
void RuntimeRig_PrepareAll(const char* levelName);
