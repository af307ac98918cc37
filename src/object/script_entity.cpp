/*
 * Gives the scripted-gag and event-waiting classes bodies that mostly ignore their arguments:
 * lookups return null, counts return 0 and the run calls change nothing. What has an effect is the
 * event waiter's constructor, the fixed message type and the maker of broadcast actions.
 */
#include "object/script_entity.h"

CGagAction::~CGagAction() = default;
void CScriptedGag::SetAction(CGagAction*, int32_t) {}
void CScriptedGag::RemoveAction(int32_t) {}
// The size is one past the last index, so a caller must compare before indexing.
std::size_t CScriptedGag::FirstAtOrAfter(int32_t) const { return m_actions.size(); }
void ScriptEntity_InstallGagLookup(GagLookup) {}
CScriptedGag* GagRegistry_Find(uint32_t) { return nullptr; }
GagActionMaker GagAction_FindMaker(uint32_t) { return nullptr; }
CScriptObjectBase::~CScriptObjectBase() = default;
CScriptEntity::CScriptEntity() = default;
CScriptEntity::~CScriptEntity() = default;
void CScriptEntity::RemovePending(CObserverLink*) {}
void CScriptEntity::RunGagOf(CScriptEntity*) {}
void CScriptEntity::OnWaitOver(const CMessage*) {}
void CScriptEntity::RunGagByHash(uint32_t, int32_t) {}
void CScriptEntity::RunGag(CScriptedGag*, int32_t) {}
void CScriptEntity::RunGagByName(const char*, int32_t) {}
void CScriptEntity::OnGagFinished() {}
void CScriptEntity::RunNext() {}
CScriptedGag* CScriptEntity::GetGag() { return nullptr; }
CGameObject* CScriptEntity::GetGameObject() { return nullptr; }
CCharacter* CScriptEntity::GetCharacter() { return nullptr; }
CSoldier* CScriptEntity::GetSoldier() { return nullptr; }
void CScriptEntity::ClearGag() {}
void CScriptEntity::SetGag(CScriptedGag*, int32_t) {}
void CScriptEntity::WaitForEvent(uint32_t, const FlexPropList*) {}
bool CScriptEntity::AddPending(CObservable*) { return false; }
void CScriptEntity::RemovePendingObject(CObservable*) {}
void CScriptEntity::WaitWithTimer(CEventTimer&, float, CEventReceiver*) {}
void CScriptEntity::RunFrom(int32_t) {}
void CScriptEntity::ErasePending(PendingLink*) {}
// Only stores its arguments; the body subscribes to nothing.
CEventWaiter::CEventWaiter(CScriptEntity* entity, uint32_t eventId, const FlexPropList* groups)
    : m_pGroups(groups), m_pEntity(entity), m_eventId(eventId) {}
CEventWaiter::~CEventWaiter() = default;
void CEventWaiter::HandleEvent(const CMessage&) {}
int32_t CEventWaiter::GetSubscriptionCount() const { return 0; }
// With a count of 0 no index is valid, and any index yields 0.
uint32_t CEventWaiter::GetSubscriptionId(int32_t) const { return 0; }
uint32_t CNameHashMessage::GetTypeId() const { return kNameHashMessageType; }
// Ignores the new id, so GetTypeId keeps returning the class's constant.
void CNameHashMessage::SetTypeId(uint32_t) {}
// The entry is not read: the groups stay null and the hash 0.
CGroupBroadcastAction::CGroupBroadcastAction(const WorldEntry*) : m_pGroups(nullptr), m_nameHash(0) {}
void CGroupBroadcastAction::Run(CScriptEntity*, bool*) {}
// Nothing here keeps the new action, so the caller holds the only pointer to it.
CGagAction* GroupBroadcastAction_Make(WorldEntry* entry) { return new CGroupBroadcastAction(entry); }
