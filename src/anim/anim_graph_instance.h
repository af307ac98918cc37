#pragma once

// The per-character animation player: layers keyed by joint-mask priority, each playing a
// task tree and fading in and out, blended into the shared pose buffer once a frame; then the
// rig solvers, the skeleton's matrices and the frame's root motion.

#include <cstdint>
#include <map>

#include "anim/anim_context.h"
#include "anim/bank_state.h"
#include "anim/counted_ref.h"
#include "anim/playback_task.h"
#include "anim/rig_solver.h"
#include "anim/skeleton.h"
#include "object/base/object_root.h"
#include "object/base/weak_ref.h"

// Waits for the default layer's animation; told on every update while it has stopped.
class CAnimationWatcher : public CObservable {
 public:
  virtual void OnAnimationFinished() {}
};

// Told on every update while a layer's task has stopped (after a loop restart).
class AnimLayerFinishHandler {
 public:
  virtual ~AnimLayerFinishHandler() = default;
  virtual void OnLayerFinished(Kesta::Character::JointMask* mask) = 0;
};

// Told when the task of the layer being advanced calls NotifyContext.
class AnimLayerSignalHandler {
 public:
  virtual ~AnimLayerSignalHandler() = default;
  virtual void OnLayerSignal() = 0;
};

// One layer.
struct CAnimNodeRef {
  CAnimNodeRef() = default;
  CAnimNodeRef(const CAnimNodeRef&) = default;
  CAnimNodeRef(CAnimNodeRef&&) = default;
  CAnimNodeRef& operator=(const CAnimNodeRef&) = default;
  CAnimNodeRef& operator=(CAnimNodeRef&&) = default;
  // The watched object's list is left first, then the layer's hold on its task: the task's count
  // drops by one and the task is deleted when that was the last hold.
  ~CAnimNodeRef() {
    m_watched = nullptr;
    m_task.Reset();
  }

  PlaybackTask::TaskRef m_task;
  AnimLayerSignalHandler* m_signalHandler = nullptr;
  uint8_t m_active = 0;
  float m_weight = 0.0f;
  AnimLayerFinishHandler* m_finishHandler = nullptr;
  uint8_t m_loop = 0;
  uint32_t m_setHash = 0;
  uint32_t m_animHash = 0;
  CWeakRef<CAnimationWatcher> m_watched;
  // The first mask of the layer's priority (null for the default layer made without one).
  Kesta::Character::JointMask* m_mask = nullptr;
};

class AnimGraphInstance;

// What the solvers learn of their instance each frame; the two floats are the mounted-gun
// blend of the soldier.
struct AnimPoseContext {
  AnimGraphInstance* owner = nullptr;
  float blend[2] = {0.0f, 0.0f};
  // A turn about z by the owner's heading, with the owner's position; the identity without one.
  void GetWorldMatrix(float* out16) const;
};

class AnimGraphInstance : public AnimContext {
 public:
  explicit AnimGraphInstance(AnimGraphOwner* owner);
  ~AnimGraphInstance() override;
  AnimGraphInstance(const AnimGraphInstance&) = delete;
  AnimGraphInstance& operator=(const AnimGraphInstance&) = delete;

  // Stand-alone instances come from the animation pool; an exhausted pool gives null.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  void AddRef() { ++m_refCount; }
  void Release() {
    if (--m_refCount == 0) delete this;
  }
  uint32_t RefCount() const { return m_refCount; }

  // "bank:entry" (or "a::b", or "a:b:c" = bank "a:b"); false, with every layer as it was,
  // for an unknown bank or entry or a name of 256 characters or more.
  bool PlayAnimation(const char* name, AnimLayerFinishHandler* finishHandler, Kesta::Character::JointMask* mask,
                     AnimLayerSignalHandler* signalHandler, uint8_t loop, float blendTime);
  void PlayByHash(uint32_t setHash, uint32_t entryHash, AnimLayerFinishHandler* finishHandler,
                  Kesta::Character::JointMask* mask, float blendTime);
  void RequestFromController(uint32_t setHash, uint32_t entryHash, CAnimationWatcher* watched, float blendTime);
  void PlayState(Kesta::Character::JointMask* mask, uint8_t loop);
  void FindStateEntry(Kesta::Character::JointMask* mask);
  void DeactivateStateEntry(Kesta::Character::JointMask* mask);
  // Without a default layer, one is made first as PlayState(null) would.
  void SetDefaultLayerTask(PlaybackTask::TaskRef task);

