// The actions that smart-object action text names, each a static instance registered under
// the name hash of its name before main. Parameters read as smart_object_states.h says; what a
// smart object cannot reach in its own layer it asks of SmartObjectServices.

#include <cmath>
#include <cstdint>
#include <strings.h>
#include <vector>

#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/matrix4.h"
#include "engine/name_hash.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/object_message.h"
#include "object/entity/script_object.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_actions.h"
#include "smart_object/smart_object_manager.h"
#include "smart_object/smart_object_registries.h"
#include "smart_object/smart_object_services.h"
#include "smart_object/smart_object_spawner.h"
#include "smart_object/smart_object_states.h"
#include "weapons/explosion.h"

namespace {

// StartTimer is given ticks while action text gives seconds; 2 seconds become 119.88 ticks.
constexpr float kTicksPerSecond = 59.94f;
// MountFlags sets this flag and kAttachedFlag and clears kMovementFlags, and DetachPlayerAction
// does the exact reverse. A change to one side has to be mirrored on the other.
constexpr uint32_t kRiddenFlag = 0x10;
constexpr uint32_t kAttachedFlag = 0x800;
constexpr uint32_t kMovementFlags = 0x300;

// A leading '@' marks the rest of the parameter as a property name; anything else, null included,
// counts as plain text, so an absent parameter may be tested too.
bool ActionParamIsProperty(const char* param) { return param != nullptr && param[0] == '@'; }

// The name hash of a text parameter; an absent or empty one is 0.
uint32_t TextHash(const CSmartObject* object, const char* param) {
  // The result is indexed without a null test, so this relies on SmartObjectParam_Text answering
  // an empty string, not null, for an absent parameter.
  const char* text = SmartObjectParam_Text(object, param);
  return text[0] != '\0' ? Crc32String(text) : 0;
}

RQ::Matrix4 IdentityMatrix() {
  RQ::Matrix4 m;
  m.Identity();
  return m;
}

// Messages are sent in the name of the spawner's instance, not of the smart object itself. Without
// a spawner the answer is null, and SendOne passes that on as the sender.
ScriptObject* PlacedObject(const CSmartObject* object) {
  const CSmartObjectSpawner* spawner = object->Spawner();
  return spawner != nullptr ? spawner->GetInstance() : nullptr;
}

// Only a local player: on the server the first entry is a console's avatar, whose place its
// console owns.
CPlayer* FirstLocalPlayer() {
  // Callers have to handle null, since the scene may hold no player object at all.
  CGameObject* first = SceneRoot::GetPlayerObject(0);
  return first != nullptr ? first->AsPlayer() : nullptr;
}

// Shared by AttachPlayerAction and EnterRigSeatAction, so that DetachPlayerAction can undo either
// mount with one set of flag changes.
void MountFlags(CPlayer* player) {
  player->SetFlags(kRiddenFlag);
  player->SetFlags(kAttachedFlag);
  player->ClearFlags(kMovementFlags);
}

// The attach point's matrix on the object; the identity when it answers none.
RQ::Matrix4 AttachMatrix(const CGameObject* object, uint32_t point) {
  RQ::Matrix4 m;
  // On failure the whole matrix is replaced, so nothing depends on what GetAttachPoint left in it.
  if (!object->GetAttachPoint(point, m)) m = IdentityMatrix();
  return m;
}

// Row vectors: the rows are the turned axes (the transpose of the column-vector rotation).
RQ::Matrix4 MatrixFromSeat(const float* q, const float* p) {
  // The quaternion is stored x, y, z, w and has to be of unit length, or the rows come out scaled.
  // A quarter turn about z has z = w = 0.7071, which gives m[0] = 0, m[1] = 1, m[4] = -1 and m[5]
  // = 0: the x axis now points along y.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  RQ::Matrix4 m = IdentityMatrix();
  m.m[0] = 1.0f - 2.0f * (y * y + z * z);
  m.m[1] = 2.0f * (x * y + z * w);
  m.m[2] = 2.0f * (x * z - y * w);
  m.m[4] = 2.0f * (x * y - z * w);
  m.m[5] = 1.0f - 2.0f * (x * x + z * z);
  m.m[6] = 2.0f * (y * z + x * w);
  m.m[8] = 2.0f * (x * z + y * w);
  m.m[9] = 2.0f * (y * z - x * w);
  m.m[10] = 1.0f - 2.0f * (x * x + y * y);
  // The translation sits in the fourth row, the same place that Row(3) reads in the placing and
  // exploding actions.
  m.m[12] = p[0];
  m.m[13] = p[1];
  m.m[14] = p[2];
  return m;
}

// One action class per catalogue line: its name, parameter limits and Execute body.
#define SMART_OBJECT_ACTION(Class, id, minimum, maximum)                        \
  class Class final : public SmartObjectAction {                               \
   public:                                                                     \
    Class() : SmartObjectAction(id) {}                                         \
    void Execute(CSmartObject* object, const char* const* params) override;    \
    uint32_t MaxParams() const override { return maximum; }                    \
    uint32_t MinParams() const override { return minimum; }                    \
  };

// The index ties each class to its id, so an id inserted in the middle of the table shifts every
// line after it. Execute is not told how many parameters were given: AttachToObjectAction, for
// one, reads params[1] although its minimum is 1. The caller therefore has to provide a readable
// slot for each optional parameter left out.
SMART_OBJECT_ACTION(SendMessageAction, kSmartObjectActionIds[0], 2, 2)
SMART_OBJECT_ACTION(DestroyAction, kSmartObjectActionIds[1], 0, 0)
SMART_OBJECT_ACTION(EffectALookupAction, kSmartObjectActionIds[2], 2, 3)
SMART_OBJECT_ACTION(EffectAKeyAction, kSmartObjectActionIds[3], 1, 1)
SMART_OBJECT_ACTION(PlaySoundAction, kSmartObjectActionIds[4], 2, 3)
SMART_OBJECT_ACTION(StopSoundAction, kSmartObjectActionIds[5], 1, 1)
SMART_OBJECT_ACTION(WideNoEffectAction, kSmartObjectActionIds[6], 7, 11)
SMART_OBJECT_ACTION(NoEffectAction, kSmartObjectActionIds[7], 0, 0)
SMART_OBJECT_ACTION(AttachToObjectAction, kSmartObjectActionIds[8], 1, 2)
SMART_OBJECT_ACTION(MoveToRootAction, kSmartObjectActionIds[9], 1, 1)
SMART_OBJECT_ACTION(AttachPlayerAction, kSmartObjectActionIds[10], 0, 1)
SMART_OBJECT_ACTION(DetachPlayerAction, kSmartObjectActionIds[11], 0, 0)
SMART_OBJECT_ACTION(SpawnAnimLightAction, kSmartObjectActionIds[12], 2, 3)
SMART_OBJECT_ACTION(StopAnimLightAction, kSmartObjectActionIds[13], 1, 1)
SMART_OBJECT_ACTION(EffectBLookupAction, kSmartObjectActionIds[14], 2, 3)
SMART_OBJECT_ACTION(EffectBKeyAction, kSmartObjectActionIds[15], 1, 1)
SMART_OBJECT_ACTION(AimProjGeneratorsAction, kSmartObjectActionIds[16], 1, 2)
SMART_OBJECT_ACTION(PlaceAtEntryAction, kSmartObjectActionIds[17], 0, 0)
SMART_OBJECT_ACTION(TransformFromEntryAction, kSmartObjectActionIds[18], 0, 0)
SMART_OBJECT_ACTION(TurnLikeEntryAction, kSmartObjectActionIds[19], 0, 0)
SMART_OBJECT_ACTION(RestoreHitPointsAction, kSmartObjectActionIds[20], 0, 0)
SMART_OBJECT_ACTION(ExplodeAction, kSmartObjectActionIds[21], 1, 2)
SMART_OBJECT_ACTION(StartGagAction, kSmartObjectActionIds[22], 1, 1)
SMART_OBJECT_ACTION(StartGagByPathAction, kSmartObjectActionIds[23], 1, 1)
SMART_OBJECT_ACTION(StopGagAction, kSmartObjectActionIds[24], 0, 0)
SMART_OBJECT_ACTION(NoEffectAction25, kSmartObjectActionIds[25], 0, 0)
SMART_OBJECT_ACTION(ModelNoEffectAction26, kSmartObjectActionIds[26], 0, 0)
SMART_OBJECT_ACTION(ModelNoEffectAction27, kSmartObjectActionIds[27], 0, 0)
SMART_OBJECT_ACTION(ModelNoEffectAction28, kSmartObjectActionIds[28], 0, 0)
SMART_OBJECT_ACTION(ActionTimerAction, kSmartObjectActionIds[29], 2, 2)
SMART_OBJECT_ACTION(EnterRigSeatAction, kSmartObjectActionIds[30], 0, 1)

#undef SMART_OBJECT_ACTION

void SendOne(uint32_t message, CSmartObject* object, const char* target) {
  // Looked up again for each message, so a list of messages uses whatever instance the spawner has
  // at the moment of each send.
  ScriptObject* sender = PlacedObject(object);
  if (ActionParamIsProperty(target)) {
    // The group id is the hash of the name after the '@'; the property's value is not read here,
    // unlike an '@' in the message parameter, which is resolved to a list.
    Message_SendToGroup(message, sender, 0, 0, Crc32String(target + 1));
  } else {
    // A missing or empty target reaches this call as receiver 0.
    Message_SendToObject(message, TextHash(object, target), sender, 0, 0, 0);
  }
}

void SendMessageAction::Execute(CSmartObject* object, const char* const* params) {
  // A plain message parameter is one message name to hash; an '@' parameter names a property
  // holding a list of ready-made message ids, which are sent in list order to the same target.
  if (!ActionParamIsProperty(params[0])) {
    SendOne(TextHash(object, params[0]), object, params[1]);
    return;
  }
  const FlexPropList* list = SmartObjectParam_List(object, params[0]);
  // A property that yields no list sends nothing.
  if (list == nullptr) return;
  // The ids are copied: a message may end the level data they live in.
  const int32_t count = list->count;
  // A negative count is taken as 0; otherwise the end of the range would lie before its start.
  std::vector<uint32_t> ids(list->ids, list->ids + (count > 0 ? count : 0));
  for (uint32_t id : ids) SendOne(id, object, params[1]);
}

void DestroyAction::Execute(CSmartObject* object, const char* const*) { object->Destroy(1); }

// Asks whether the key is held for this object and discards the answer. Neither GetOrInsert nor
// Remove is called, and a key of 0 skips even the question.
void LookUp(SmartObjectRegistryKind kind, CSmartObject* object, const char* key) {
  const uint32_t hash = TextHash(object, key);
  if (hash != 0) static_cast<void>(SmartObjectRegistries_Get(kind).Contains(hash, object));
}

void EffectALookupAction::Execute(CSmartObject* object, const char* const* params) {
  // The key is the second parameter here and the first in the Key variants; the other parameters
  // are not read.
  LookUp(SmartObjectRegistryKind::kEffectsA, object, params[1]);
}
void EffectAKeyAction::Execute(CSmartObject* object, const char* const* params) {
  LookUp(SmartObjectRegistryKind::kEffectsA, object, params[0]);
}
void EffectBLookupAction::Execute(CSmartObject* object, const char* const* params) {
  LookUp(SmartObjectRegistryKind::kEffectsB, object, params[1]);
}
void EffectBKeyAction::Execute(CSmartObject* object, const char* const* params) {
  LookUp(SmartObjectRegistryKind::kEffectsB, object, params[0]);
}

void PlaySoundAction::Execute(CSmartObject* object, const char* const* params) {
  const auto alias = static_cast<uint32_t>(SmartObjectParam_Int(object, params[0]));
  // Alias 0 means no sound, and leaving here keeps the key free for a later call.
  if (alias == 0) return;
  const uint32_t key = TextHash(object, params[1]);
  SmartObjectRegistry& sounds = SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound);
  // Key and object together identify a playing sound. While the entry exists, the same action on
  // the same object does nothing, until StopSoundAction removes it. A sound without a key is never
  // entered, so it can be started repeatedly and StopSoundAction cannot reach it.
  if (key != 0 && sounds.Contains(key, object)) return;
  const uintptr_t handle = GetSmartObjectServices().PlaySound(alias, object);
  // A handle of 0 (the server's) still marks the key as playing.
  if (key != 0) sounds.GetOrInsert(key, object) = handle;
}

