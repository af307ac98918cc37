/*
 * Steers a soldier's aim, look and lean solvers and corrects the place its animation moves it to.
 * Handles hold world targets, which UpdateSolverTarget carries into the character's space before
 * the controller updates the graph. ApplyRootMotion then turns the graph's motion into a world
 * place, and TrackFrame can alter that place so that one joint stays on a pinned frame. The
 * solvers belong to the graph instance; without it or them, the steering calls reach no solver.
 */
#include "anim/soldier/soldier_aim.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "anim/anim_context.h"
#include "anim/locomotion/locomotion_path.h"
#include "anim/rig_solver.h"
#include "anim/soldier/soldier_masks.h"
#include "engine/math/matrix4.h"

namespace Kesta {
namespace Character {

namespace {

CRigSolverA* SoldierAimSolver(AnimGraphInstance* instance, PlaybackTaskHandle::Kind kind) {
  if (instance == nullptr || instance->m_solvers == nullptr) return nullptr;
  return kind == PlaybackTaskHandle::Kind::kSpineAim ? &instance->m_solvers->SpineAim()
                                                     : &instance->m_solvers->HeadLook();
}

}  // namespace

void PlaybackTaskHandle::SetEnabled(bool on) {
  // Recorded before the solver is looked up, so the handle counts as enabled even while the graph
  // has no solvers.
  m_enabled = on ? 1 : 0;
  AnimContextScope scope(m_instance);
  CRigSolverA* solver = SoldierAimSolver(m_instance, m_kind);
  if (solver == nullptr) return;
  if (on)
    solver->SwitchOn();
  else
    solver->SwitchOff();  // only a solver that is on starts its fade
}

void PlaybackTaskHandle::SetTarget(const float target[3]) { std::copy(target, target + 3, m_target); }

void UpdateSolverTarget(const PlaybackTaskHandle* handle, const float frame[16]) {
  if (handle == nullptr || !handle->IsEnabled()) return;
  AnimContextScope scope(handle->Instance());
  CRigSolverA* solver = SoldierAimSolver(handle->Instance(), handle->GetKind());
  if (solver == nullptr) return;
  // The solvers work in the character's own space, so a world target is carried back
  // through the rigid frame: a point ahead of the soldier stays ahead wherever it stands.
  const float* t = handle->Target();
  // The frame's rows are orthonormal, so dotting with them undoes the rotation without a matrix
  // inverse. With the frame at (10, 0, 0) and heading 90 degrees, the target (10, 5, 0) gives d =
  // (0, 5, 0) and a solver target of (5, 0, 0).
  const float d[3] = {t[0] - frame[12], t[1] - frame[13], t[2] - frame[14]};
  for (int c = 0; c < 3; ++c)
    solver->target[c] = d[0] * frame[4 * c] + d[1] * frame[4 * c + 1] + d[2] * frame[4 * c + 2];
}

// Writes the solver directly with no frame conversion, so the target must already be in the
// character's space. An enabled handle of the same kind overwrites it at its next
// UpdateSolverTarget.
void SetSpineAimTarget(AnimGraphInstance* instance, const float target[3]) {
  if (CRigSolverA* s = SoldierAimSolver(instance, PlaybackTaskHandle::Kind::kSpineAim))
    std::copy(target, target + 3, s->target);
}

void SetHeadLookTarget(AnimGraphInstance* instance, const float target[3]) {
  if (CRigSolverA* s = SoldierAimSolver(instance, PlaybackTaskHandle::Kind::kHeadLook))
    std::copy(target, target + 3, s->target);
}

void ResetAimChain(AnimGraphInstance* instance) {
  if (CRigSolverA* s = SoldierAimSolver(instance, PlaybackTaskHandle::Kind::kSpineAim)) s->ResetChain();
}

// Squaring drops the sign, so the result runs from 0 down to -kLeanLimit whichever way the value
// points. A value of 0.5 gives a quarter of the limit, about -0.087, and from 1 upward the cap
// holds.
float LeanFor(float value) { return -std::min(value * value * kLeanLimit, kLeanLimit); }

void SetLean(AnimGraphInstance* instance, float value) {
  if (instance != nullptr && instance->m_solvers != nullptr) instance->m_solvers->m_lean = LeanFor(value);
}

void LeanParameter::Set(float value) {
  m_wanted = value;
  Step();
}

void LeanParameter::Step() {
  const float gap = m_wanted - m_current;
  // The step is per call, not per second, and Set takes one too. The last step lands exactly on
  // the wanted value instead of swinging around it: from 0 toward 0.6 the values are 0.25, 0.5,
  // 0.6.
  m_current = std::fabs(gap) <= 0.25f ? m_wanted : m_current + (gap > 0.0f ? 0.25f : -0.25f);
  SetLean(m_instance, m_current);
  m_changed = 1;
}

void SoldierFrameMatrix(const float position[3], float heading, float out[16]) {
  const float c = std::cos(heading);
  const float s = std::sin(heading);
  // Built in a local array first, so the position may point into the output matrix.
  const float m[16] = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, position[0], position[1], position[2], 1};
  std::copy(m, m + 16, out);
}

SoldierAim::SoldierAim(AnimGraphInstance* instance, SkeletonInstance* skeleton)
    : m_instance(instance), m_skeleton(skeleton) {
  m_aimHandle = new (std::nothrow) PlaybackTaskHandle(instance, PlaybackTaskHandle::Kind::kHeadLook);
}

void SoldierAim::MakeLean() {
  // Later calls stop here, so the graph's solvers must exist by the first call for the jaw solver
  // to be registered.
  if (m_lean != nullptr) return;
  m_lean = new (std::nothrow) LeanParameter(m_instance);
  if (m_lean == nullptr || m_instance == nullptr || m_instance->m_solvers == nullptr) return;
  AnimContextScope scope(m_instance);
  m_instance->m_solvers->AddJawSolver(m_instance);
}

SoldierAim::~SoldierAim() {
  delete m_lean;
  delete m_aimHandle;
}

void SoldierAim::EnableAim() {
  if (m_aimHandle != nullptr) m_aimHandle->SetEnabled(true);
}

void SoldierAim::DisableAim() {
  if (m_aimHandle != nullptr) m_aimHandle->SetEnabled(false);
}

void SoldierAim::SetAimTarget(const float target[3]) {
  if (m_aimHandle != nullptr) m_aimHandle->SetTarget(target);
}

void SoldierAim::SetUpperBodyMode(uint32_t mode) {
  m_upperBodyMode = mode;
  // The mode is stored even when the mask stays as it was; the controller reads it to decide
  // whether a request may cross-fade.
  if (m_skeleton == nullptr || mode > 4) return;
  if (mode == 0) {
    m_skeleton->SetLodMask(nullptr);
    return;
  }
  const SoldierMaskSet* masks = SoldierMasksFor(*m_skeleton);
  if (masks == nullptr) return;
  const JointMask& source = mode == 1 ? masks->a : mode == 2 ? masks->b : masks->c;
  // The skeleton keeps its own copy, so a later refill of the shared mask does not reach it.
  m_skeleton->OwnMask() = source;
  // The mask lives inside the skeleton instance, so this pointer stays valid as long as the
  // instance does.
  m_skeleton->SetLodMask(&m_skeleton->OwnMask());
}

void SoldierAim::SetSpeedParam(float value) {
  if (m_lean != nullptr) m_lean->Set(value);
}

void SoldierAim::SetPending(float heading, uint32_t request, uint32_t aim) {
  m_pendingHeading = heading;
  m_pendingRequest = request;
  m_pendingAim = aim;
  m_hasPending = 1;
}

// Does not look at the pending flag: after ClearPending the old values still come back, so callers
// ask HasPending first.
void SoldierAim::GetPending(float* heading, uint32_t* request, uint32_t* aim) const {
  if (heading != nullptr) *heading = m_pendingHeading;
  if (request != nullptr) *request = m_pendingRequest;
  if (aim != nullptr) *aim = m_pendingAim;
}

// Only stores the place. It takes effect once SetHasMotionTarget turns it on, and the controller
// then returns it without updating the graph.
void SoldierAim::SetMotionTarget(float ownerHeight, const float position[3], float heading) {
  m_motionPosition[0] = position[0];
  m_motionPosition[1] = position[1];
  m_motionPosition[2] = ownerHeight;
  m_motionHeading = heading;
}

void SoldierAim::GetMotionTarget(float position[3], float* heading) const {
  // The outputs are left untouched here, so the caller must check HasMotionTarget or fill them
  // beforehand.
  if (!m_hasMotionTarget) return;
  std::copy(m_motionPosition, m_motionPosition + 3, position);
  *heading = m_motionHeading;
}

void SoldierAim::SetLocomotionFrame(const float position[3], float heading, uint32_t mode, bool smooth) {
  m_hasFrame = 1;
  SoldierFrameMatrix(position, heading, m_frame.matrix);
  m_frame.mode = mode;
  m_frame.smooth = smooth ? 1 : 0;
}

void SoldierAim::SetFramePosition(const float position[3]) { std::copy(position, position + 3, m_frame.matrix + 12); }

void SoldierAim::SetFrameHeading(float heading) {
  const float position[3] = {m_frame.matrix[12], m_frame.matrix[13], m_frame.matrix[14]};
  SoldierFrameMatrix(position, heading, m_frame.matrix);
}

void SoldierAim::TrackFrame(float dt, const float positionIn[3], float headingIn, float positionOut[3],
                            float* headingOut) {
  std::copy(positionIn, positionIn + 3, positionOut);
  *headingOut = headingIn;
  if (m_frame.mode == 0 || m_skeleton == nullptr) return;
  const float* joint = m_skeleton->GetJointMatrixByHash(kTrackedJointHash);
  if (joint == nullptr) return;

  RQ::Matrix4 a, j, b;
  SoldierFrameMatrix(positionIn, headingIn, a.m);
  j.Set(joint);
  // B is the joint's place in the world if the soldier stood at the proposed input A.
  RQ::Matrix4::Product(j, a, b);

  RQ::Matrix4 frame;
  frame.Set(m_frame.matrix);
  float heading = frame.GetHeading();
  float position[3] = {frame.m[12], frame.m[13], frame.m[14]};
  // Mode 1 pins the position and lets the heading follow the joint; mode 2 does the reverse; other
  // nonzero modes pin both. The result is stored, so the followed part carries over to the next
  // call.
  if (m_frame.mode == 1) heading = b.GetHeading();
  if (m_frame.mode == 2) std::copy(b.m + 12, b.m + 15, position);
  SoldierFrameMatrix(position, heading, m_frame.matrix);
  frame.Set(m_frame.matrix);

  // C starts as A: a singular joint matrix gives back the inputs.
  RQ::Matrix4 inverse = a;
  RQ::Matrix4 c = a;
  // Solves J x C = frame for the soldier's place C. With an unrotated joint at (1, 0, 0) and the
  // frame at (5, 0, 0), C lies at (4, 0, 0).
  if (RQ::Matrix4::Inverse(inverse, j)) RQ::Matrix4::Product(inverse, frame, c);
  *headingOut = c.GetHeading();
  std::copy(c.m + 12, c.m + 15, positionOut);
  if (!m_frame.smooth) return;
  // positionIn is read again after positionOut was written, so the two must be separate arrays.
  // Only the horizontal correction is limited; height and heading take C's values at once.
  const float d[2] = {c.m[12] - positionIn[0], c.m[13] - positionIn[1]};
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const float reach = kTrackSpeed * dt;
  // A zero length must leave before the division, even when dt is 0. With dt 0.05 the reach is
  // 0.2, so a correction of (3, 4) is cut to (0.12, 0.16).
  if (length < reach || length <= 0.0f) return;
  positionOut[0] = positionIn[0] + d[0] / length * reach;
  positionOut[1] = positionIn[1] + d[1] / length * reach;
}

void SoldierAim::AnimParam_SetWeight8(float value) {
  if (m_instance != nullptr) m_instance->m_poseContext.blend[0] = value;
}
void SoldierAim::AnimParam_SetWeight12(float value) {
  if (m_instance != nullptr) m_instance->m_poseContext.blend[1] = value;
}
float SoldierAim::AnimParam_GetWeight8() const {
  return m_instance != nullptr ? m_instance->m_poseContext.blend[0] : 0.0f;
}
float SoldierAim::AnimParam_GetWeight12() const {
  return m_instance != nullptr ? m_instance->m_poseContext.blend[1] : 0.0f;
}

void ApplyRootMotion(const float d[3], float headingDelta, const float p[3], float h, float positionOut[3],
                     float* headingOut) {
  const float c = std::cos(h);
  const float s = std::sin(h);
  // The motion is rotated by the heading before the delta is added: at 90 degrees, a local (1, 0)
  // moves the soldier by (0, 1).
  positionOut[0] = p[0] + d[0] * c - d[1] * s;
  positionOut[1] = p[1] + d[0] * s + d[1] * c;
  positionOut[2] = p[2] + d[2];
  *headingOut = h + headingDelta;
}

float GetSkeletonScale() { return 1.092f; }

void ArcPoint(const float centre[2], float radius, float fromDegrees, float toDegrees, bool clockwise,
              float fraction, float out[2]) {
  float a = SignedAngleDegrees(fromDegrees, toDegrees);
  // Forces the sweep into the requested direction, the long way round if need be: a signed angle
  // of 90 becomes -270 when clockwise.
  if (clockwise && a > 0.0f) a -= 360.0f;
  if (!clockwise && a < 0.0f) a += 360.0f;
  // The fraction is capped at 1 but not at 0, so a negative one runs back before the start.
  const float angle = (a * std::min(fraction, 1.0f) + fromDegrees) * 3.14159265f / 180.0f;
  out[0] = centre[0] - radius * std::sin(angle);
  out[1] = centre[1] + radius * std::cos(angle);
}

}  // namespace Character
}  // namespace Kesta
