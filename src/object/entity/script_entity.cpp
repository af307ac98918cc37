/*
 * Runs scripted gags on entities and provides the gag's action table, the event waiter and the
 * group broadcast. RunGag stores gag and index and enters RunFrom, which runs actions in index
 * order until one clears the continue flag or takes over the run. A timer message or a matching
 * event later calls RunNext, which resumes behind the waiting action. When the actions are
 * through, OnGagFinished is called, but not before the list of pending objects is empty. Gags are
 * found through a look-up function that has to be installed first.
 */
#include "object/entity/script_entity.h"

#include <algorithm>
#include <cstdio>

#include "engine/name_hash.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "platform/print.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

// While this is null, GagRegistry_Find answers null and starting a gag by name or hash does
// nothing.
GagLookup gGagLookup = nullptr;

void DeleteWaiter(CEventWaiter*& waiter) { DestroyInPool(kPoolGame, waiter); }

// Hands the message to the holder of every script object it visits.
class BroadcastVisitor : public CSubscriberVisitor {
 public:
  explicit BroadcastVisitor(const CMessage& message) : message_(message) {}
  void Visit(ScriptObject* instance) override {
    if (instance == nullptr || instance->m_pHolder == nullptr) return;
    const ScriptObjectServices& services = ScriptObject_Services();
    if (services.holderBroadcast != nullptr) services.holderBroadcast(instance->m_pHolder, message_);
  }

 private:
  // A reference, not a copy: the message has to outlive the visitor.
  const CMessage& message_;
};

}  // namespace

// ---- gags ----

CGagAction::~CGagAction() = default;

CScriptedGag::CScriptedGag(uint32_t nameHash, const char* name) : m_nameHash(nameHash) {
  // snprintf cuts a long name to the size of the buffer and still terminates it. Look-ups go by
  // the hash, so a cut name affects printed text alone.
  std::snprintf(m_diagnosticName, sizeof m_diagnosticName, "CScriptedGag::%s",
                name != nullptr ? name : "");
}

CScriptedGag::~CScriptedGag() { ClearActions(); }

// Takes ownership of the action and keeps the table sorted with one pair per index. With actions
// at 10 and 30, index 20 finds position 1 and is inserted before 30.
void CScriptedGag::SetAction(CGagAction* action, int32_t index) {
  const std::size_t at = FirstAtOrAfter(index);
  if (at < m_actions.size() && m_actions[at].first == index) {
    PRINT_print(kPrintChannelGeneral, "Tried to insert two Gag Actions both with Index=%d\n",
                index);
    CGagAction* replaced = m_actions[at].second;
    m_actions[at].second = action;
    // Setting the same action again at its index must not delete it, as the table still holds it.
    if (replaced != action) delete replaced;
  } else {
    m_actions.insert(m_actions.begin() + static_cast<std::ptrdiff_t>(at), {index, action});
  }
}

void CScriptedGag::RemoveAction(int32_t index) {
  const std::size_t at = FirstAtOrAfter(index);
  if (at < m_actions.size() && m_actions[at].first == index) {
    CGagAction* removed = m_actions[at].second;
    // The pair leaves the table before the action is deleted, so the destructor cannot reach it
    // through the gag.
    m_actions.erase(m_actions.begin() + static_cast<std::ptrdiff_t>(at));
    delete removed;
  } else {
    PRINT_print(kPrintChannelGeneral,
                "Trying to unregister a Gag Action that doesn't exist, index=%d\n", index);
  }
}

void CScriptedGag::ClearActions() {
  // Emptied first, so that an action's destructor never meets a half-cleared table.
  std::vector<std::pair<int32_t, CGagAction*>> actions;
  actions.swap(m_actions);
  for (const auto& pair : actions) delete pair.second;
}

std::size_t CScriptedGag::NullActionCount() const {
  return static_cast<std::size_t>(std::count_if(
      m_actions.begin(), m_actions.end(),
      [](const std::pair<int32_t, CGagAction*>& pair) { return pair.second == nullptr; }));
}

// Binary search for the first index not below the given one. With actions at 0, 5 and 10, index 6
// gives position 2; an index past the last gives the table's size.
std::size_t CScriptedGag::FirstAtOrAfter(int32_t index) const {
  const auto it = std::lower_bound(
      m_actions.begin(), m_actions.end(), index,
      [](const std::pair<int32_t, CGagAction*>& pair, int32_t key) { return pair.first < key; });
  return static_cast<std::size_t>(it - m_actions.begin());
}

void ScriptEntity_InstallGagLookup(GagLookup lookup) { gGagLookup = lookup; }

CScriptedGag* GagRegistry_Find(uint32_t nameHash) {
  return gGagLookup != nullptr ? gGagLookup(nameHash) : nullptr;
}

// ---- pending objects ----

// Watches one object the entity waits for; its deletion takes it off the list.
class CScriptEntity::PendingLink : public CObserverLink {
 public:
  explicit PendingLink(CScriptEntity* entity) : entity_(entity) {}
  void OnNotify(CObservable*, int32_t code) override {
    // The code is a set of bits, so other notifications may come along with the deletion; without
    // that bit the link stays.
    if ((code & kNotifyDeleted) == 0) return;
    SetSubject(nullptr);
    entity_->RemovePending(this);  // deletes this link
  }

