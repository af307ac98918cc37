#pragma once

// The definitions of smart objects, read from the level's resource stream as six data types:
// the smart-object types, their hit-point thresholds, states, levels of detail, state
// transitions and custom properties. One manager holds a handler and a record table per type;
// at the last type record of a stream it links what that stream brought (types to states and
// thresholds, states to transitions and levels of detail, transitions to their targets) and
// builds each state's state definition. Smart objects point into the tables, which therefore
// never move and live until the level is unloaded. Main thread only.

#include <cstdint>
#include <vector>

#include "engine/resource_types.h"
#include "loading/resourcemanager/record_table.h"
#include "object/props/shape_instance.h"

class CTransformClip;
struct DynamicStateDef;
struct SOBState;
struct WorldEntry;

// The state flags, one stream field per bit.
constexpr uint16_t kSOBFlagPhysicsBody = 0x001;
constexpr uint16_t kSOBFlagDynamic = 0x002;
constexpr uint16_t kSOBFlagModelOptionA = 0x008;
constexpr uint16_t kSOBFlagModelOptionB = 0x010;
constexpr uint16_t kSOBFlagInitial = 0x080;
constexpr uint16_t kSOBFlagAITrackable = 0x100;
constexpr uint16_t kSOBFlagBlocksNavigation = 0x200;
constexpr uint16_t kSOBFlagPassThrough = 0x400;

constexpr uint32_t kSOBNoCollisionLayer = 255;

namespace SOBField {
// Types.
constexpr uint32_t kHitPoints = 0x40495730u;
constexpr uint32_t kMinimumHits = 0x60e146c3u;
constexpr uint32_t kDistance = 0x90431869u;
constexpr uint32_t kStates = 0xa393d2fbu;
constexpr uint32_t kThresholds = 0x8017288bu;
// Thresholds.
constexpr uint32_t kPercentage = 0x74590cc9u;
constexpr uint32_t kThresholdEvent = 0xb5911522u;
// States.
constexpr uint32_t kTransitions = 0xb28276eau;
constexpr uint32_t kLodLevels = 0x8b7c3dd3u;
constexpr uint32_t kDensity = 0xc0a86afau;
constexpr uint32_t kFriction = 0x120c180bu;
constexpr uint32_t kRestitution = 0xa75c38a2u;
constexpr uint32_t kCategories = 0xf29cea7bu;
constexpr uint32_t kCollisionDefinition = 0x2536c624u;
constexpr uint32_t kCollisionDefinitionAlt = 0xf0f9fc78u;
constexpr uint32_t kPlayback = 0xac209b2cu;
constexpr uint32_t kBodyShape = 0x0078c8f1u;
constexpr uint32_t kTeam = 0xc4e0a61fu;
constexpr uint32_t kFlagPhysicsBody = 0x5bcd23beu;
constexpr uint32_t kFlagDynamic = 0xf5fea1e8u;
constexpr uint32_t kFlagModelOptionA = 0x613c1a15u;
constexpr uint32_t kFlagModelOptionB = 0x4414b56au;
constexpr uint32_t kFlagInitial = 0xb4d386adu;
constexpr uint32_t kFlagAITrackable = 0x9f66da47u;
constexpr uint32_t kFlagBlocksNavigation = 0xe7525692u;
constexpr uint32_t kFlagPassThrough = 0x6e02ffb0u;
constexpr uint32_t kClip = 0x8d5284dcu;
constexpr uint32_t kClipEndEvent = 0x3f95bc34u;
constexpr uint32_t kRigId = 0xd9aa5966u;
constexpr uint32_t kMotionKind = 0xfdd04b2cu;
constexpr uint32_t kAnimationBank = 0xddd8a92au;
constexpr uint32_t kModelShape = 0xfd912a15u;
// Levels of detail.
constexpr uint32_t kLodShape = 0x3a8b5c53u;
constexpr uint32_t kLodResourceSize = 0x0900c08du;
constexpr uint32_t kLodResources = 0x82660d72u;
// Transitions.
constexpr uint32_t kTarget = 0xa8afe3cbu;
constexpr uint32_t kTransitionEvent = 0x3bae0aa7u;
constexpr uint32_t kActionText = 0x47cc8c92u;
}  // namespace SOBField

struct SOBHitPointThreshold {
  uint32_t id = 0;
  uint32_t percentage = 0;
  uint32_t event = 0;  // name hash
};

struct SOBLODLevel {
  const void* shape = nullptr;
  uint32_t id = 0;
  uint32_t resourceSize = 0;
  std::vector<const void*> resources;
};

