#pragma once

// Script entities: the base of the runtime objects that run scripted gags, ordered lists of
// actions run one after another, stopping at an action that waits (a timer, an event, objects
// the entity spawned) and continuing where it stopped. Also the gag types as far as entities
// use them, the event waiter, the group-broadcast action and its message. Main thread only.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/math/matrix4.h"
#include "object/base/object_root.h"
#include "object/entity/event_receiver.h"
#include "object/entity/event_timer.h"
#include "object/entity/message.h"

class CCharacter;
class CGameObject;
class CScriptEntity;
class CSoldier;
struct FlexPropList;
struct WorldEntry;

// "WaitTimerExpired": the message of an entity's wait timer.
constexpr uint32_t kMsgWaitTimerExpired = 0xF9FA9C95u;
// The class name hash of the group-broadcast action, and the type of its message.
constexpr uint32_t kGroupBroadcastActionClass = 0xBD8A57ABu;
constexpr uint32_t kNameHashMessageType = 0xC34DB71Bu;
// The string property that names what the group-broadcast action hands on.
constexpr uint32_t kPropBroadcastName = 0xE2531FD0u;

// One step of a gag. Its state names "Running" while Run executes, "Stopped" otherwise.
class CGagAction {
 public:
  enum class State : uint32_t { kStopped = 0, kRunning = 1 };
  virtual ~CGagAction();
  // Clearing the flag makes the entity wait (the action has started what it waits for).
  virtual void Run(CScriptEntity* entity, bool* continueFlag) = 0;

  State m_state = State::kStopped;
};

// A gag: its actions by ascending index. Null actions (a class without maker) are skipped.
// The gag owns its actions: a replaced, removed or cleared action is deleted, since the
// level's tables are rebuilt on every reload.
class CScriptedGag {
 public:
  // Room for "CScriptedGag::" and a name of useful length; longer names are cut.
  static constexpr std::size_t kDiagnosticNameSize = 64;

  explicit CScriptedGag(uint32_t nameHash, const char* name = "");
  CScriptedGag(const CScriptedGag&) = delete;
  CScriptedGag& operator=(const CScriptedGag&) = delete;
  ~CScriptedGag();
  // Stores the action under the index, deleting one there (and saying so on "general").
  void SetAction(CGagAction* action, int32_t index);
  // Deletes the action; a missing index is only reported.
  void RemoveAction(int32_t index);
  // Deletes every action.
  void ClearActions();
  // The first pair whose index is at least the given one, or PairCount().
  std::size_t FirstAtOrAfter(int32_t index) const;
  std::size_t PairCount() const { return m_actions.size(); }
  const std::pair<int32_t, CGagAction*>& Pair(std::size_t i) const { return m_actions[i]; }
  std::size_t NullActionCount() const;
  uint32_t NameHash() const { return m_nameHash; }
  const char* DiagnosticName() const { return m_diagnosticName; }

 private:
  std::vector<std::pair<int32_t, CGagAction*>> m_actions;
  uint32_t m_nameHash;
  char m_diagnosticName[kDiagnosticNameSize];
};

// The gag registry's look-up by gag name hash (null: no such gag). The registry installs it;
// until then no gag is found.
using GagLookup = CScriptedGag* (*)(uint32_t nameHash);
void ScriptEntity_InstallGagLookup(GagLookup lookup);
CScriptedGag* GagRegistry_Find(uint32_t nameHash);

// The base of script entities' table: a destructor and the owning-object query.
class CScriptObjectBase {
 public:
  virtual ~CScriptObjectBase();
  // The object the entity belongs to.
  virtual CObservable* GetOwningObject() = 0;
};

class CEventWaiter;

class CScriptEntity : public CScriptObjectBase {
 public:
  CScriptEntity();
  CScriptEntity(const CScriptEntity&) = delete;
  CScriptEntity& operator=(const CScriptEntity&) = delete;
  // Deletes the waiter and lets every pending object go.
  ~CScriptEntity() override;

