#pragma once

// The mesh-actor emitter: a placed level object that, while active, makes mesh actors at
// random moments (between its minimum and maximum interval) at random points of a sphere, a
// cylinder or a box around its placement, keeping at most its maximum of them alive. It
// watches each actor it made; an actor's deletion frees its place. Its two events switch it
// on and off. The module also accepts the level's "WeatherNode" nodes and ignores them. Main
// thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "object/base/object_root.h"
#include "object/entity/event_receiver.h"
#include "object/scene/game_object.h"

class CMeshActorEmitter;
class ScriptObject;
struct WorldEntry;

constexpr uint32_t kMeshActorEmitterTypeHash = 0xBC2DE55Eu;
constexpr uint32_t kMeshActorEmitterOnEvent = 0x4F1066FBu;
constexpr uint32_t kMeshActorEmitterOnCode = 2;
constexpr uint32_t kMeshActorEmitterOffEvent = 0xB16BD083u;
constexpr uint32_t kMeshActorEmitterOffCode = 3;
constexpr int32_t kMeshActorEmittersPerBlock = 2;
constexpr int32_t kMeshActorWatchesPerBlock = 8;

// The world entry's properties.
namespace EmitterProp {
constexpr uint32_t kActive = 0x3543808Eu;       // bool
constexpr uint32_t kMinInterval = 0x5C038E93u;  // float, seconds
constexpr uint32_t kMaxInterval = 0x0DFA35CEu;  // float, seconds
constexpr uint32_t kMaxLive = 0xA2278F58u;      // int
constexpr uint32_t kActorType = 0xF0728DF0u;    // string: a file name
constexpr uint32_t kShape = 0x055E59C6u;        // unsigned: 0 sphere, 1 cylinder, 2 box
constexpr uint32_t kRadius = 0x3CD06B6Cu;
constexpr uint32_t kLowest = 0xC5AF0932u;
constexpr uint32_t kHeightRange = 0x5A5FC396u;
constexpr uint32_t kHalfX = 0xD184E98Fu;
constexpr uint32_t kHalfY = 0xA683D919u;
constexpr uint32_t kHalfZ = 0x3F8A88A3u;
}  // namespace EmitterProp

constexpr uint32_t kEmitterShapeSphere = 0;
constexpr uint32_t kEmitterShapeCylinder = 1;
constexpr uint32_t kEmitterShapeBox = 2;
constexpr float kEmitterTicksPerSecond = 59.94f;

// Random points of the shapes (each coordinate a fresh RandomUnitFloat draw, in the order
// the shape fixes), by the absolute values of the sizes.
RQ::Vector3 Emitter_SpherePoint(float radius);
RQ::Vector3 Emitter_CylinderPoint(float radius, float lowest, float heightRange);
RQ::Vector3 Emitter_BoxPoint(float halfX, float halfY, float halfZ);

// What the emitter is told about the actors it watches.
class CMeshActorWatchCallback {
 public:
  class Watch;
  virtual ~CMeshActorWatchCallback() = default;
  virtual void OnActorGone(Watch* watch) = 0;

  // One actor watched: the actor's deletion tells the owner.
  class Watch final : public CObserverLink {
   public:
    explicit Watch(CMeshActorWatchCallback& owner) : owner_(owner) {}
    void OnNotify(CObservable* subject, int32_t code) override;
    Watch* previous = nullptr;
    Watch* next = nullptr;

   private:
    CMeshActorWatchCallback& owner_;
  };
};

// The receiver's name query and the object's name query answer different things, so each
// base answers through its own hook.
class CMeshActorEmitterReceiver : public CEventReceiver {
 public:
  const char* GetName() const final { return ReceiverName(); }

 protected:
  virtual const char* ReceiverName() const = 0;
};

class CMeshActorEmitterObject : public CGameObject {
 public:
  const char* GetName() const final { return ObjectName(); }

 protected:
  virtual const char* ObjectName() const = 0;
};

class CMeshActorEmitter final : public CMeshActorWatchCallback,
                                public CMeshActorEmitterReceiver,
                                public CMeshActorEmitterObject {
 public:
  // The six settings read; subscribed to its events; under the scene root.
  explicit CMeshActorEmitter(ScriptObject* record);
  // Out of the scene, unsubscribed, every watch dropped. The actors it made stay.
  ~CMeshActorEmitter() override;

  // CEventReceiver: on with 0x4F1066FB or 2 while inactive, off with 0xB16BD083 or 3 while
  // active.
  void HandleEvent(const CMessage& message) override;
  ScriptObject* GetInstance() const override { return m_record; }

  // CGameObject: dt in ticks; every interval passed emits while fewer than the maximum live.
  void Update(float dt) override;
  CEventReceiver* GetEventReceiver() override { return this; }
  using CGameObject::GetEventReceiver;

  // A watched actor was deleted: its place frees.
  void OnActorGone(Watch* watch) override;
  // One actor at a random point of the shape; nothing when the actor or its watch cannot be
  // had.
  void Emit();

  bool Active() const { return m_active != 0; }
  float Clock() const { return m_clock; }
  float LastEmission() const { return m_lastEmission; }
  float Interval() const { return m_interval; }
  float MinInterval() const { return m_minInterval; }
  float MaxInterval() const { return m_maxInterval; }
  int32_t MaxLive() const { return m_maxLive; }
  uint32_t ActorType() const { return m_actorType; }
  uint32_t ShapeKind() const { return m_shape; }
  int32_t WatchCount() const { return m_watchCount; }
  // The watch list, oldest first (each watch's subject is its actor).
  const Watch* FirstWatch() const { return m_firstWatch; }
  const WorldEntry* Entry() const;

  // The class's allocator (two emitters a block): the factory's.
  static void* Allocate();
  static void Free(void* block);
  static uint32_t AllocatedCount();
  static uint32_t WatchesAllocated();

 protected:
  const char* ReceiverName() const override { return m_active != 0 ? "ACTIVE" : "INACTIVE"; }
  const char* ObjectName() const override;

 private:
  // The emission point in the placement's frame.
  RQ::Vector3 DrawPoint() const;
  void DropWatch(Watch* watch);

  Watch* m_firstWatch = nullptr;
  Watch* m_lastWatch = nullptr;
  int32_t m_watchCount = 0;
  uint8_t m_active = 0;
  ScriptObject* m_record;
  float m_clock = 0.0f;
  float m_lastEmission = 0.0f;
  float m_interval = 0.0f;
  float m_minInterval = 0.0f;
  float m_maxInterval = 0.0f;
  int32_t m_maxLive = 0;
  uint32_t m_actorType = 0;
  uint32_t m_shape = 0;
};

// The class factory of 0xBC2DE55E (kind 1): create appends the emitter's receiver (null when
// no emitter could be had); release destroys the emitter the record holds. Always true.
bool MeshActorEmitter_Factory(ScriptObject* object, uint32_t classHash, int32_t operation,
                              uintptr_t argument);
// Whether the emitter's factory and the "WeatherNode" type are registered; asking keeps them
// linked.
bool MeshActorEmitter_Registered();
