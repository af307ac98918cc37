/*
 * Keeps the installed service table and answers the script-object interface as an empty world:
 * creation returns nonzero with a null object, no object is live and the counts are zero. Callers
 * that test the result or the live check therefore take their no-script path. An owner pairs a
 * record with an observed subject, and a handle drops its subject when that subject reports
 * deletion.
 */
#include "object/script_object.h"

namespace {
const ScriptObjectServices kNoServices{};
const ScriptObjectServices* gServices = &kNoServices;
}  // namespace

CObjectHandle::~CObjectHandle() = default;
void CObjectHandle::OnNotify(CObservable*, int32_t code) {
  // Tested as a bit, so a code that combines deletion with other flags still clears the subject.
  if ((code & kNotifyDeleted) != 0) SetSubject(nullptr);
}

void ScriptObject_InstallServices(const ScriptObjectServices* services) {
  // Null brings back the empty table, so ScriptObject_Services can dereference the pointer
  // unchecked.
  gServices = services != nullptr ? services : &kNoServices;
}
const ScriptObjectServices& ScriptObject_Services() { return *gServices; }

void ScriptObjectPool_Init(void*, std::size_t) {}
void ScriptObjectPool_Shutdown() {}
int32_t ScriptObjectPool_InUse() { return 0; }
bool ScriptObjectPool_Owns(const ScriptObject*) { return false; }
int32_t ScriptObject_Create(const char*, ScriptObject** out, CObservable*, WorldEntry*) {
  // Cleared even though creation fails, so a caller that ignores the result finds null.
  if (out != nullptr) *out = nullptr;
  return 1;
}
void ScriptObject_Destroy(ScriptObject*) {}
void ScriptObject_Free(ScriptObject*) {}
void DestroyAllScriptObjects() {}
ScriptObject* ScriptObject_LiveHead() { return nullptr; }
int32_t ScriptObject_LiveCount() { return 0; }
bool ScriptObject_IsLive(const ScriptObject*) { return false; }
uint32_t ScriptObject_Generation() { return 0; }
uint32_t ScriptObject_SerialCounter() { return 0; }
void ScriptObject_SetSerialCounter(uint32_t) {}
CPlayerBase* Handle_GetPlayerBase(const ScriptObject*) { return nullptr; }
CSoldier* Handle_GetSoldier(const ScriptObject*) { return nullptr; }
void* PoolArray_Take(int32_t, std::size_t, uint32_t) { return nullptr; }
void PoolArray_Give(int32_t, void*) {}

ScriptObjectOwner::ScriptObjectOwner(ScriptObject* record, CObservable* owner) { Set(record, owner); }
ScriptObjectOwner::~ScriptObjectOwner() = default;
void ScriptObjectOwner::Set(ScriptObject* record, CObservable* owner) {
  m_pScriptObject = record;
  m_owner.SetSubject(owner);
}
CObservable* ScriptObjectOwner::GetOwner() const { return m_owner.Subject(); }
void ScriptObjectOwner::OnReleased() {}
void DestroyReceiverInstance(ScriptObjectOwner*) {}
