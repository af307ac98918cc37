/*
 * Emits pooled mesh actors at random points of a shape around the emitter's placement, at random
 * intervals and up to a limit of live ones. The factory creates an emitter in pool memory from a
 * script record, events switch it on and off, and Update decides when to emit. Each actor gets a
 * watch in a linked list, and the length of that list is the live count. When an actor reports its
 * deletion, its watch is dropped and a place is free again.
 */
#include "render/mesh_actor_emitter.h"

#include <cmath>
#include <new>

#include "engine/math/matrix4.h"
#include "object/base/anim_random.h"
#include "object/data/object_registries.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/props/mesh_actor.h"
#include "system/pool_allocators.h"

namespace {

template <typename T>
constexpr uint32_t EmitterItemSize() {
  // Rounds the size up to a multiple of the alignment, so that items laid end to end in a block
  // all start aligned: 20 bytes aligned to 8 would take 24.
  return static_cast<uint32_t>((sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T));
}

growing_allocator_base gEmitterAllocator(kMeshActorEmittersPerBlock,
                                         EmitterItemSize<CMeshActorEmitter>());
growing_allocator_base gEmitterWatchAllocator(kMeshActorWatchesPerBlock,
                                              EmitterItemSize<CMeshActorWatchCallback::Watch>());

FlexPropHandle EmitterProperties(const ScriptObject* record) {
  return record != nullptr && record->m_pInstance != nullptr ? record->m_pInstance->instance
                                                             : nullptr;
}

// A square root of a value that rounding left below 0 is 0.
float EmitterRoot(float value) { return value > 0.0f ? std::sqrt(value) : 0.0f; }

// 2 r e - e: a fresh draw over [-e, e).
float EmitterSpread(float extent) { return 2.0f * RandomUnitFloat() * extent - extent; }

// An interval that does not pass one tick is one tick, so that no update loops for ever.
float EmitterDrawInterval(float minimum, float maximum) {
  const float interval = minimum + RandomUnitFloat() * (maximum - minimum);
  return interval > 1.0f ? interval : 1.0f;
}

void EmitterNoNode(WorldEntry*) {}

ObjectFactory gEmitterFactory;
NodeType gWeatherNodeType;
// The initialiser runs the registration when the program's static objects are set up. It must stay
// below the factory and node type objects, since statics in one source file are initialised in
// order and both are passed by address.
const bool gEmitterRegistered = [] {
  ObjectFactory_Register(&gEmitterFactory, kMeshActorEmitterTypeHash, MeshActorEmitter_Factory,
                         kScriptKindComponent);
  NodeType_Register(&gWeatherNodeType, "WeatherNode", EmitterNoNode);
  return true;
}();

}  // namespace

// Each coordinate is limited by what the earlier ones leave: with radius 5 and x = 3, z is drawn
// within 4, and with z = 0 so is y. Every point is inside the sphere, but they are not spread
// evenly over its volume. The draws go into locals one by one, because C++ does not fix the order
// in which constructor arguments are evaluated.
RQ::Vector3 Emitter_SpherePoint(float radius) {
  const float r = std::fabs(radius);
  const float x = EmitterSpread(r);
  const float a = EmitterRoot(r * r - x * x);
  const float z = EmitterSpread(a);
  const float b = EmitterRoot(r * r - x * x - z * z);
  const float y = EmitterSpread(b);
  return RQ::Vector3(x, y, z);
}

RQ::Vector3 Emitter_CylinderPoint(float radius, float lowest, float heightRange) {
  const float r = std::fabs(radius);
  // The height runs upwards from |lowest|: 2 with a range of 3 gives 2 up to 5. Height is drawn
  // before x and z, and changing that order would give other points for the same random sequence.
  const float y = std::fabs(lowest) + RandomUnitFloat() * std::fabs(heightRange);
  const float x = EmitterSpread(r);
  const float a = EmitterRoot(r * r - x * x);
  const float z = EmitterSpread(a);
  return RQ::Vector3(x, y, z);
}

RQ::Vector3 Emitter_BoxPoint(float halfX, float halfY, float halfZ) {
  // Drawn in the order y, x, z, though returned as x, y, z; the extents are half sizes, so a half
  // size of 2 covers -2 to 2.
  const float y = EmitterSpread(std::fabs(halfY));
  const float x = EmitterSpread(std::fabs(halfX));
  const float z = EmitterSpread(std::fabs(halfZ));
  return RQ::Vector3(x, y, z);
}

