/*
 * Keeps the global stack of animation contexts and works out which joints a task must respect. A
 * scope pushes a context on entry and cuts the stack back on exit, so the code run inside it finds
 * that context on top.
 */
#include "anim/anim_context.h"

#include "platform/print.h"

namespace {

AnimContext* g_animContexts[kAnimContextStackDepth] = {};
uint32_t g_animContextDepth = 0;

}  // namespace

bool AnimContext_Push(AnimContext* context) {
  if (g_animContextDepth >= kAnimContextStackDepth) {
    PRINT_alert("AnimContext_Push: the context stack is full (%u deep); the call is skipped\n",
                g_animContextDepth);
    return false;
  }
  g_animContexts[g_animContextDepth++] = context;
  return true;
}

void AnimContext_Pop() {
  if (g_animContextDepth > 0) g_animContexts[--g_animContextDepth] = nullptr;
}

AnimContext* AnimContext_Top() { return g_animContextDepth > 0 ? g_animContexts[g_animContextDepth - 1] : nullptr; }

uint32_t AnimContext_Depth() { return g_animContextDepth; }

void AnimContext_Reset() {
  while (g_animContextDepth > 0) AnimContext_Pop();
}

AnimContextScope::AnimContextScope(AnimContext* context)
    : depth_(g_animContextDepth), pushed_(AnimContext_Push(context)) {}

// A refused push left the depth at depth_, so nothing is popped then; contexts left above the
// scope's own are dropped with it.
AnimContextScope::~AnimContextScope() {
  while (g_animContextDepth > depth_) AnimContext_Pop();
}

const Kesta::Character::JointSet* GetEffectiveMask(AnimContext* context) {
  const Kesta::Character::JointMask* state = Kesta::Character::GetJointMaskInForce();
  const Kesta::Character::JointSet* stateSet = state != nullptr ? &state->Joints() : nullptr;
  if (context == nullptr || !context->m_useSkeletonMask || context->m_skeleton == nullptr) return stateSet;
  const Kesta::Character::JointMask* lod = context->m_skeleton->GetLodMask();
  if (lod == nullptr) return stateSet;
  if (stateSet == nullptr) return &lod->Joints();
  // The answer points into the context and holds until the next call for the same context
  // overwrites it.
  context->m_scratchSet.Assign(*stateSet);
  context->m_scratchSet.Intersect(lod->Joints());
  return &context->m_scratchSet;
}