void StopSoundAction::Execute(CSmartObject* object, const char* const* params) {
  const uint32_t key = TextHash(object, params[0]);
  SmartObjectRegistry& sounds = SmartObjectRegistries_Get(SmartObjectRegistryKind::kSound);
  // Presence is tested with Contains because a stored handle may itself be 0, so the handle cannot
  // tell a missing entry from a playing one.
  if (key == 0 || !sounds.Contains(key, object)) return;
  // Remove hands back the handle and frees the key in one step, which lets PlaySoundAction start
  // the sound again.
  GetSmartObjectServices().StopSound(sounds.Remove(key, object));
}

// The empty actions still register their ids and parameter limits, so action text naming them
// finds an action that does nothing.
void WideNoEffectAction::Execute(CSmartObject*, const char* const*) {}
void NoEffectAction::Execute(CSmartObject*, const char* const*) {}
void NoEffectAction25::Execute(CSmartObject*, const char* const*) {}
// These act on the state's model instance, which this program never creates.
void ModelNoEffectAction26::Execute(CSmartObject*, const char* const*) {}
void ModelNoEffectAction27::Execute(CSmartObject*, const char* const*) {}
void ModelNoEffectAction28::Execute(CSmartObject*, const char* const*) {}

// Walks the whole scene below the root and attaches to every object whose name matches, ignoring
// case. The walk does not stop at the first match, so with duplicate names one request is made for
// each, in scene order.
void AttachToObjectAction::Execute(CSmartObject* object, const char* const* params) {
  const char* name = SmartObjectParam_Text(object, params[0]);
  const uint32_t point = TextHash(object, params[1]);
  CGameObject* root = &SceneRoot::Get();
  // Depth-first without recursion; the smart object's own subtree is skipped, since an attach
  // under it would make the scene a cycle.
  CGameObject* at = root->FirstChild();
  while (at != nullptr) {
    const bool mine = at == object;
    if (!mine) {
      const char* atName = at->GetName();
      // Objects without a name are passed over before the comparison, since strcasecmp may not be
      // given null.
      if (atName != nullptr && strcasecmp(atName, name) == 0) {
        // When the smart object has an animated prop, the prop is what gets attached, and it also
        // takes the attach point's matrix as its base. MoveToRootAction makes the same choice, so
        // both act on the same object.
        if (CAnimatedProp* prop = object->Prop()) {
          prop->QueueAttachToPoint(at, 0, point);
          const RQ::Matrix4 base = AttachMatrix(at, point);
          prop->SetBaseMatrix(base.m);
        } else {
          object->QueueAttachToPoint(at, 0, point);
        }
      }
    }
    // Children come before siblings. With A (child A1) and B under the root, the order is A, A1,
    // then a climb back to A because A1 has no sibling, then B. An object that is skipped does not
    // have its children entered.
    if (!mine && at->FirstChild() != nullptr) {
      at = at->FirstChild();
      continue;
    }
    while (at != nullptr && at != root && at->NextSibling() == nullptr) at = at->Parent();
    // The climb stops at the first ancestor that has a next sibling. Reaching the root or null
    // instead means everything has been visited, and leaving here keeps the walk away from the
    // root's own siblings.
    if (at == nullptr || at == root) break;
    at = at->NextSibling();
  }
}

