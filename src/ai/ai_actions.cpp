/*
 * Runs a soldier's AI actions as a queue of levels, each level a chain linked through next. New
 * chains join at the back, while Validate and Run work on the front chain only and pop it when its
 * head or a required follower returns false. The stack owns what it is given. An action may empty
 * the stack from inside its own call, so the running chain is then only marked as detached, and
 * EndPass deletes it once the pass is over.
 */
#include "ai/ai_actions.h"

#include "ai/ai_state_actions.h"
#include "ai/soldier_ai.h"
#include "ai/soldier_lists.h"
#include "anim/runtime_rigs/rig_user.h"
#include "platform/print.h"
#include "player/character/soldier.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

// Turns dt, counted in ticks, into seconds: 60 ticks make about 1.001 s.
constexpr float kActionTickSeconds = 0.016683351f;

AIVoiceSpeaker gSpeaker = nullptr;

}  // namespace

// ---- the action ----

CAIAction::~CAIAction() {
  // A long chain goes link by link rather than by one nested destructor per link.
  CAIAction* rest = next;
  next = nullptr;
  while (rest != nullptr) {
    CAIAction* after = rest->next;
    // With its link cleared, the deleted action's own destructor finds no chain to walk.
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

// Being noexcept, a null result makes the new expression yield null without running the
// constructor, which is why the creators below test for it.
void* CAIAction::operator new(std::size_t size) noexcept {
  return PoolAlloc(kPoolAi, "", static_cast<int32_t>(size), 0, 16, 0);
}

void CAIAction::operator delete(void* memory) noexcept {
  if (memory != nullptr) PoolFree(kPoolAi, memory);
}

// ---- the stack ----

CAIActionStack::~CAIActionStack() { Clear(); }

// The caller has already taken the chain out of its slot. A running chain must outlive the call it
// is in, so its deletion is left to EndPass.
void CAIActionStack::Release(CAIAction* head) {
  if (head == nullptr) return;
  if (head == m_running) {
    m_runningDetached = true;
    return;
  }
  delete head;
}

void CAIActionStack::Clear() {
  for (int32_t i = 0; i < m_count; ++i) {
    CAIAction* head = m_levels[i];
    m_levels[i] = nullptr;
    Release(head);
  }
  m_count = 0;
}

void CAIActionStack::KeepFront() {
  if (m_count < 2) return;
  for (int32_t i = 1; i < m_count; ++i) {
    CAIAction* head = m_levels[i];
    m_levels[i] = nullptr;
    Release(head);
  }
  m_count = 1;
}

// Ownership passes in either case: a chain refused because the levels are full is deleted, and the
// caller must not use it after false.
bool CAIActionStack::PushChain(CAIAction* head) {
  if (head == nullptr) return false;
  if (m_count >= kLevels) {
    delete head;
    return false;
  }
  m_levels[m_count++] = head;
  return true;
}

bool CAIActionStack::AppendToBack(CAIAction* action) {
  if (action == nullptr) return false;
  if (m_count == 0) {
    delete action;
    return false;
  }
  // The back level is the newest one; with a single level it is also the front, so the action
  // joins the chain being run.
  CAIAction* last = m_levels[m_count - 1];
  while (last->next != nullptr) last = last->next;
  last->next = action;
  return true;
}

void CAIActionStack::PopFront() {
  if (m_count == 0) return;
  CAIAction* head = m_levels[0];
  for (int32_t i = 1; i < m_count; ++i) m_levels[i - 1] = m_levels[i];
  --m_count;
  m_levels[m_count] = nullptr;
  // Released last, when the remaining levels have already moved down: A, B, C has become B, C,
  // null.
  Release(head);
}

void CAIActionStack::DropFollower(CAIAction* prev) {
  CAIAction* follower = prev->next;
  prev->next = follower->next;
  // Without this the destructor would delete the rest of the chain, which prev now links to.
  follower->next = nullptr;
  delete follower;
}

// True means the chain was detached during the pass and is now deleted; the caller must neither
// touch head nor pop, since the front may be another chain by then.
bool CAIActionStack::EndPass(CAIAction* head) {
  m_running = nullptr;
  if (!m_runningDetached) return false;
  m_runningDetached = false;
  delete head;
  return true;
}

void CAIActionStack::Validate() {
  if (m_count == 0) return;
  CAIAction* head = m_levels[0];
  m_running = head;
  m_runningDetached = false;
  bool result = head->Validate();
  CAIAction* prev = head;
  while (!m_runningDetached && prev->next != nullptr) {
    CAIAction* follower = prev->next;
    const bool valid = follower->Validate();
    // A detached chain is left whole, because EndPass deletes it from its head.
    if (m_runningDetached) break;
    if (valid) {
      prev = follower;
      continue;
    }
    if (follower->required != 0) result = false;
    DropFollower(prev);
  }
  if (EndPass(head)) return;
  if (!result) PopFront();
}

void CAIActionStack::Run(float dt, CSoldierAI* ai) {
  if (m_count == 0) return;
  CAIAction* head = m_levels[0];
  m_running = head;
  m_runningDetached = false;
  bool result = head->Update(dt, ai);
  // Set after the call, so an action sees started as 0 in its first Update only.
  head->started = 1;
  CAIAction* prev = head;
  while (!m_runningDetached && prev->next != nullptr) {
    CAIAction* follower = prev->next;
    const bool keep = follower->Update(dt, ai);
    follower->started = 1;
    if (m_runningDetached) break;
    if (keep) {
      prev = follower;
      continue;
    }
    // A required follower that ends condemns the whole chain, yet the followers after it still get
    // their update in this pass.
    if (follower->required != 0) result = false;
    DropFollower(prev);
  }
  if (EndPass(head)) return;
  if (!result) PopFront();
}

uint32_t CAIActionStack::GetFrontStateHash() const {
  return m_count > 0 ? m_levels[0]->GetStateHash() : 0;
}

uint32_t CAIActionStack::GetFrontTypeCode() const {
  return m_count > 0 ? m_levels[0]->GetTypeCode() : 0;
}

// ---- the small kinds ----

bool CAIDeathAction::Update(float dt, CSoldierAI* ai) {
  if (started == 0) {
    m_ai = ai;
    if (m_ai != nullptr) m_ai->ReportDeath(m_delay);
  }
  m_delay -= dt * kActionTickSeconds;
  m_waited += dt * kActionTickSeconds;
  // The first update counts too: a delay of 1 s at one tick per update ends on the 60th.
  if (m_delay > 0.0f) return true;
  if (m_ai != nullptr) {
    PRINT_print(kPrintChannelGeneral,
                "CSoldierAI - soldier '%s' of team %d released %.2f s after its death pose\n",
                m_ai->OwnerName(), m_ai->GetTeam(), static_cast<double>(m_waited));
    CSoldierRigUser* user = m_ai->GetRigUser();
    if (CRuntimeRig* rig = user->GetRig()) {
      user->LeaveRigChain(rig);
      user->SetRig(nullptr);
    }
    // Comes last, after the message and the rig release, which still need the AI and its owner.
    m_ai->DestroyOwner();
  }
  m_ai = nullptr;
  return false;
}

bool CAIVoiceAction::Update(float, CSoldierAI* ai) {
  if (started == 0 && ai != nullptr) AIActions_Speak(m_voiceEvent, ai->GetOwner());
  // False in every case, so the action lasts one pass.
  return false;
}

void AIActions_SetVoiceSpeaker(AIVoiceSpeaker speaker) { gSpeaker = speaker; }

int32_t AIActions_Speak(uint32_t voiceEvent, CSoldier* soldier) {
  if (soldier == nullptr) return -1;
  const uint32_t voiceSet = soldier->VoiceSet();
  // An installed speaker replaces the default voice event entirely; setting null brings the
  // default back.
  if (gSpeaker != nullptr) return gSpeaker(voiceEvent, soldier, voiceSet);
  return SoldierVoiceEvent_Fire(voiceEvent, soldier, voiceSet);
}

// ---- creation ----

CAIStateAction* PushStateAction(CSoldierAI* ai, CRuntimeRig* rig, uint32_t poseHash,
                                CGameObject* target, uint32_t voiceEvent) {
  if (ai == nullptr) return nullptr;
  CAIStateAction* action = new CAIStateAction();
  if (action == nullptr) return nullptr;
  action->Init(ai, rig, poseHash, 0);
  if (target != nullptr) action->SetTarget(target);
  // A refused level would put the voice on another one.
  if (!ai->GetActionStack()->PushChain(action)) return nullptr;
  // The chain just pushed is the back level, so the voice becomes its follower.
  QueueVoiceAction(ai, voiceEvent);
  return action;
}

CAIVoiceAction* QueueVoiceAction(CSoldierAI* ai, uint32_t voiceEvent) {
  if (ai == nullptr || voiceEvent == kNoVoiceEvent) return nullptr;
  CAIActionStack* stack = ai->GetActionStack();
  // Tested before creating, as AppendToBack would delete the action on an empty stack and leave a
  // dangling pointer to return.
  if (stack->IsEmpty()) return nullptr;
  CAIVoiceAction* action = new CAIVoiceAction(voiceEvent);
  if (action == nullptr) return nullptr;
  stack->AppendToBack(action);
  return action;
}