  // Either out pointer may be null. A negative or NaN step counts as 0.
  void Update(float dt, float* motionOut3, float* headingOut);
  void UpdateMuted(float dt);
  // Poses the skeleton again at the layers' present times, through its detail mask, without
  // advancing them or firing their events; with no layer in weight, from the bind pose.
  void Reevaluate();
  // On: the owner turns itself by the root's yaw (the heading Update answers), so the pose
  // keeps the root without it and the turn is not shown twice.
  void SetRootYawToOwner(bool on) { m_rootYawToOwner = on; }
  void NotifyCurrentLayer() override;

  void AddSpineAimSolver();
  void AddHeadLookSolver();
  void AddMagazineSolver();
  Kesta::Character::CRigSolverSet* SetMagazineSolverAxis(uint32_t axis);
  void SetMagazineSolverAngle(float angle);

  // The layer of a mask's priority (null mask: 0), or null.
  CAnimNodeRef* FindLayer(const Kesta::Character::JointMask* mask);
  uint32_t LayerCount() const { return static_cast<uint32_t>(m_layers.size()); }
  PlaybackTask::TaskRef BuildPlayNode(PlaybackTask::TaskRef previous, uint32_t setHash, uint32_t entryHash,
                                      float blendTime);

  Kesta::Character::CRigSolverSet* m_solvers = nullptr;
  float m_speed = 1.0f;
  // The core pose the character's scripts read (NPCGetCorePose); nothing in the graph sets it.
  int32_t m_corePose = 0;
  AnimPoseContext m_poseContext;
  Kesta::Character::StateRef m_bank;

 private:
  bool m_rootYawToOwner = false;
  static uint32_t LayerKey(const Kesta::Character::JointMask* mask) { return mask != nullptr ? mask->Priority() : 0; }
  CAnimNodeRef& LayerFor(Kesta::Character::JointMask* mask);
  void PlayCore(uint32_t setHash, uint32_t entryHash, AnimLayerFinishHandler* finishHandler,
                CAnimationWatcher* watched, Kesta::Character::JointMask* mask, AnimLayerSignalHandler* signalHandler,
                uint8_t loop, float blendTime);
  // The registered pair as a task; the reference pose for a pair no bank registered.
  PlaybackTask::TaskRef FindOrReference(uint32_t setHash, uint32_t entryHash);
  bool UpdateLayers(float step);
  void AdvanceLayer(CAnimNodeRef& layer, float step, Kesta::Character::JointPose* pose);
  void CheckDefaultLayer();
  void FinishFrame(float step, bool weighted, float* motionOut3, float* headingOut);
  // The joints a layer's mask covers ([first, end) and the set, or every joint when null).
  void CopyMaskJoints(const Kesta::Character::JointMask* mask, const Kesta::Character::JointPose* from,
                      Kesta::Character::JointPose* to) const;
  void BlendBack(const Kesta::Character::JointMask* mask, Kesta::Character::JointPose* pose, float weight) const;

  uint32_t m_refCount = 0;
  std::map<uint32_t, CAnimNodeRef> m_layers;
  PlaybackTask::TaskRef m_advancing;
  Kesta::Character::JointPose m_backup[Kesta::Character::kPoseJoints];
};

using AnimGraphInstanceRef = CountedRef<AnimGraphInstance>;

// A stand-alone instance with one holder; empty when the pool is exhausted.
void CreateAnimGraphInstance(AnimGraphInstanceRef* out, AnimGraphOwner* owner);