// The one parameter that the limits require is not read.
void MoveToRootAction::Execute(CSmartObject* object, const char* const*) {
  if (CAnimatedProp* prop = object->Prop()) {
    prop->QueueMoveToRoot();
  } else {
    object->QueueMoveToRoot();
  }
}

void AttachPlayerAction::Execute(CSmartObject* object, const char* const* params) {
  CPlayer* player = FirstLocalPlayer();
  if (player == nullptr) return;
  // Without a parameter the attach point is 0.
  player->QueueAttachToPoint(object, 0, TextHash(object, params[0]));
  MountFlags(player);
}

void DetachPlayerAction::Execute(CSmartObject* object, const char* const*) {
  CPlayer* player = FirstLocalPlayer();
  // Only the object that is the player's parent may let go of the player; otherwise this action
  // would pull the player off something else.
  if (player == nullptr || player->Parent() != object) return;
  player->QueueMoveToRoot();
  player->ClearFlags(kRiddenFlag);
  player->ClearFlags(kAttachedFlag);
  player->SetFlags(kMovementFlags);
}

void SpawnAnimLightAction::Execute(CSmartObject* object, const char* const* params) {
  const uint32_t definition = TextHash(object, params[0]);
  const uint32_t key = TextHash(object, params[1]);
  SmartObjectRegistry& lights = SmartObjectRegistries_Get(SmartObjectRegistryKind::kLight);
  // Tested before spawning, so repeating the action with a held key does not create a second
  // light.
  if (key != 0 && lights.Contains(key, object)) return;
  SmartObjectServices& services = GetSmartObjectServices();
  const uintptr_t light = services.SpawnLight(definition);
  // A failed spawn leaves the key free, so a later call tries again. PlaySoundAction differs here:
  // it records a handle of 0 as playing.
  if (light == 0) return;
  // A light without a scene object cannot be attached, but it is still recorded below so that its
  // key can release it.
  if (CGameObject* lightObject = services.LightObject(light)) {
    lightObject->QueueAttachToPoint(object, 0, TextHash(object, params[2]));
  }
  // Only a light with a key is entered, and StopAnimLightAction finds lights by that entry alone.
  if (key != 0) lights.GetOrInsert(key, object) = light;
}