  // Called by a pending link whose object is deleted; when the list is then empty and no gag
  // runs, the gag is finished.
  virtual void RemovePending(CObserverLink* link);
  // Runs the gag the source names from action 0 (nothing without a source or gag).
  virtual void RunGagOf(CScriptEntity* source);
  // The wait is over: the gag goes on.
  virtual void OnWaitOver(const CMessage* message);
  // Unknown hashes are ignored.
  virtual void RunGagByHash(uint32_t gagHash, int32_t actionIndex);
  virtual void RunGag(CScriptedGag* gag, int32_t actionIndex);
  virtual void RunGagByName(const char* gagName, int32_t actionIndex);
  // Derived entities clear the gag and cancel their wait timer.
  virtual void StopGag() = 0;
  virtual void OnGagFinished();
  // With a gag set: on from the action after the current one.
  virtual void RunNext();
  // The gag the entity names for RunGagOf; null here.
  virtual CScriptedGag* GetGag();
  virtual CGameObject* GetGameObject();
  virtual CCharacter* GetCharacter();
  virtual CSoldier* GetSoldier();
  virtual void GetPosition(RQ::Vector3* out) = 0;
  virtual void GetTransform(RQ::Matrix4* out) = 0;
  virtual void Wait(float ticks) = 0;

  void ClearGag();
  void SetGag(CScriptedGag* gag, int32_t actionIndex);
  // Replaces the waiter with one for the event under the group list (null: id 0).
  void WaitForEvent(uint32_t eventId, const FlexPropList* groups);
  // Watches the object until it is deleted or removed; false without one.
  bool AddPending(CObservable* object);
  // Removes the link watching the object (nothing when none does).
  void RemovePendingObject(CObservable* object);
  int32_t PendingCount() const { return m_pendingCount; }
  // For the derived entity's receiver: "WaitTimerExpired" ends the wait (true); other
  // messages are not the entity's (false).
  bool HandleWaitMessage(const CMessage& message);

  CScriptedGag* m_pGag = nullptr;
  int32_t m_actionIndex = 0;
  CEventWaiter* m_pWaiter = nullptr;

 protected:
  // The wait of a derived entity through its own timer, aimed at its receiver: 0 goes on at
  // once; any other value (NaN included) starts the timer with "WaitTimerExpired".
  void WaitWithTimer(CEventTimer& timer, float ticks, CEventReceiver* receiver);

 private:
  class PendingLink;
  // Runs from the first pair at or after the index.
  void RunFrom(int32_t actionIndex);
  void ErasePending(PendingLink* link);

  // Counts runs: an action that starts a run of its own ends the run that called it.
  uint32_t m_runSerial = 0;
  int32_t m_pendingCount = 0;
  PendingLink* m_pPendingHead = nullptr;
  PendingLink* m_pPendingTail = nullptr;
};

// Subscribed under its group list; the awaited event ends the wait: the waiter leaves the
// entity and the table, deletes itself, and the entity goes on.
class CEventWaiter : public CEventReceiver {
 public:
  CEventWaiter(CScriptEntity* entity, uint32_t eventId, const FlexPropList* groups);
  ~CEventWaiter() override;
  void HandleEvent(const CMessage& message) override;
  int32_t GetSubscriptionCount() const override;
  uint32_t GetSubscriptionId(int32_t index) const override;

  const FlexPropList* m_pGroups;
  CScriptEntity* m_pEntity;
  uint32_t m_eventId;
};

// A name hash handed to the objects of a group.
class CNameHashMessage : public CMessage {
 public:
  explicit CNameHashMessage(uint32_t nameHash) : m_nameHash(nameHash) {}
  uint32_t GetTypeId() const override;
  // The type stays fixed.
  void SetTypeId(uint32_t typeId);

  uint32_t m_nameHash;
};

// The group-broadcast action: built from its entry's Group list and name property; each run
// hands the name hash to every holder subscribed under the list's ids, and the gag goes on.
class CGroupBroadcastAction : public CGagAction {
 public:
  explicit CGroupBroadcastAction(const WorldEntry* entry);
  void Run(CScriptEntity* entity, bool* continueFlag) override;

  const FlexPropList* m_pGroups;
  uint32_t m_nameHash;
};
CGagAction* GroupBroadcastAction_Make(WorldEntry* entry);
