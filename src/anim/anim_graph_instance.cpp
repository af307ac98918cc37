/*
 * Plays a character's animations in layers and turns them into one skeleton pose per update. Play
 * requests go through PlayCore, which picks the layer by mask priority and has BuildPlayNode join
 * the old task to the new by a transition clip, a cross-fade or a plain cut. Update then advances
 * the layers from low to high priority into the shared scratch pose, tells the default layer's
 * watcher, runs the rig solvers and poses the skeleton. The instance is pushed as the animation
 * context around this work, because tasks read their skeleton and mask from the context on top.
 */
#include "anim/anim_graph_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "anim/anim_math.h"
#include "anim/anim_registry.h"
#include "anim/anim_system.h"
#include "anim/channels.h"
#include "anim/playback_tasks.h"
#include "anim/pose_tasks.h"
#include "engine/name_hash.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace kc = Kesta::Character;
using PlaybackTask::TaskRef;

namespace {

constexpr size_t kGraphNameBuffer = 256;
// Weight change per second, so a full fade lasts 1/8 s. A step of 0.025 s moves a weight by 0.2,
// about five updates from 0 to 1.
constexpr float kGraphFadeRate = 8.0f;

// Null and empty text both give 0, the value a layer's hashes have before anything is played.
uint32_t GraphNameHash(const char* text) { return text == nullptr || *text == '\0' ? 0u : Crc32String(text); }

bool GraphInSet(const kc::JointSet* set, int32_t joint) { return set == nullptr || set->Contains(joint); }

}  // namespace

void AnimPoseContext::GetWorldMatrix(float* out16) const {
  for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  if (owner == nullptr || owner->m_owner == nullptr) return;
  const float heading = owner->m_owner->GetHeading();
  float position[3] = {0.0f, 0.0f, 0.0f};
  owner->m_owner->GetPosition(position);
  const float c = std::cos(heading), s = std::sin(heading);
  // The first two rows hold the turned x and y axes: at a heading of pi/2 they are (0, 1, 0) and
  // (-1, 0, 0). The position goes in elements 12 to 14.
  out16[0] = c;
  out16[1] = s;
  out16[4] = -s;
  out16[5] = c;
  out16[12] = position[0];
  out16[13] = position[1];
  out16[14] = position[2];
}

AnimGraphInstance::AnimGraphInstance(AnimGraphOwner* owner) {
  m_owner = owner;
  m_paramsLive = true;
  {
    AnimContextScope scope(this);
    m_poseContext.owner = static_cast<AnimGraphInstance*>(scope.Pushed() ? AnimContext_Top() : this);
  }
  m_solvers = new kc::CRigSolverSet;
}

AnimGraphInstance::~AnimGraphInstance() {
  delete m_solvers;
  m_solvers = nullptr;
  m_bank = kc::StateRef();
  m_poseContext = AnimPoseContext{};
  m_advancing.Reset();
  // Tasks released inside the instance's context, as they were made in it.
  AnimContextScope scope(this);
  m_layers.clear();
}

// Because this is noexcept, a null from the pool makes the new expression yield null without
// running the constructor.
void* AnimGraphInstance::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAnim, "AnimGraphInstance", static_cast<int32_t>(size), 256, 16);
}

void AnimGraphInstance::operator delete(void* block) noexcept { PoolFree(kPoolAnim, block); }

void CreateAnimGraphInstance(AnimGraphInstanceRef* out, AnimGraphOwner* owner) {
  if (out == nullptr) return;
  auto* instance = new AnimGraphInstance(owner);
  *out = AnimGraphInstanceRef(instance);
}

CAnimNodeRef* AnimGraphInstance::FindLayer(const kc::JointMask* mask) {
  const auto found = m_layers.find(LayerKey(mask));
  return found == m_layers.end() ? nullptr : &found->second;
}

// Masks of equal priority share one layer, and a null mask shares the layer of priority 0. The
// first mask given stays in m_mask, so a later one of the same priority does not change the joints
// covered.
CAnimNodeRef& AnimGraphInstance::LayerFor(kc::JointMask* mask) {
  const auto inserted = m_layers.try_emplace(LayerKey(mask));
  CAnimNodeRef& layer = inserted.first->second;
  if (inserted.second) {
    layer.m_mask = mask;
    layer.m_active = 1;
    // A keep-weight layer fades in from nothing.
    layer.m_weight = (mask == nullptr || !mask->KeepWeight()) ? 1.0f : 0.0f;
  }
  return layer;
}