void StopAnimLightAction::Execute(CSmartObject* object, const char* const* params) {
  const uint32_t key = TextHash(object, params[0]);
  SmartObjectRegistry& lights = SmartObjectRegistries_Get(SmartObjectRegistryKind::kLight);
  if (key == 0 || !lights.Contains(key, object)) return;
  // Taking the entry out while releasing means the handle cannot be released twice through this
  // key.
  GetSmartObjectServices().ReleaseLight(lights.Remove(key, object));
}

// The property lists ids, and each id may have several subscribers, so one action can aim many
// generators at this object. An omitted second parameter gives point 0.
void AimProjGeneratorsAction::Execute(CSmartObject* object, const char* const* params) {
  const FlexPropList* list = SmartObjectParam_List(object, params[0]);
  if (list == nullptr) return;
  const uint32_t point = TextHash(object, params[1]);
  const int32_t count = list->count;
  // Copied before the loop, so the range stays valid whatever the service calls do to the
  // property's own storage.
  std::vector<uint32_t> ids(list->ids, list->ids + (count > 0 ? count : 0));
  SmartObjectServices& services = GetSmartObjectServices();
  for (uint32_t id : ids) {
    ForEachSubscriber(id, [&services, object, point](ScriptObject* instance) {
      if (instance != nullptr) services.AimProjGenerator(instance, object, point);
    });
  }
}