void CMeshActorWatchCallback::Watch::OnNotify(CObservable*, int32_t code) {
  // The call destroys this watch and returns its memory, so nothing may use a member after it.
  if ((code & kNotifyDeleted) != 0) owner_.OnActorGone(this);
}

CMeshActorEmitter::CMeshActorEmitter(ScriptObject* record) : m_record(record) {
  const FlexPropHandle p = EmitterProperties(record);
  m_active = FlexProp_GetBool(p, EmitterProp::kActive) ? 1 : 0;
  // The intervals are turned from seconds into ticks once, here, so the dt given to Update has to
  // be in ticks too.
  m_minInterval = FlexProp_GetFloat(p, EmitterProp::kMinInterval) * kEmitterTicksPerSecond;
  m_maxInterval = FlexProp_GetFloat(p, EmitterProp::kMaxInterval) * kEmitterTicksPerSecond;
  m_maxLive = FlexProp_GetInt(p, EmitterProp::kMaxLive);
  m_actorType = FileBaseNameHash(FlexProp_GetString(p, EmitterProp::kActorType));
  m_shape = FlexProp_GetUInt(p, EmitterProp::kShape);
  SubscribeEvent(this);
  QueueAttach(this, nullptr);
}

CMeshActorEmitter::~CMeshActorEmitter() {
  // Queued updates and events are taken off before the watch list is torn down. DropWatch moves
  // m_firstWatch on each time, which is what ends the loop.
  QueueDetach(this);
  UnsubscribeAll(this);
  while (m_firstWatch != nullptr) DropWatch(m_firstWatch);
}

const WorldEntry* CMeshActorEmitter::Entry() const {
  return m_record != nullptr ? m_record->m_pInstance : nullptr;
}

const char* CMeshActorEmitter::ObjectName() const {
  const WorldEntry* entry = Entry();
  return entry != nullptr ? entry->GetName() : nullptr;
}

void CMeshActorEmitter::HandleEvent(const CMessage& message) {
  const uint32_t id = message.GetTypeId();
  // Only a change of state is looked for: an emitter that is off ignores off messages and one that
  // is on ignores on messages. Either of two ids works for each switch.
  if (m_active == 0) {
    if (id == kMeshActorEmitterOnEvent || id == kMeshActorEmitterOnCode) m_active = 1;
  } else if (id == kMeshActorEmitterOffEvent || id == kMeshActorEmitterOffCode) {
    m_active = 0;
  }
}

void CMeshActorEmitter::Update(float dt) {
  // The clock stands still while the emitter is off, so switching it on again does not release a
  // burst for the time missed.
  if (m_active == 0) return;
  const float t = m_clock + dt;
  float threshold = m_lastEmission + m_interval;
  // A long step catches up on every emission that fell due: from a last emission at 0 with
  // intervals of 10, reaching 25 emits at 10 and 20 and leaves the next at 30. Emissions skipped
  // because of the live limit are lost, not saved up, as the threshold moves on either way.
  while (t >= threshold) {
    m_lastEmission = threshold;
    m_interval = EmitterDrawInterval(m_minInterval, m_maxInterval);
    threshold += m_interval;
    // Signed: a negative maximum lets nothing live.
    if (m_watchCount < m_maxLive) Emit();
  }
  m_clock = t;
}

// The point is local to the emitter; Emit moves it into the world. The properties are read anew
// for each draw.
RQ::Vector3 CMeshActorEmitter::DrawPoint() const {
  const FlexPropHandle p = EmitterProperties(m_record);
  switch (m_shape) {
    case kEmitterShapeSphere:
      return Emitter_SpherePoint(FlexProp_GetFloat(p, EmitterProp::kRadius));
    case kEmitterShapeCylinder:
      return Emitter_CylinderPoint(FlexProp_GetFloat(p, EmitterProp::kRadius),
                                   FlexProp_GetFloat(p, EmitterProp::kLowest),
                                   FlexProp_GetFloat(p, EmitterProp::kHeightRange));
    case kEmitterShapeBox:
      return Emitter_BoxPoint(FlexProp_GetFloat(p, EmitterProp::kHalfX),
                              FlexProp_GetFloat(p, EmitterProp::kHalfY),
                              FlexProp_GetFloat(p, EmitterProp::kHalfZ));
    default:
      // No shape: the placement itself, with no draw.
      return RQ::Vector3(0.0f, 0.0f, 0.0f);
  }
}