bool AnimGraphInstance::PlayAnimation(const char* name, AnimLayerFinishHandler* finishHandler, kc::JointMask* mask,
                                      AnimLayerSignalHandler* signalHandler, uint8_t loop, float blendTime) {
  AnimContextScope scope(this);
  // The speed goes back to normal even when the name is then refused and the layers stay as they
  // were.
  m_speed = 1.0f;
  if (name == nullptr) return false;
  const size_t length = strnlen(name, kGraphNameBuffer);
  // A cut name could name another bank.
  if (length >= kGraphNameBuffer) return false;
  char buffer[kGraphNameBuffer];
  std::memcpy(buffer, name, length + 1);

  char* separator = nullptr;
  // Finds the last separator, taking "::" as one. In "a:b:c" the cut falls at index 3, giving bank
  // "a:b" and entry "c"; in "a::b" the search resumes at index 3, finds no more, and the entry is
  // "b".
  for (char* colon = std::strchr(buffer, ':'); colon != nullptr;) {
    separator = colon;
    colon = std::strchr(colon[1] == ':' ? colon + 2 : colon + 1, ':');
  }
  const char* entryPart = nullptr;
  if (separator != nullptr) {
    entryPart = separator[1] == ':' ? separator + 2 : separator + 1;
    *separator = '\0';
  }
  kc::StateRef bank = kc::FindAnimationBank(buffer);
  if (!bank) return false;
  if (bank->FindEntry(entryPart) < 0) return false;
  // The bank registered its entries under its own name's hash, whatever the caller's case.
  const char* bankName = kc::GetAnimationBankName(bank.get());
  const uint32_t setHash = GraphNameHash(bankName != nullptr ? bankName : buffer);
  const uint32_t entryHash = GraphNameHash(entryPart);
  // Replaced only once the bank and entry are both known; playing by hash leaves it alone.
  m_bank = bank;
  PlayCore(setHash, entryHash, finishHandler, nullptr, mask, signalHandler, loop, blendTime);
  return true;
}

void AnimGraphInstance::PlayByHash(uint32_t setHash, uint32_t entryHash, AnimLayerFinishHandler* finishHandler,
                                   kc::JointMask* mask, float blendTime) {
  PlayCore(setHash, entryHash, finishHandler, nullptr, mask, nullptr, 0, blendTime);
}

void AnimGraphInstance::RequestFromController(uint32_t setHash, uint32_t entryHash, CAnimationWatcher* watched,
                                              float blendTime) {
  PlayCore(setHash, entryHash, nullptr, watched, nullptr, nullptr, 0, blendTime);
}

void AnimGraphInstance::PlayCore(uint32_t setHash, uint32_t entryHash, AnimLayerFinishHandler* finishHandler,
                                 CAnimationWatcher* watched, kc::JointMask* mask, AnimLayerSignalHandler* signalHandler,
                                 uint8_t loop, float blendTime) {
  AnimContextScope scope(this);
  CAnimNodeRef& layer = LayerFor(mask);
  // A request with a watcher does not wake a layer that was deactivated, though a layer just made
  // by LayerFor is active already.
  if (watched == nullptr) layer.m_active = 1;
  layer.m_loop = loop;
  layer.m_setHash = setHash;
  layer.m_animHash = entryHash;
  layer.m_signalHandler = signalHandler;
  layer.m_finishHandler = finishHandler;
  layer.m_watched.Assign(watched);
  // The previous task is held here, so the cross-fade can take it while the layer lets go.
  TaskRef previous = layer.m_task;
  TaskRef next = BuildPlayNode(previous, setHash, entryHash, blendTime);
  layer.m_task = next;
}

// Has three outcomes: the registered task, the reference pose when the pair is unknown or there is
// no system, and an empty ref when the pair is registered but gave no task. Callers must allow for
// the empty one.
TaskRef AnimGraphInstance::FindOrReference(uint32_t setHash, uint32_t entryHash) {
  AnimSystem* system = AnimSystem_Get();
  TaskRef task = system != nullptr ? system->FindAnimation(setHash, entryHash) : TaskRef();
  if (!task && (system == nullptr || !system->HasAnimation(setHash, entryHash))) task = PlaybackTask::ReferencePose::Create();
  return task;
}

