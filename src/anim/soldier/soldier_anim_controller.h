#pragma once

// The soldier's animation controller: owns the graph and skeleton instances, takes the AI's
// animation requests, and once a frame turns the animation into the soldier's new place.

#include <cstdint>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/skeleton.h"
#include "anim/soldier/soldier_aim.h"
#include "anim/soldier/soldier_state_table.h"

namespace Kesta {
namespace Character {

class SoldierAnimController;

// The graph's owner: its own skeleton, everything else asked of the soldier.
class SoldierAnimOwner final : public AnimGraphOwner {
 public:
  SoldierAnimOwner(SoldierAnimController* controller, AnimGraphOwner* soldier)
      : m_controller(controller), m_soldier(soldier) {}
  SkeletonInstance* GetSkeletonInstance() override;
  void GetPosition(float* out3) override { m_soldier->GetPosition(out3); }
  float GetHeading() override { return m_soldier->GetHeading(); }
  void SetPosition(const float* position3) override { m_soldier->SetPosition(position3); }
  void SetHeading(float heading) override { m_soldier->SetHeading(heading); }
  void GetWorldMatrix(float* out16) override { m_soldier->GetWorldMatrix(out16); }
  float GetScriptVariable(uint32_t nameHash) override { return m_soldier->GetScriptVariable(nameHash); }
  int32_t RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) override {
    return m_soldier->RunStateChoiceScript(buffer, size, name);
  }
  float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) override {
    return m_soldier->EvaluateParameter(expression, defaultName);
  }

 private:
  SoldierAnimController* m_controller;
  AnimGraphOwner* m_soldier;
};

// A measurer in place of the clips' own measures (tests); null measures the registered clips.
void SetSoldierStateFactory(SoldierStateFactory factory);
SoldierStateFactory GetSoldierStateFactory();

class SoldierAnimController final : public CAnimationWatcher, public SoldierAim {
 public:
  explicit SoldierAnimController(AnimGraphOwner* soldier);
  ~SoldierAnimController() override;
  SoldierAnimController(const SoldierAnimController&) = delete;
  SoldierAnimController& operator=(const SoldierAnimController&) = delete;

  void Init(const Skeleton* skeleton);
  void RequestState(uint32_t setHash, uint32_t entryHash, CAnimationWatcher* watcher, float blendTime);
  void Update(float dt, float positionOut[3], float* headingOut);
  // The default layer's animation has stopped: the watcher hears of it.
  void OnAnimationFinished() override;

  void SetTrackFrame(bool on) { m_trackFrame = on ? 1 : 0; }
  bool TracksFrame() const { return m_trackFrame != 0; }
  AnimGraphInstance& Graph() { return m_graph; }
  SkeletonInstance& Skeleton() { return m_skeleton; }
  AnimGraphOwner& Owner() { return m_owner; }
  PlaybackTaskHandle& SpineAimHandle() { return m_spineAimHandle; }
  // A planned move tells whether its soldier moves sideways to its aim.
  void SetMovingSideways(bool sideways) { m_movingSideways = sideways ? 1 : 0; }
  bool MovingSideways() const { return m_movingSideways != 0; }
  // Set by an animation event; the next state request clears it.
  void SetThirdRequestFlag(bool on) { m_thirdRequestFlag = on ? 1 : 0; }
  bool ThirdRequestFlag() const { return m_thirdRequestFlag != 0; }

 private:
  SoldierAnimOwner m_owner;
  AnimGraphInstance m_graph;
  AnimGraphOwner* m_soldier;
  PlaybackTaskHandle m_spineAimHandle;
  uint8_t m_trackFrame = 0;
  uint8_t m_movingSideways = 0;
  uint8_t m_thirdRequestFlag = 0;
  SkeletonInstance m_skeleton;
};

}  // namespace Character
}  // namespace Kesta