  CScriptEntity* entity_;
  PendingLink* next = nullptr;
  PendingLink* previous = nullptr;
};

CScriptObjectBase::~CScriptObjectBase() = default;

CScriptEntity::CScriptEntity() = default;

CScriptEntity::~CScriptEntity() {
  DeleteWaiter(m_pWaiter);
  // Unlinks by hand instead of through RemovePending, which could call OnGagFinished on an entity
  // being destroyed.
  while (m_pPendingHead != nullptr) {
    PendingLink* link = m_pPendingHead;
    // The next link has to be read before this one is deleted.
    m_pPendingHead = link->next;
    link->SetSubject(nullptr);
    delete link;
  }
  m_pPendingTail = nullptr;
  m_pendingCount = 0;
}

// Appends without looking for duplicates: an object added twice has two links and counts twice, so
// it must be removed twice or be deleted before the wait ends.
bool CScriptEntity::AddPending(CObservable* object) {
  if (object == nullptr) return false;
  auto* link = new PendingLink(this);
  link->SetSubject(object);
  link->previous = m_pPendingTail;
  if (m_pPendingTail != nullptr) {
    m_pPendingTail->next = link;
  } else {
    m_pPendingHead = link;
  }
  m_pPendingTail = link;
  ++m_pendingCount;
  return true;
}

// The link must be in this entity's list; it is deleted here, so callers may not touch it
// afterwards.
void CScriptEntity::ErasePending(PendingLink* link) {
  if (link->previous != nullptr) {
    link->previous->next = link->next;
  } else {
    m_pPendingHead = link->next;
  }
  if (link->next != nullptr) {
    link->next->previous = link->previous;
  } else {
    m_pPendingTail = link->previous;
  }
  --m_pendingCount;
  delete link;
}

void CScriptEntity::RemovePending(CObserverLink* link) {
  PendingLink* found = nullptr;
  for (PendingLink* l = m_pPendingHead; l != nullptr; l = l->next) {
    // Compares addresses without reading through the argument, and yields the link in its derived
    // type.
    if (l == link) {
      found = l;
      break;
    }
  }
  // Only a removal ends the wait: a link not listed changes nothing.
  if (found == nullptr) return;
  ErasePending(found);
  // Index -1 means that the actions are through. While a gag still waits at an action, an empty
  // list alone does not finish it; RunFrom checks the count again at its end.
  if (m_pendingCount == 0 && m_actionIndex == -1) OnGagFinished();
}

void CScriptEntity::RemovePendingObject(CObservable* object) {
  for (PendingLink* l = m_pPendingHead; l != nullptr; l = l->next) {
    if (object != nullptr && l->Subject() == object) {
      RemovePending(l);
      // The link has just been deleted, so the loop cannot step on from it. This also limits a
      // call to one link per object.
      return;
    }
  }
}

// ---- running ----

void CScriptEntity::RunFrom(int32_t actionIndex) {
  CScriptedGag* gag = m_pGag;
  if (gag == nullptr) return;
  // Every run takes a new number, so an outer loop can tell that an action has started another run
  // inside it, even of the same gag.
  const uint32_t run = ++m_runSerial;
  bool continueFlag = true;
  for (std::size_t p = gag->FirstAtOrAfter(actionIndex); p < gag->PairCount(); ++p) {
    const std::pair<int32_t, CGagAction*>& pair = gag->Pair(p);
    // The pair's own index: after a gap, RunNext goes on past the waiting action.
    m_actionIndex = pair.first;
    // A null action is passed over and the loop goes on with the next index.
    if (CGagAction* action = pair.second) {
      action->m_state = CGagAction::State::kRunning;
      action->Run(this, &continueFlag);
      action->m_state = CGagAction::State::kStopped;
    }
    // A run started by the action (a zero wait, a new gag) or a stop has taken over.
    if (run != m_runSerial || m_pGag != gag) return;
    // The index stays on the waiting action, which is where RunNext picks up.
    if (!continueFlag) return;
  }
  // Set before the finish call, because RemovePending reads -1 as "through" if objects are still
  // pending.
  m_actionIndex = -1;
  if (m_pendingCount == 0) OnGagFinished();
}

void CScriptEntity::RunGagOf(CScriptEntity* source) {
  CScriptedGag* gag = source != nullptr ? source->GetGag() : nullptr;
  // Starts at index 0, so actions with negative indices are not run.
  if (gag != nullptr) RunGag(gag, 0);
}

void CScriptEntity::OnWaitOver(const CMessage*) { RunNext(); }

void CScriptEntity::RunGagByHash(uint32_t gagHash, int32_t actionIndex) {
  CScriptedGag* gag = GagRegistry_Find(gagHash);
  if (gag != nullptr) RunGag(gag, actionIndex);
}

