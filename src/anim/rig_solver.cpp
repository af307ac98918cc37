/*
 * Corrects a blended pose in place by running registered solvers from the highest priority to the
 * lowest, so a later solver sees the joints as earlier ones left them. The Add methods look up
 * joints by name hash, prepare a solver embedded in the set and register it. For a chain solver,
 * Setup checks the hierarchy and stores the root-to-tip path and the chain to turn. Solve then
 * keeps a running correction in each chain record, and switching off fades those records back to
 * the identity.
 */
#include "anim/rig_solver.h"

#include <algorithm>
#include <cmath>

#include "anim/anim_context.h"
#include "anim/anim_math.h"
#include "anim/channels.h"
#include "engine/name_hash.h"
#include "system/block_cache.h"
#include "system/pool_table.h"

namespace Kesta {
namespace Character {

namespace {

// A zero quaternion becomes the identity rather than a division by zero.
void RigSolverNormalize(float* q) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Written as a negated test so that a NaN length also ends in the identity.
  if (!(length > 0.0f)) {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) q[i] /= length;
}

void RigSolverNormalize3(float* v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays zero. In the aim solver a zero direction therefore gives a zero axis, and
  // the turn built from it normalises to the identity.
  if (length != 0.0f) {
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
  }
}

const float kRigSolverIdentity[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// joint = joint x r, normalised.
void RigSolverApply(JointPose* pose, int32_t joint, const float* r) {
  float* q = pose[joint].rotation;
  QuatProduct(q, q, r);
  RigSolverNormalize(q);
}

}  // namespace

CRigChainSolver::~CRigChainSolver() {
  m_path.Free();
  m_chain.Free();
}

void CRigChainSolver::Setup(const Skeleton* skeleton, int32_t priority_, float rate_, float maxAngle_, int32_t top,
                            int32_t end, int32_t tip) {
  m_priority = priority_;
  rate = rate_;
  maxAngle = maxAngle_;
  cosHalfMax = std::cos(maxAngle_ * 0.5f);
  sinHalfMax = std::sin(maxAngle_ * 0.5f);
  topJoint = top;
  endJoint = end;
  tipJoint = tip;
  // The old arrays go and m_valid is cleared before any check, so each early return below leaves
  // the solver inert instead of running on old joints.
  m_path.Free();
  m_chain.Free();
  m_valid = false;
  const int32_t count = skeleton != nullptr ? static_cast<int32_t>(std::min(skeleton->JointCount(), kPoseJoints)) : 0;
  auto inSkeleton = [count](int32_t j) { return j >= 0 && j < count; };
  if (!inSkeleton(top) || !inSkeleton(end) || !inSkeleton(tip)) return;

  // The tip and its ancestors, root first; a parent outside the skeleton or a cycle ends it.
  int32_t walk[kMaxPath];
  uint32_t depth = 0;
  for (int32_t j = tip; j >= 0; j = skeleton->GetJoint(static_cast<uint32_t>(j)).parent) {
    // The depth test also stops a parent cycle: a path of 24 joints fits, and a 25th step gives
    // up.
    if (!inSkeleton(j) || depth == kMaxPath) return;
    walk[depth++] = j;
  }
  bool endOnPath = false;
  for (uint32_t i = 0; i < depth; ++i) endOnPath = endOnPath || walk[i] == end;
  if (!endOnPath) return;

  // The end joint and its parents up to the top joint, then the top joint: the top must lie
  // on the way to the root, or the walk would leave the skeleton.
  ChainRecord collected[kMaxPath];
  uint32_t collectedCount = 0;
  int32_t j = end;
  // Each record's joint is the parent of the one before it, an order Solve depends on. If top and
  // end are the same joint, the loop is skipped and the chain has one record.
  while (j != top) {
    if (!inSkeleton(j) || collectedCount == kMaxPath) return;
    collected[collectedCount++].joint = j;
    j = skeleton->GetJoint(static_cast<uint32_t>(j)).parent;
  }
  if (collectedCount == kMaxPath) return;
  collected[collectedCount++].joint = top;
  // A longer chain keeps the joints nearest the end: of 10 collected, the last 2 are dropped, the
  // top joint among them.
  const uint32_t chainCount = std::min(collectedCount, kMaxChain);

  if (!m_path.Allocate(kPoolAnim, depth, 0, 0) || !m_chain.Allocate(kPoolAnim, chainCount, 0, 0)) {
    m_path.Free();
    m_chain.Free();
    return;
  }
  // The walk went upwards, so it is reversed here: a walk of 7, 3, 0 becomes the path 0, 3, 7.
  for (uint32_t i = 0; i < depth; ++i) m_path.Append(walk[depth - 1 - i]);
  for (uint32_t i = 0; i < chainCount; ++i) m_chain.Append(collected[i]);
  m_valid = true;
}

void CRigChainSolver::SwitchOn() {
  // A fade under way needs no cancelling, since Solve tests `on` first. The records keep the
  // rotation they had faded to, so aiming resumes from there without a jump.
  on = 1;
  faded = 0;
}

void CRigChainSolver::SwitchOff() {
  if (!on) return;
  on = 0;
  fadingOut = 1;
  weight = 1.0f;
  faded = 0;
}

void CRigChainSolver::ResetChain() {
  for (ChainRecord* r = m_chain.Begin(); r != m_chain.End(); ++r) {
    std::copy(kRigSolverIdentity, kRigSolverIdentity + 4, r->rotation);
  }
}

void CRigChainSolver::FadeOut(float dt, JointPose* pose) {
  for (ChainRecord* record = m_chain.Begin(); record != m_chain.End(); ++record) {
    float r[4];
    QuatNlerp(r, record->rotation, kRigSolverIdentity, weight);
    RigSolverApply(pose, record->joint, r);
    // Storing the faded rotation makes the weights compound: with a dt of 0.05 they run 1, 0.8,
    // 0.6, so a small turn shrinks to about 1, 0.8 and 0.48 of itself.
    std::copy(r, r + 4, record->rotation);
  }
  weight -= 4.0f * dt;
  if (weight > 0.0f) return;
  weight = 0.0f;
  fadingOut = 0;
  ResetChain();
}

void CRigSolverA::Solve(float dt, JointPose* pose) {
  if (!m_valid || pose == nullptr) return;
  if (!on && !fadingOut) return;
  if (!on) {
    FadeOut(dt, pose);
    return;
  }

  // The share of the old correction that survives this step. With a rate of 4, a maxAngle of 0.436
  // and a dt of 1/60 it is about 0.85; from a dt of about 0.11 it is 0 and the records start
  // afresh.
  const float decay = std::max(0.0f, 1.0f - (rate / maxAngle) * dt);
  // The stored corrections go onto the pose before the aim is measured, so the turns found below
  // cover only the error that is left.
  for (uint32_t i = 0; i < m_chain.count(); ++i) {
    QuatNlerp(m_chain[i].rotation, m_chain[i].rotation, kRigSolverIdentity, decay);
    RigSolverApply(pose, m_chain[i].joint, m_chain[i].rotation);
  }

  // The target in the end joint's frame.
  float d[3] = {target[0], target[1], target[2]};
  for (uint32_t i = 0; i < m_path.count(); ++i) {
    const JointPose& joint = pose[m_path[i]];
    float t[3];
    QuatRotateInverse(t, joint.rotation, joint.translation);
    const float moved[3] = {d[0] - t[0], d[1] - t[1], d[2] - t[2]};
    QuatRotateInverse(d, joint.rotation, moved);
    if (m_path[i] == endJoint) break;
  }
  RigSolverNormalize3(d);

  // The tip's forward axis in the same frame.
  float c[3] = {0.0f, 1.0f, 0.0f};
  // The walk goes from the tip up to, but not including, the end joint. When both are the same
  // joint, as for the head, it does nothing and the axis stays +y.
  for (uint32_t i = m_path.count(); i-- > 0 && m_path[i] != endJoint;) QuatRotate(c, pose[m_path[i]].rotation, c);
  RigSolverNormalize3(c);

  // As a lower bound on the dot product this caps the angle: a rate of 4 and a dt of 1/60 allow
  // about 0.067 radians. A dt of 0 gives a limit of 1 and thus no turn.
  const float limit = std::cos(rate * dt);
  const float k = 1.0f / (1.0f - std::cos(maxAngle * 0.5f));
  float share = 1.0f;
  for (uint32_t i = 0; i < m_chain.count(); ++i) {
    ChainRecord& record = m_chain[i];
    float dot = c[0] * d[0] + c[1] * d[1] + c[2] * d[2];
    dot = std::min(1.0f, std::max(limit, dot));
    float turn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Nearly aligned directions are skipped, since their cross product is too short to give a
    // dependable axis.
    if (!(dot > 0.99999f)) {
      float axis[3] = {c[1] * d[2] - c[2] * d[1], c[2] * d[0] - c[0] * d[2], c[0] * d[1] - c[1] * d[0]};
      RigSolverNormalize3(axis);
      const float cosHalf = std::sqrt((dot + 1.0f) * 0.5f);
      const float sinHalf = cosHalf == 1.0f ? 0.0f : std::sqrt(1.0f - cosHalf * cosHalf);
      turn[0] = axis[0] * sinHalf;
      turn[1] = axis[1] * sinHalf;
      turn[2] = axis[2] * sinHalf;
      turn[3] = cosHalf;
      RigSolverNormalize(turn);
    }
    float r[4];
    QuatNlerp(r, turn, kRigSolverIdentity, share);
    // The record gathers the turn for later steps, while the pose below gets only r, because the
    // older part of the record was applied at the start.
    QuatProduct(record.rotation, record.rotation, r);
    RigSolverNormalize(record.rotation);
    // The next joint gets at least half of this one's share, and up to all of it as this record
    // nears maxAngle, where (1 - w) * k reaches 1. With the first record at the identity the
    // shares begin 1, 0.5.
    share = std::min(1.0f, std::max(0.0f, std::max(share * 0.5f, (1.0f - record.rotation[3]) * k * share)));

    float* q = pose[record.joint].rotation;
    // Both directions move into the parent's frame for the next record. d must use the rotation
    // before r is added, while c uses the one after it, as the turn moves the tip but not the
    // target.
    QuatRotate(d, q, d);
    QuatProduct(q, q, r);
    RigSolverNormalize(q);
    QuatRotate(c, q, c);
  }
}

void CRigSolverB::Solve(float dt, JointPose* pose) {
  if (!m_valid || pose == nullptr) return;
  if (on) {
    // A turn of 0: each record stays the identity and its joint is only renormalised.
    for (const ChainRecord* record = m_chain.Begin(); record != m_chain.End(); ++record) {
      RigSolverApply(pose, record->joint, kRigSolverIdentity);
    }
    return;
  }
  if (fadingOut) FadeOut(dt, pose);
}

void CRigSolverC::Solve(float /*dt*/, JointPose* pose) {
  if (pose == nullptr || joint < 0 || joint >= static_cast<int32_t>(kPoseJoints)) return;
  const float s = std::sin(angle * 0.5f);
  float turn[4] = {0.0f, 0.0f, 0.0f, std::cos(angle * 0.5f)};
  // The half angle goes into the quaternion: an angle of 1 radian about x gives (0.479, 0, 0,
  // 0.878).
  turn[axis == 0 ? 0 : axis == 1 ? 1 : 2] = s;
  float* q = pose[joint].rotation;
  QuatProduct(q, turn, q);
  RigSolverNormalize(q);
}

CRigSolverSet::CRigSolverSet() {
  // Room for ten solvers up front, so registering and refilling the heap allocate nothing until
  // that number is passed.
  m_heap.reserve(10);
  m_list.reserve(10);
}

void* CRigSolverSet::operator new(std::size_t size) noexcept {
  return BlockCache::Alloc(kRigSolverSetBlockCache, kPoolAnim, "CRigSolverSet", static_cast<int32_t>(size), 256, 16,
                           0);
}

void CRigSolverSet::operator delete(void* block) noexcept { BlockCache::Free(block); }

namespace {
// With this less-than order the standard heap keeps the highest priority in front. Solvers of
// equal priority, such as the magazine and the jaw at 75, run in no promised order.
bool RigSolverHeapOrder(const CRigSolver* a, const CRigSolver* b) { return a->GetPriority() < b->GetPriority(); }
}  // namespace

bool CRigSolverSet::IsRegistered(const CRigSolver* solver) const {
  return std::find(m_list.begin(), m_list.end(), solver) != m_list.end();
}

void CRigSolverSet::Register(CRigSolver* solver) {
  // The set keeps bare pointers and does not own them, so a registered solver must stay alive as
  // long as the set may run it.
  if (solver == nullptr || IsRegistered(solver)) return;
  m_list.push_back(solver);
  m_heap.push_back(solver);
  std::push_heap(m_heap.begin(), m_heap.end(), RigSolverHeapOrder);
}

void CRigSolverSet::Solve(float dt, JointPose* pose) {
  // Running the solvers empties the heap, and m_list then refills it for the next call. Between
  // calls the heap is full, so changing a registered solver's priority then would break its order.
  while (!m_heap.empty()) {
    CRigSolver* top = m_heap.front();
    top->Solve(dt, pose);
    std::pop_heap(m_heap.begin(), m_heap.end(), RigSolverHeapOrder);
    m_heap.pop_back();
  }
  for (CRigSolver* solver : m_list) {
    m_heap.push_back(solver);
    std::push_heap(m_heap.begin(), m_heap.end(), RigSolverHeapOrder);
  }
}

namespace {
int32_t RigSolverJoint(const AnimContext* instance, const char* name) {
  // The -1 is harmless later on: Setup leaves a chain solver inert for it, and CRigSolverC skips
  // it.
  if (instance == nullptr || instance->m_skeleton == nullptr) return -1;
  return instance->m_skeleton->FindJointByHash(Crc32String(name));
}
const Skeleton* RigSolverSkeleton(const AnimContext* instance) {
  return instance != nullptr && instance->m_skeleton != nullptr ? instance->m_skeleton->GetSkeleton() : nullptr;
}
}  // namespace

void CRigSolverSet::AddSpineAimSolver(AnimContext* instance) {
  CRigSolverA& solver = m_aim[0];
  solver.faded = 0;
  // Setup does not set `on`, so the solver leaves the pose alone until its owner calls SwitchOn.
  // Calling this again rebuilds the chain, and Register ignores the repeat.
  solver.Setup(RigSolverSkeleton(instance), 100, kRigSolverRate, kRigSolverMaxAngle,
               RigSolverJoint(instance, "JO_lumbar1"), RigSolverJoint(instance, "JO_thoracic"),
               RigSolverJoint(instance, "JO_aim"));
  Register(&solver);
}

void CRigSolverSet::AddHeadLookSolver(AnimContext* instance) {
  CRigSolverA& solver = m_aim[1];
  solver.faded = 0;
  // At 90 this runs after the spine solver, so the head is aimed from wherever the spine's turn
  // has left it.
  solver.Setup(RigSolverSkeleton(instance), 90, kRigSolverRate, kRigSolverMaxAngle, RigSolverJoint(instance, "JO_neck"),
               RigSolverJoint(instance, "JO_head"), RigSolverJoint(instance, "JO_head"));
  Register(&solver);
}

void CRigSolverSet::AddMagazineSolver(AnimContext* instance) {
  CRigSolverC& solver = m_axis[0];
  // Set before Register, because the heap places the solver by this value.
  solver.m_priority = 75;
  solver.joint = RigSolverJoint(instance, "JO_mag");
  Register(&solver);
  solver.enabled = 1;
}

void CRigSolverSet::AddJawSolver(AnimContext* instance) {
  CRigSolverC& solver = m_axis[1];
  solver.m_priority = 75;
  solver.joint = RigSolverJoint(instance, "JO_jaw");
  solver.axis = 0;
  Register(&solver);
  solver.enabled = 1;
}

}  // namespace Character
}  // namespace Kesta