void CMeshActorEmitter::Emit() {
  CMeshActor* actor = MeshActorType_Create(m_actorType, 1, 0);
  if (actor == nullptr) return;
  void* block = gEmitterWatchAllocator.allocate();
  if (block == nullptr) {
    // An actor nobody watches would hold its pool place for the level.
    ReleasePooledObject(actor);
    return;
  }
  auto* watch = new (block) Watch(*this);
  // The watch joins the end of the list and is counted before the actor is activated, so the list
  // is already in order if the actor's deletion is reported during activation.
  watch->previous = m_lastWatch;
  if (m_lastWatch != nullptr) {
    m_lastWatch->next = watch;
  } else {
    m_firstWatch = watch;
  }
  m_lastWatch = watch;
  ++m_watchCount;

  const RQ::Vector3 local = DrawPoint();
  RQ::Matrix4 placement;
  placement.Identity();
  if (const WorldEntry* entry = Entry()) entry->GetTransform(&placement);
  RQ::Vector3 world;
  // The local point goes through the full placement, so the shape turns with the emitter. Then
  // only the translation is replaced, and the actor keeps the emitter's rotation: a plain shift of
  // (10,0,0) and a point of (1,2,3) give (11,2,3).
  RQ::Matrix4::TransformPoint(local, placement, world);
  placement.m[12] = world.x;
  placement.m[13] = world.y;
  placement.m[14] = world.z;
  actor->SetWorldMatrix(placement);
  if (watch->Subject() != nullptr) watch->Subject()->RemoveObserver(watch);
  actor->AddObserver(watch);
  // Comes last, once the matrix is set and the watch is listening. The watch is not used after
  // this.
  actor->Activate();
}

// Unlinks the watch, mending the list's ends when it was first or last, and must be given a watch
// from this emitter's list.
void CMeshActorEmitter::DropWatch(Watch* watch) {
  if (watch->previous != nullptr) {
    watch->previous->next = watch->next;
  } else {
    m_firstWatch = watch->next;
  }
  if (watch->next != nullptr) {
    watch->next->previous = watch->previous;
  } else {
    m_lastWatch = watch->previous;
  }
  --m_watchCount;
  // The watch was built with placement new in pool memory, so it is destroyed by hand before the
  // block goes back; delete would hand the memory to the wrong allocator.
  watch->~Watch();
  gEmitterWatchAllocator.deallocate(watch);
}

void CMeshActorEmitter::OnActorGone(Watch* watch) { DropWatch(watch); }

void* CMeshActorEmitter::Allocate() { return gEmitterAllocator.allocate(); }
void CMeshActorEmitter::Free(void* block) { gEmitterAllocator.deallocate(block); }
uint32_t CMeshActorEmitter::AllocatedCount() { return gEmitterAllocator.used(); }
uint32_t CMeshActorEmitter::WatchesAllocated() { return gEmitterWatchAllocator.used(); }

// Serves both creation and release, told apart by the operation. It returns true in every case,
// even when no holder exists or the pool has no block, so the result does not show whether an
// emitter was made.
bool MeshActorEmitter_Factory(ScriptObject* object, uint32_t, int32_t operation, uintptr_t) {
  CComponentHolder* holder = object != nullptr ? object->m_pHolder : nullptr;
  if (holder == nullptr) return true;
  if (operation == kFactoryCreate) {
    void* block = CMeshActorEmitter::Allocate();
    CMeshActorEmitter* emitter = block != nullptr ? new (block) CMeshActorEmitter(object) : nullptr;
    holder->Append(emitter);
  } else if (operation == kFactoryRelease) {
    // The holder's own emitter, found by its class; none (a failed create) is skipped.
    for (int32_t i = 0; i < holder->Count(); ++i) {
      auto* emitter = dynamic_cast<CMeshActorEmitter*>(holder->Get(i));
      if (emitter == nullptr) continue;
      // The emitter's memory came from its own pool, so this too is an explicit destructor call
      // followed by Free. The loop stops at the first emitter found.
      emitter->~CMeshActorEmitter();
      CMeshActorEmitter::Free(emitter);
      break;
    }
  }
  return true;
}

bool MeshActorEmitter_Registered() { return gEmitterRegistered; }