struct SOBStateTransition {
  uint32_t id = 0;
  // Null when the target named no state: the machine never takes the transition.
  SOBState* target = nullptr;
  uint32_t event = 0;
  // Its fields joined by "\n" (SYSTEM pool); null when it has none.
  char* actionText = nullptr;
  // Until the link.
  uint32_t targetHash = 0;
};

struct SOBState {
  std::vector<SOBStateTransition*> transitions;
  std::vector<SOBLODLevel*> lodLevels;
  float mass = 1.0f;
  float friction = 1.0f;
  float restitution = 0.0f;
  uint32_t collisionLayer = kSOBNoCollisionLayer;
  uint32_t collisionDefinition = 0;
  uint8_t playbackMode = 0;
  uint8_t bodyShape = 2;
  uint32_t team = 0;
  uint16_t flags = 0;
  // The clip the state plays on an animated prop; null for none (or a clip resource that
  // could not be read).
  const CTransformClip* clip = nullptr;
  uint32_t clipEndEvent = 0;
  uint32_t rigId = 0;
  uint32_t id = 0;
  uint32_t motionKind = 0;
  const void* animationBank = nullptr;
  uint32_t animationBankSize = 0;
  const void* modelShape = nullptr;
  // The model instance bound to the model shape (unbound without one).
  CShapeInstance modelInstance;
  // Built by the link; owned by the tables.
  DynamicStateDef* definition = nullptr;
  // Until the link.
  std::vector<uint32_t> transitionIds;
  std::vector<uint32_t> lodIds;

  bool Has(uint16_t flag) const { return (flags & flag) != 0; }
};

struct SmartObjectTypeRecord {
  uint32_t id = 0;
  uint32_t hitPoints = 0;
  uint16_t minimumHits = 0;
  float distance = 40.0f;
  SOBState* initialState = nullptr;
  std::vector<SOBState*> states;
  std::vector<SOBHitPointThreshold*> thresholds;
  // Until the link.
  std::vector<uint32_t> stateIds;
  std::vector<uint32_t> thresholdIds;
};

// Field value tables (exact, case-sensitive texts).
float SOBDensityOf(const char* text);
float SOBFrictionOf(const char* text);
float SOBRestitutionOf(const char* text);
uint8_t SOBPlaybackOf(const char* text);
uint8_t SOBBodyShapeOf(const char* text);
uint32_t SOBTeamOf(const char* text);
// The collision layer of a list of category name hashes; 255 for none of them.
uint32_t SOBLayerOfCategories(const uint32_t* hashes, uint32_t count);

// What the manager has read, for the level's summary line and the tests.
struct SmartObjectTypeCounts {
  int32_t types = 0;
  int32_t thresholds = 0;
  int32_t states = 0;
  int32_t lodLevels = 0;
  int32_t transitions = 0;
  int32_t customProperties = 0;
  // Listed ids that named no record, dropped by the links.
  int32_t dropped = 0;
  int32_t links = 0;
};

class SmartObjectTypeManager {
 public:
  // The start-up list: makes the manager and registers its six handlers.
  static void Create();
  // The shutdown list: unregisters them and frees every table.
  static void Delete();
  static SmartObjectTypeManager* Get();

  // The record whose id it is; null when absent.
  const SmartObjectTypeRecord* FindType(uint32_t typeId) const;
  // Level unload: every table freed, their state definitions deleted, the minimum-hits node
  // and the names waiting for it forgotten.
  void ReleaseTables();
  SmartObjectTypeCounts Counts() const;

  int32_t TypeCount() const;
  const SmartObjectTypeRecord* TypeAt(int32_t index) const;
  const SOBState* FindState(uint32_t stateId) const;
  const SOBStateTransition* FindTransition(uint32_t transitionId) const;

  // The "SOBMinimumHits" node: its instance resolves the names waiting for it.
  void OnMinimumHitsNode(const WorldEntry* entry);

  class Impl;

 private:
  SmartObjectTypeManager();
  ~SmartObjectTypeManager();
  Impl* impl_;
};

// Prints "SmartObjectTypeManager - level '<name>': T types, S states, R transitions, D
// dropped" on the general channel.
void SmartObjectTypes_PrintSummary(const char* levelName);
// The type of that id in the level's tables; null without a manager or such a type.
const SmartObjectTypeRecord* SmartObjectTypes_Find(uint32_t typeId);
// Level unload (no manager: nothing).
void SmartObjectTypes_Release();
// True once the node type "SOBMinimumHits" is registered (it registers before main).
bool SmartObjectTypes_NodeTypeRegistered();