void CScriptEntity::RunGag(CScriptedGag* gag, int32_t actionIndex) {
  m_pGag = gag;
  // RunFrom replaces this with the index of the action it actually reaches.
  m_actionIndex = actionIndex;
  RunFrom(actionIndex);
}

void CScriptEntity::RunGagByName(const char* gagName, int32_t actionIndex) {
  RunGagByHash(Crc32String(gagName != nullptr ? gagName : ""), actionIndex);
}

void CScriptEntity::OnGagFinished() {}

void CScriptEntity::RunNext() {
  if (m_pGag == nullptr) return;
  // One past the current index is enough, since RunFrom searches for the next one present: after
  // waiting at 5, index 6 leads to an action at 10.
  ++m_actionIndex;
  RunFrom(m_actionIndex);
}

CScriptedGag* CScriptEntity::GetGag() { return nullptr; }
CGameObject* CScriptEntity::GetGameObject() { return nullptr; }
CCharacter* CScriptEntity::GetCharacter() { return nullptr; }
CSoldier* CScriptEntity::GetSoldier() { return nullptr; }

void CScriptEntity::ClearGag() {
  m_pGag = nullptr;
  m_actionIndex = -1;
}

// Stores the position without running anything; RunNext then starts behind the given index.
void CScriptEntity::SetGag(CScriptedGag* gag, int32_t actionIndex) {
  m_pGag = gag;
  m_actionIndex = actionIndex;
}

void CScriptEntity::WaitForEvent(uint32_t eventId, const FlexPropList* groups) {
  // An entity holds one waiter at most, so the earlier one is destroyed before its pointer is
  // overwritten.
  DeleteWaiter(m_pWaiter);
  // The waiter keeps the pointer to the group list and reads it later, so the list has to outlive
  // it.
  m_pWaiter = CreateInPool<CEventWaiter>(kPoolGame, "", this, eventId, groups);
  if (m_pWaiter != nullptr) SubscribeEvent(m_pWaiter);
}

void CScriptEntity::WaitWithTimer(CEventTimer& timer, float ticks, CEventReceiver* receiver) {
  if (ticks == 0.0f) {
    // Called from within an action, this runs the rest of the gag nested; the outer RunFrom then
    // sees a newer serial and returns.
    RunNext();
    return;
  }
  // Negative and NaN times start the timer too, which fires at once.
  timer.StartTimer(ticks, kMsgWaitTimerExpired, receiver);
}

bool CScriptEntity::HandleWaitMessage(const CMessage& message) {
  if (message.GetTypeId() != kMsgWaitTimerExpired) return false;
  OnWaitOver(&message);
  return true;
}

// ---- waiter ----

CEventWaiter::CEventWaiter(CScriptEntity* entity, uint32_t eventId, const FlexPropList* groups)
    : m_pGroups(groups), m_pEntity(entity), m_eventId(eventId) {}

CEventWaiter::~CEventWaiter() = default;

void CEventWaiter::HandleEvent(const CMessage& message) {
  if (message.GetTypeId() != m_eventId) return;
  // Copied out because this waiter is gone by the time the entity is resumed.
  CScriptEntity* entity = m_pEntity;
  // Cleared before RunNext: the next action may call WaitForEvent, which destroys whatever waiter
  // the entity still points to, and that would be this one a second time.
  if (entity != nullptr && entity->m_pWaiter == this) entity->m_pWaiter = nullptr;
  UnsubscribeAll(this);
  CEventWaiter* self = this;
  DeleteWaiter(self);
  if (entity != nullptr) entity->RunNext();
}

int32_t CEventWaiter::GetSubscriptionCount() const {
  if (m_pGroups == nullptr || m_pGroups->ids == nullptr) return 0;
  return std::max(m_pGroups->count, 0);
}

uint32_t CEventWaiter::GetSubscriptionId(int32_t index) const {
  // An index outside the list answers 0 and never reads past the ids.
  if (index < 0 || index >= GetSubscriptionCount()) return 0;
  return m_pGroups->ids[index];
}

// ---- group broadcast ----

uint32_t CNameHashMessage::GetTypeId() const { return kNameHashMessageType; }
// The type id is fixed, so a request to change it is ignored.
void CNameHashMessage::SetTypeId(uint32_t) {}

CGroupBroadcastAction::CGroupBroadcastAction(const WorldEntry* entry)
    : m_pGroups(entry != nullptr ? entry->GetListProperty(kPropGroup) : nullptr),
      m_nameHash(entry != nullptr ? entry->GetStringHash(kPropBroadcastName) : Crc32String("")) {}

void CGroupBroadcastAction::Run(CScriptEntity*, bool*) {
  if (m_pGroups == nullptr || m_pGroups->ids == nullptr) return;
  const CNameHashMessage message(m_nameHash);
  BroadcastVisitor visitor(message);
  // Groups are visited one by one, so a script object subscribed to two of them is visited for
  // each.
  for (int32_t i = 0; i < m_pGroups->count; ++i) VisitSubscribers(m_pGroups->ids[i], visitor);
}

CGagAction* GroupBroadcastAction_Make(WorldEntry* entry) { return new CGroupBroadcastAction(entry); }