// The three entry actions each take a different part of the placed entry's transform: this one the
// position, TransformFromEntryAction the whole matrix and TurnLikeEntryAction the orientation. All
// of them do nothing for an object without a placed entry.
void PlaceAtEntryAction::Execute(CSmartObject* object, const char* const*) {
  const WorldEntry* entry = object->PlacedEntry();
  if (entry == nullptr) return;
  RQ::Matrix4 transform;
  entry->GetTransform(&transform);
  object->SetPosition(transform.Row(3));
}

void TransformFromEntryAction::Execute(CSmartObject* object, const char* const*) {
  const WorldEntry* entry = object->PlacedEntry();
  if (entry == nullptr) return;
  RQ::Matrix4 transform;
  entry->GetTransform(&transform);
  // The qualified name calls CGameObject's own version and bypasses any override in CSmartObject.
  object->CGameObject::SetWorldMatrix(transform);
}

void TurnLikeEntryAction::Execute(CSmartObject* object, const char* const*) {
  const WorldEntry* entry = object->PlacedEntry();
  if (entry == nullptr) return;
  RQ::Matrix4 transform;
  entry->GetTransform(&transform);
  const RQ::Matrix4& world = object->WorldMatrix();
  // The object's current world position replaces the entry's translation, so only the entry's axes
  // are taken over.
  transform.m[12] = world.m[12];
  transform.m[13] = world.m[13];
  transform.m[14] = world.m[14];
  object->SetLocalMatrix(transform);
}