TaskRef AnimGraphInstance::BuildPlayNode(TaskRef previous, uint32_t setHash, uint32_t entryHash, float blendTime) {
  AnimContextScope scope(this);
  TaskRef target = FindOrReference(setHash, entryHash);
  const bool previousLive = previous && !previous->IsFallback();
  const bool previousPlaying = previousLive && previous->IsPlaying();
  // Taken only from a task still playing; otherwise the tag keeps its earlier value, which then
  // stands for where the last animation ended.
  if (previousPlaying) m_currentTag = previous->m_lastMarker;
  const uint32_t firstMarker = target ? target->m_firstMarker : 0;
  bool direct = false;
  TaskRef result = target;
  TransitionClip clip;
  AnimSystem* system = AnimSystem_Get();
  // Equal markers, two zeros included, mean the target can follow without a clip. With tag 5 and
  // first marker 7 the system is asked for a clip from 5 to 7, and failing that the change is not
  // direct.
  if (m_currentTag == firstMarker) {
    direct = true;
  } else if (m_currentTag != 0 && firstMarker != 0 && system != nullptr &&
             system->FindTransition(m_currentTag, firstMarker, &clip)) {
    direct = true;
    // When the clip's task cannot be had, the result stays the bare target but the change still
    // counts as direct.
    TaskRef transition = system->FindAnimation(clip.setHash, clip.entryHash);
    if (transition) {
      TaskRef sequence = PlaybackTask::Sequence::Create();
      auto* queue = static_cast<PlaybackTask::Sequence*>(sequence.get());
      if (queue != nullptr) {
        queue->Append(transition);
        queue->Append(target);
        result = sequence;
      }
    }
  }
  // A direct change from a stopped task is a plain cut, as its markers already meet; one from a
  // playing task still fades, since it is left midway. Should the cross-fade not be made, the
  // result starts unfaded.
  if (previousLive && (previousPlaying || !direct) && blendTime != 0.0f && result) {
    TaskRef faded = PlaybackTask::MakeCrossFade(previous, result, blendTime);
    if (faded) result = faded;
  }
  return result;
}

void AnimGraphInstance::PlayState(kc::JointMask* mask, uint8_t loop) {
  AnimContextScope scope(this);
  // An existing layer keeps its task, loop flag and weight; this call then changes nothing.
  if (FindLayer(mask) != nullptr) return;
  CAnimNodeRef& layer = LayerFor(mask);
  layer.m_task = PlaybackTask::ReferencePose::Create();
  layer.m_loop = loop;
}

void AnimGraphInstance::FindStateEntry(kc::JointMask* mask) {
  AnimContextScope scope(this);
  CAnimNodeRef* layer = FindLayer(mask);
  if (layer == nullptr) return;
  layer->m_active = 1;
  if (layer->m_mask == nullptr || !layer->m_mask->KeepWeight()) layer->m_weight = 1.0f;
}

void AnimGraphInstance::DeactivateStateEntry(kc::JointMask* mask) {
  AnimContextScope scope(this);
  CAnimNodeRef* layer = FindLayer(mask);
  if (layer == nullptr) return;
  layer->m_active = 0;
  // Starts the fade-out from full weight. A keep-weight layer goes down from wherever its weight
  // stands.
  if (layer->m_mask == nullptr || !layer->m_mask->KeepWeight()) layer->m_weight = 1.0f;
}

void AnimGraphInstance::SetDefaultLayerTask(TaskRef task) {
  AnimContextScope scope(this);
  if (FindLayer(nullptr) == nullptr) PlayState(nullptr, 0);
  FindLayer(nullptr)->m_task = std::move(task);
}

void AnimGraphInstance::Update(float dt, float* motionOut3, float* headingOut) {
  AnimContextScope scope(this);
  // Cleaned twice, since a negative or NaN m_speed could spoil a good dt.
  const float step = PlaybackTask::SanitizedStep(PlaybackTask::SanitizedStep(dt) * m_speed);
  m_paramsLive = true;
  const bool weighted = UpdateLayers(step);
  // Runs after the layers have moved, so an animation the watcher requests here is first advanced
  // on the next update.
  CheckDefaultLayer();
  FinishFrame(step, weighted, motionOut3, headingOut);
}

void AnimGraphInstance::UpdateMuted(float dt) {
  // Written as a negation so that NaN is turned away as well as zero and negative steps.
  if (!(dt > 0.0f)) return;
  m_eventsMuted = true;
  Update(dt, nullptr, nullptr);
  m_eventsMuted = false;
}

