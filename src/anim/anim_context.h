#pragma once

// The animation context: the record that every playback task operation reads its skeleton,
// joint mask, parameter source and event listener from, and the small global stack that
// holds the context of the task being run on top.

#include <cstdint>

#include "anim/character_object.h"
#include "anim/skeleton.h"

namespace PlaybackTask {
struct AnimEvent;
}

// The expression of an operator's parameter that the owner evaluates.
using AnimExpressionRecord = Kesta::Character::ParameterField;

// What a character offers the animation graph that plays it.
class AnimGraphOwner {
 public:
  virtual ~AnimGraphOwner() = default;
  virtual Kesta::Character::SkeletonInstance* GetSkeletonInstance() = 0;
  virtual void GetPosition(float* out3) = 0;
  virtual float GetHeading() = 0;
  virtual void SetPosition(const float* position3) = 0;
  virtual void SetHeading(float heading) = 0;
  virtual void GetWorldMatrix(float* out16) = 0;
  // The last three run the character's Lua scripts (the AI's bindings). A named value of the
  // character by the name's hash; every character answers 0.
  virtual float GetScriptVariable(uint32_t nameHash) = 0;
  // The state a state-choice script of `size` bytes chooses, the chunk named `name`.
  virtual int32_t RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) = 0;
  // The value of the expression a parameter's text holds; the tasks pass "(unspecified)" as
  // the chunk's name.
  virtual float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) = 0;
};

// Receives every event a task fires while events are not muted.
class AnimEventListener {
 public:
  virtual ~AnimEventListener() = default;
  virtual void OnAnimEvent(const PlaybackTask::AnimEvent& event) = 0;
};

class AnimContext {
 public:
  virtual ~AnimContext() = default;
  // The graph instance hears of the task of its current layer.
  virtual void NotifyCurrentLayer() {}

  uint32_t m_currentTag = 0;
  AnimGraphOwner* m_owner = nullptr;
  AnimEventListener* m_eventListener = nullptr;
  bool m_eventsMuted = false;
  bool m_paramsLive = false;
  bool m_useSkeletonMask = false;
  Kesta::Character::JointSet m_scratchSet;
  Kesta::Character::SkeletonInstance* m_skeleton = nullptr;
};

constexpr uint32_t kAnimContextStackDepth = 32;

// False (with one line) when the stack is full: nothing is pushed.
bool AnimContext_Push(AnimContext* context);
// Lowers the depth by one; nothing at depth 0.
void AnimContext_Pop();
// The top of the stack, or null when it is empty.
AnimContext* AnimContext_Top();
uint32_t AnimContext_Depth();
// Empties the stack (session reset, tests).
void AnimContext_Reset();

// Pushes a context for a scope and takes the stack back to the depth it found, so nested
// scopes never lose an outer one. A refused push leaves Pushed() false: the caller skips its
// call.
class AnimContextScope {
 public:
  explicit AnimContextScope(AnimContext* context);
  ~AnimContextScope();
  AnimContextScope(const AnimContextScope&) = delete;
  AnimContextScope& operator=(const AnimContextScope&) = delete;
  bool Pushed() const { return pushed_; }

 private:
  uint32_t depth_;
  bool pushed_;
};

// The joints a task must respect: the mask in force, intersected (in the context's scratch
// set) with the skeleton's level-of-detail mask when the context uses it; null: every joint.
const Kesta::Character::JointSet* GetEffectiveMask(AnimContext* context);