void RestoreHitPointsAction::Execute(CSmartObject* object, const char* const*) {
  // Without a type record there is no figure to restore, and the hit points stay as they are.
  if (const SmartObjectTypeRecord* type = object->Type()) {
    object->SetHitPoints(static_cast<float>(type->hitPoints));
  }
}

void ExplodeAction::Execute(CSmartObject* object, const char* const* params) {
  const int32_t size = SmartObjectParam_Int(object, params[0]);
  // A missing or unknown attach point gives the identity, which puts the explosion at the object's
  // own position.
  const RQ::Matrix4 attach = AttachMatrix(object, TextHash(object, params[1]));
  RQ::Matrix4 at;
  // With row vectors the local matrix goes on the left. An attach point at (0, 1, 0) on an
  // unturned object at (5, 0, 2) gives (5, 1, 2).
  RQ::Matrix4::Product(attach, object->WorldMatrix(), at);
  const RQ::Vector3 point = at.Row(3);
  // A point that is not finite would reach the physics world's queries.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return;
  CExplosion explosion = CExplosion::CExplosionOfSize(size, point);
  // The instigator has to be set before Explode runs, since the explosion is a local that ends
  // with this function.
  explosion.instigator = object;
  explosion.Explode();
}

void StartGagAction::Execute(CSmartObject* object, const char* const* params) {
  const char* name = SmartObjectParam_Text(object, params[0]);
  // An empty name is stopped here so that its hash is never looked up as a gag.
  if (name[0] == '\0') return;
  // Script() is used without a test, here and in the other two gag actions, so the object must
  // have one.
  object->Script()->RunGagByHash(Crc32String(name), 0);
}

void StartGagByPathAction::Execute(CSmartObject* object, const char* const* params) {
  const char* path = SmartObjectParam_Text(object, params[0]);
  if (path[0] == '\0') return;
  // The path goes through FileBaseNameHash where StartGagAction hashes the text as given;
  // otherwise the two are the same.
  object->Script()->RunGagByHash(FileBaseNameHash(path), 0);
}

void StopGagAction::Execute(CSmartObject* object, const char* const*) { object->Script()->StopGag(); }