void AnimGraphInstance::CopyMaskJoints(const kc::JointMask* mask, const kc::JointPose* from, kc::JointPose* to) const {
  const kc::JointSet* set = mask != nullptr ? &mask->Joints() : nullptr;
  // The count is capped by both the skeleton and the pose arrays, and the mask's range is clipped
  // to it, so no index leaves m_backup. Without a skeleton it is 0 and no joint is touched.
  const int32_t count =
      m_skeleton != nullptr ? static_cast<int32_t>(std::min(m_skeleton->JointCount(), kc::kPoseJoints)) : 0;
  const int32_t first = set != nullptr ? std::max(set->first, 0) : 0;
  const int32_t end = set != nullptr ? std::min(set->end, count) : count;
  for (int32_t j = first; j < end; ++j) {
    if (GraphInSet(set, j)) to[j] = from[j];
  }
}

void AnimGraphInstance::BlendBack(const kc::JointMask* mask, kc::JointPose* pose, float weight) const {
  const kc::JointSet* set = mask != nullptr ? &mask->Joints() : nullptr;
  const int32_t count =
      m_skeleton != nullptr ? static_cast<int32_t>(std::min(m_skeleton->JointCount(), kc::kPoseJoints)) : 0;
  const int32_t first = set != nullptr ? std::max(set->first, 0) : 0;
  const int32_t end = set != nullptr ? std::min(set->end, count) : count;
  for (int32_t j = first; j < end; ++j) {
    if (!GraphInSet(set, j)) continue;
    const kc::JointPose& saved = m_backup[j];
    kc::JointPose& now = pose[j];
    // Weight 0 would give the saved value and 1 the layer's own: saved 2, now 6 and weight 0.25
    // give 3.
    for (int c = 0; c < 3; ++c) now.translation[c] = saved.translation[c] + (now.translation[c] - saved.translation[c]) * weight;
    kc::QuatNlerp(now.rotation, now.rotation, saved.rotation, weight);
  }
}

// The map is ordered by priority, so a higher layer writes over the joints of the lower ones. A
// layer that a handler adds during the walk is reached in the same walk if its priority is higher,
// otherwise on the next update.
bool AnimGraphInstance::UpdateLayers(float step) {
  AnimContextScope scope(this);
  if (m_layers.empty()) return false;
  const float rate = step * kGraphFadeRate;
  bool weighted = false;
  kc::JointPose* pose = kc::ScratchPose();
  // Map nodes stay put when a handler adds a layer, so the walk goes on safely.
  for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
    CAnimNodeRef& layer = it->second;
    if (layer.m_active && layer.m_weight < 1.0f) layer.m_weight += rate;
    if (!layer.m_active && layer.m_weight > 0.0f) layer.m_weight -= rate;
    // The clamp lands on exactly 0 or 1, which the equality test below and the partial test rely
    // on.
    layer.m_weight = std::min(1.0f, std::max(0.0f, layer.m_weight));
    if (layer.m_weight == 0.0f) continue;
    weighted = true;
    // Copied because a handler called during the advance may change the layer's weight, while the
    // blend must match the backup decision made here.
    const float weight = layer.m_weight;
    kc::JointMask* mask = layer.m_mask;
    const bool partial = weight < 1.0f;
    // The task writes straight into the shared pose, so what the lower layers left there has to be
    // saved before it runs.
    if (partial) CopyMaskJoints(mask, pose, m_backup);
    // Must stay in force through the advance, as GetEffectiveMask reads it for the tasks.
    kc::JointMaskInForceScope inForce(mask);
    if (layer.m_active) {
      // Marks whose signal NotifyCurrentLayer should pass on; cleared afterwards so that a signal
      // outside an advance reaches nobody.
      m_advancing = layer.m_task;
      AdvanceLayer(layer, step, pose);
      m_advancing.Reset();
    }
    if (partial) BlendBack(mask, pose, weight);
  }
  return weighted;
}

void AnimGraphInstance::AdvanceLayer(CAnimNodeRef& layer, float step, kc::JointPose* pose) {
  // The call holds the task, so a handler that replaces it frees the old one afterwards.
  PlaybackTask::PlaybackTask_CallAdvance(layer.m_task, step, pose);
  // Read again after the advance, because a handler may have given the layer another task, and
  // that one decides whether the layer has stopped.
  TaskRef task = layer.m_task;
  if (!task || task->IsPlaying()) return;
  // The loop starts over with a task looked up anew from the stored hashes, with no transition or
  // fade. It is first advanced on the next update.
  if (layer.m_loop && !task->IsFallback()) layer.m_task = FindOrReference(layer.m_setHash, layer.m_animHash);
  if (AnimLayerFinishHandler* handler = layer.m_finishHandler) handler->OnLayerFinished(layer.m_mask);
}

