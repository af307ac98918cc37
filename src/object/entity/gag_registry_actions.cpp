/*
 * Implements four built-in gag actions and their makers. A maker hands the world entry to the
 * constructor, which keeps the parameters; Run later acts on them and steers
 * CScriptEntity::RunFrom through the continue flag, which stops the gag's loop when cleared.
 */
#include "object/entity/gag_registry_actions.h"

#include <algorithm>
#include <new>

#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/entity/object_message.h"

namespace {

const FlexPropList* GagActionList(const WorldEntry* entry, uint32_t hash) {
  return entry != nullptr ? FlexProp_GetList(entry->instance, hash) : nullptr;
}

// A null list, a list without ids and a negative count all read as 0, so the loops over ids need
// no further checks.
int32_t GagActionListCount(const FlexPropList* list) {
  return list != nullptr && list->ids != nullptr ? std::max(list->count, 0) : 0;
}

}  // namespace

void CGagFade::Run(CScriptEntity*, bool*) {}

CGagSendMessages::CGagSendMessages(const WorldEntry* entry)
    : m_pGroups(GagActionList(entry, kPropGroup)),
      m_pMessageIds(GagActionList(entry, kPropGagMessageIds)) {}

void CGagSendMessages::Run(CScriptEntity*, bool*) {
  const int32_t messages = GagActionListCount(m_pMessageIds);
  const int32_t groups = GagActionListCount(m_pGroups);
  for (int32_t m = 0; m < messages; ++m) {
    // The recipients are added afresh for each message. With 2 message ids and 3 groups, two
    // messages go out, each with room for 3 recipients.
    CObjectMessage message(m_pMessageIds->ids[m], groups, 0);
    for (int32_t g = 0; g < groups; ++g) message.AddRecipient(m_pGroups->ids[g]);
    SendEvent(message);
  }
}

void CGagStop::Run(CScriptEntity* entity, bool* continueFlag) {
  // With the flag cleared, RunFrom returns before its end, where it would call OnGagFinished.
  if (continueFlag != nullptr) *continueFlag = false;
  if (entity != nullptr) entity->StopGag();
}

// Seconds become ticks here once: 2 s gives 119.88 ticks. A null entry gives 0, which Run treats
// as no wait.
CGagWait::CGagWait(const WorldEntry* entry)
    : m_ticks(entry != nullptr ? FlexProp_GetFloat(entry->instance, kPropGagWaitSeconds) *
                                     kGagTicksPerSecond
                               : 0.0f) {}

void CGagWait::Run(CScriptEntity* entity, bool* continueFlag) {
  // NaN is not above 0: it goes on, as a zero wait does.
  if (!(m_ticks > 0.0f)) return;
  // Ends the current loop but leaves the entity's action index on this action, so that RunNext can
  // go on behind it.
  if (continueFlag != nullptr) *continueFlag = false;
  if (entity != nullptr) entity->Wait(m_ticks);
}

CGagAction* GagFade_Make(WorldEntry*) { return new (std::nothrow) CGagFade; }
CGagAction* GagSendMessages_Make(WorldEntry* entry) {
  return new (std::nothrow) CGagSendMessages(entry);
}
CGagAction* GagStop_Make(WorldEntry*) { return new (std::nothrow) CGagStop; }
CGagAction* GagWait_Make(WorldEntry* entry) { return new (std::nothrow) CGagWait(entry); }
