#include "anim/soldier/soldier_anim_controller.h"

#include <algorithm>

#include "anim/locomotion/locomotion_tuning.h"
#include "anim/soldier/soldier_masks.h"

namespace Kesta {
namespace Character {

namespace {
SoldierStateFactory g_soldierStateFactory = nullptr;
}  // namespace

void SetSoldierStateFactory(SoldierStateFactory factory) { g_soldierStateFactory = factory; }
SoldierStateFactory GetSoldierStateFactory() { return g_soldierStateFactory; }

SkeletonInstance* SoldierAnimOwner::GetSkeletonInstance() { return &m_controller->Skeleton(); }

// The aim part keeps pointers to the graph and skeleton members; it uses neither before they
// are built.
SoldierAnimController::SoldierAnimController(AnimGraphOwner* soldier)
    : SoldierAim(&m_graph, &m_skeleton),
      m_owner(this, soldier),
      m_graph(&m_owner),
      m_soldier(soldier),
      m_spineAimHandle(&m_graph, PlaybackTaskHandle::Kind::kSpineAim) {
  // The skeleton's own mask (the upper-body modes, the root alone while an action's root
  // motion is taken) narrows what the soldier's tasks sample.
  m_graph.m_useSkeletonMask = true;
}

SoldierAnimController::~SoldierAnimController() = default;

void SoldierAnimController::Init(const Kesta::Character::Skeleton* skeleton) {
  m_skeleton.SetSkeleton(skeleton);
  m_graph.m_skeleton = &m_skeleton;
  {
    AnimContextScope scope(&m_graph);
    BuildSoldierStateTable(LocomotionTuning::Get(), &m_skeleton, g_soldierStateFactory);
  }
  SoldierMasksFor(m_skeleton);
  MakeLean();
}

void SoldierAnimController::RequestState(uint32_t setHash, uint32_t entryHash, CAnimationWatcher* watcher,
                                         float blendTime) {
  SetHasMotionTarget(false);
  ClearFrame();
  m_trackFrame = 0;
  m_thirdRequestFlag = 0;
  SetLookTarget(watcher);
  // Only a soldier animated whole cross-fades; a masked upper body switches at once.
  m_graph.RequestFromController(setHash, entryHash, this, UpperBodyMode() == 0 ? blendTime : 0.0f);
}

void SoldierAnimController::Update(float dt, float positionOut[3], float* headingOut) {
  if (HasMotionTarget()) {
    GetMotionTarget(positionOut, headingOut);
    return;
  }
  float position[3];
  m_soldier->GetPosition(position);
  const float heading = m_soldier->GetHeading();
  float frame[16];
  SoldierFrameMatrix(position, heading, frame);
  UpdateSolverTarget(AimHandle(), frame);
  UpdateSolverTarget(&m_spineAimHandle, frame);
  float motion[3] = {0.0f, 0.0f, 0.0f};
  float headingDelta = 0.0f;
  m_graph.Update(dt, motion, &headingDelta);
  float moved[3];
  float movedHeading = 0.0f;
  ApplyRootMotion(motion, headingDelta, position, heading, moved, &movedHeading);
  if (m_trackFrame && HasFrame()) {
    TrackFrame(dt, moved, movedHeading, positionOut, headingOut);
    return;
  }
  std::copy(moved, moved + 3, positionOut);
  *headingOut = movedHeading;
}

void SoldierAnimController::OnAnimationFinished() {
  if (CAnimationWatcher* watcher = Watcher()) watcher->OnAnimationFinished();
}

}  // namespace Character
}  // namespace Kesta