// Reports a stopped task whatever the layer's weight, but not a fallback one, which stands in for
// an animation and has no end to wait for.
void AnimGraphInstance::CheckDefaultLayer() {
  CAnimNodeRef* layer = FindLayer(nullptr);
  if (layer == nullptr) return;
  TaskRef task = layer->m_task;
  if (!task || task->IsPlaying() || task->IsFallback()) return;
  if (CAnimationWatcher* watcher = layer->m_watched.get()) watcher->OnAnimationFinished();
}

void AnimGraphInstance::FinishFrame(float step, bool weighted, float* motionOut3, float* headingOut) {
  AnimContextScope scope(this);
  // With no layer in weight the skeleton keeps its last matrices and the owner is told of no
  // movement.
  if (!weighted) {
    if (motionOut3 != nullptr) motionOut3[0] = motionOut3[1] = motionOut3[2] = 0.0f;
    if (headingOut != nullptr) *headingOut = 0.0f;
    return;
  }
  kc::JointPose* pose = kc::ScratchPose();
  if (m_solvers != nullptr) m_solvers->Solve(step, pose);
  const float axis[3] = {1.0f, 0.0f, 0.0f};
  float turned[3];
  // The yaw is the direction in which the root's rotation sends the x axis. A quarter turn about z
  // sends it to (0, 1, 0), and atan2(1, 0) gives about 1.571.
  kc::QuatRotate(turned, pose[0].rotation, axis);
  const float yaw = std::atan2(turned[1], turned[0]);
  if (m_rootYawToOwner && yaw != 0.0f) {
    // Turned back about z by the yaw: what is left is the root's tilt.
    const float back[4] = {0.0f, 0.0f, std::sin(-0.5f * yaw), std::cos(-0.5f * yaw)};
    kc::QuatProduct(pose[0].rotation, back, pose[0].rotation);
  }
  // Comes after the solvers and the yaw removal, since both change the pose it is given.
  if (m_skeleton != nullptr) m_skeleton->ComputePose(pose, nullptr);
  if (motionOut3 != nullptr) std::copy(pose[0].translation, pose[0].translation + 3, motionOut3);
  if (headingOut != nullptr) *headingOut = yaw;
}

// A zero step leaves the weights as they are. Muting covers events only: finish handlers of
// stopped layers can still be called, while the default layer's watcher is not, as
// CheckDefaultLayer is left out.
void AnimGraphInstance::Reevaluate() {
  AnimContextScope scope(this);
  m_eventsMuted = true;
  const bool weighted = UpdateLayers(0.0f);
  m_eventsMuted = false;
  if (weighted) {
    FinishFrame(0.0f, true, nullptr, nullptr);
  } else if (m_skeleton != nullptr) {
    m_skeleton->ComputeBindPose(nullptr);
  }
}

void AnimGraphInstance::NotifyCurrentLayer() {
  if (!m_advancing) return;
  for (auto& entry : m_layers) {
    CAnimNodeRef& layer = entry.second;
    // Layers are matched by task, so once a handler has replaced the advancing layer's task, that
    // layer gets no further signal from the old one.
    if (layer.m_task == m_advancing && layer.m_signalHandler != nullptr) layer.m_signalHandler->OnLayerSignal();
  }
}

void AnimGraphInstance::AddSpineAimSolver() {
  AnimContextScope scope(this);
  if (m_solvers != nullptr) m_solvers->AddSpineAimSolver(this);
}

void AnimGraphInstance::AddHeadLookSolver() {
  AnimContextScope scope(this);
  if (m_solvers != nullptr) m_solvers->AddHeadLookSolver(this);
}

void AnimGraphInstance::AddMagazineSolver() {
  AnimContextScope scope(this);
  if (m_solvers != nullptr) m_solvers->AddMagazineSolver(this);
}

// Sets the value without adding the solver, which AddMagazineSolver does, and answers the solver
// set, or null when there is none.
kc::CRigSolverSet* AnimGraphInstance::SetMagazineSolverAxis(uint32_t axis) {
  AnimContextScope scope(this);
  if (m_solvers != nullptr) m_solvers->Magazine().axis = axis;
  return m_solvers;
}

void AnimGraphInstance::SetMagazineSolverAngle(float angle) {
  AnimContextScope scope(this);
  if (m_solvers != nullptr) m_solvers->Magazine().angle = angle;
}