void ActionTimerAction::Execute(CSmartObject* object, const char* const* params) {
  const float seconds = SmartObjectParam_Float(object, params[0]);
  const uint32_t event = TextHash(object, params[1]);
  // StartTimer stops a running one first: a restart delivers only the last event.
  object->ActionTimer().StartTimer(seconds * kTicksPerSecond, event, object->Receiver());
}

void EnterRigSeatAction::Execute(CSmartObject* object, const char* const* params) {
  // Without a parameter the search is for a seat whose id is 0, not for just any seat.
  const uint32_t seatId = TextHash(object, params[0]);
  CRuntimeRigCollection* rigs = object->Rig();
  if (rigs == nullptr) return;
  CRuntimeRig* seat = rigs->GetFirstRig();
  while (seat != nullptr && seat->id != seatId) seat = rigs->GetNextRig(seat);
  // Without a matching seat there is nothing to sit on.
  if (seat == nullptr) return;
  // The player is looked up only after a seat is found, and nothing has been changed up to this
  // point, so each early return leaves the player untouched.
  CPlayer* player = FirstLocalPlayer();
  if (player == nullptr) return;
  // The seat's rotation and position are applied relative to this parent: the collection's anchor
  // if it has one, else the smart object.
  CGameObject* parent = rigs->GetAnchor();
  if (parent == nullptr) parent = object;
  player->QueueSetParentWithMatrix(parent, 0, MatrixFromSeat(seat->rotation, seat->position));
  // The seat matrix sets the facing, so the yaw the player had before is dropped.
  player->m_yaw = 0.0f;
  // A player without a rig user is still seated: the parent, m_onRig and the mount flags are set
  // either way.
  if (CRigUser* user = player->m_rigUser) {
    user->SetRigForced(seat, true);
    user->EnterRig(seat, 0);
  }
  player->m_onRig = 1;
  MountFlags(player);
}

// In catalogue order.
SendMessageAction gSendMessage;
// Nothing calls these by name. Constructing one passes its id to the SmartObjectAction base, and
// the action is then found by that id. Removing an instance therefore compiles but makes its id
// unknown.
DestroyAction gDestroy;
EffectALookupAction gEffectALookup;
EffectAKeyAction gEffectAKey;
PlaySoundAction gPlaySound;
StopSoundAction gStopSound;
WideNoEffectAction gWideNoEffect;
NoEffectAction gNoEffect;
AttachToObjectAction gAttachToObject;
MoveToRootAction gMoveToRoot;
AttachPlayerAction gAttachPlayer;
DetachPlayerAction gDetachPlayer;
SpawnAnimLightAction gSpawnAnimLight;
StopAnimLightAction gStopAnimLight;
EffectBLookupAction gEffectBLookup;
EffectBKeyAction gEffectBKey;
AimProjGeneratorsAction gAimProjGenerators;
PlaceAtEntryAction gPlaceAtEntry;
TransformFromEntryAction gTransformFromEntry;
TurnLikeEntryAction gTurnLikeEntry;
RestoreHitPointsAction gRestoreHitPoints;
ExplodeAction gExplode;
StartGagAction gStartGag;
StartGagByPathAction gStartGagByPath;
StopGagAction gStopGag;
NoEffectAction25 gNoEffect25;
ModelNoEffectAction26 gModelNoEffect26;
ModelNoEffectAction27 gModelNoEffect27;
ModelNoEffectAction28 gModelNoEffect28;
ActionTimerAction gActionTimer;
EnterRigSeatAction gEnterRigSeat;

}  // namespace

// Equals kSmartObjectActionCount, 31, when every id finds its action. It has to run after static
// initialisation, because the instances above do not exist earlier.
int32_t SmartObjectActions_Catalogued() {
  int32_t found = 0;
  for (uint32_t id : kSmartObjectActionIds) {
    if (SmartObjectActions_Find(id) != nullptr) ++found;
  }
  return found;
}
