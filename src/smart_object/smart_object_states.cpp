/*
 * Builds state machines from smart-object type records and interprets the action text on their
 * transitions. An event picks a transition, whose stored record supplies the text; the text is cut
 * into lines, each line into a name and parameters, and the name's hash finds the action to
 * execute. Actions then read their parameters through the helpers at the end, which resolve them
 * against the object's placed entry. The registry, the nesting depth and the warning flag are
 * shared by all objects.
 */
#include "smart_object/smart_object_states.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "engine/name_hash.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/message.h"
#include "object/entity/state_machine.h"
#include "platform/print.h"
#include "smart_object/level_smart_objects.h"
#include "smart_object/smart_object_actions.h"
#include "smart_object/smart_object.h"
#include "smart_object/smart_object_manager.h"

namespace {

// Filled before main by the actions' constructors: a function-local map, so that the order
// of the static constructors does not matter.
std::map<uint32_t, SmartObjectAction*>& ActionRegistry() {
  // The map is complete before the first action's constructor finishes, so at exit it outlives the
  // static actions, whose destructors still look themselves up in it.
  static std::map<uint32_t, SmartObjectAction*> registry;
  return registry;
}

// Counts the RunActionText calls now on the stack, across all objects, not per object.
int32_t gActionTextDepth = 0;
bool gActionTextDepthWarned = false;

// Copies at most 511 characters of the first `length` of the text.
void CopyLine(char (&buffer)[kSmartObjectLineBytes], const char* text, std::size_t length) {
  // Leaves room for the terminator: a line of 600 characters is cut to 511.
  if (length > kSmartObjectLineBytes - 1) length = kSmartObjectLineBytes - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

bool IsParamSeparator(char c) { return c == ' ' || c == ','; }

FlexPropHandle PlacedProperties(const CSmartObject* object) {
  const WorldEntry* entry = object != nullptr ? object->PlacedEntry() : nullptr;
  return entry != nullptr ? entry->instance : nullptr;
}

bool IsProperty(const char* param) { return param != nullptr && param[0] == '@'; }

}  // namespace

// Keeps the catalogue's object file in every program that runs action text.
int32_t (*volatile gSmartObjectActionCatalogue)() = &SmartObjectActions_Catalogued;

// The emplace does not overwrite, so a second action with the same id exists but is not found.
SmartObjectAction::SmartObjectAction(uint32_t id) : id_(id) { ActionRegistry().emplace(id, this); }

SmartObjectAction::~SmartObjectAction() {
  auto& registry = ActionRegistry();
  const auto it = registry.find(id_);
  // The pointer is compared as well as the id, so destroying an action that lost its id to an
  // earlier one leaves the earlier one registered.
  if (it != registry.end() && it->second == this) registry.erase(it);
}

SmartObjectAction* SmartObjectActions_Find(uint32_t id) {
  const auto& registry = ActionRegistry();
  const auto it = registry.find(id);
  return it != registry.end() ? it->second : nullptr;
}

int32_t SmartObjectActions_Count() { return static_cast<int32_t>(ActionRegistry().size()); }

// ---- state definitions ----

void BuildStateDefinitions(SmartObjectTypeRecord& type) {
  // Two passes, because a transition may lead to a state further down the list. If the first state
  // targets the second, the second's definition must exist before the first's table is filled.
  for (SOBState* state : type.states) {
    if (state == nullptr || state->definition != nullptr) continue;
    // The definition keeps the raw address of the state record, so the record must stay in place
    // as long as the definition is used. A failed allocation leaves null, and the second pass
    // skips that state.
    state->definition = new (std::nothrow) DynamicStateDef(
        kSmartObjectStateName, nullptr, &SmartObject_EnterState, nullptr,
        reinterpret_cast<uintptr_t>(state));
  }
  for (SOBState* state : type.states) {
    if (state == nullptr || state->definition == nullptr) continue;
    DynamicStateDef& definition = *state->definition;
    // Built once: a state that two types list keeps its first table.
    if (definition.m_pTransitions != nullptr) continue;
    const int32_t count = static_cast<int32_t>(state->transitions.size());
    // One row more than the records: with three transitions, rows 0 to 2 hold them and row 3 holds
    // the smart-object query.
    if (!definition.AllocTransitions(count + 1)) continue;
    for (int32_t i = 0; i < count; ++i) {
      const SOBStateTransition* transition = state->transitions[static_cast<std::size_t>(i)];
      const StateDef* target =
          transition->target != nullptr ? transition->target->definition : nullptr;
      // The record's address travels as the transition's extra value, and RunTransitionActions
      // casts it back. The record must therefore not move or be freed while the table is in use.
      definition.SetTransition(i, transition->event, target, &RunTransitionActions,
                               reinterpret_cast<uintptr_t>(transition));
    }
    // The query's target is the state itself, so asking does not lead to another state.
    definition.SetTransition(count, kQuerySmartObject, &definition, &AnswerSmartObject, 0);
  }
}

void RunTransitionActions(void* owner, const CMessage&, const StateTransition& transition) {
  const auto* record = reinterpret_cast<const SOBStateTransition*>(transition.m_extra);
  if (owner == nullptr || record == nullptr) return;
  // Here the owner is the smart object's own address, so the machine must have been given a
  // CSmartObject pointer; a pointer to another base would be misread after passing through void.
  RunActionText(static_cast<CSmartObject*>(owner), record->actionText);
}

void AnswerSmartObject(void* owner, const CMessage& message, const StateTransition&) {
  // The reply goes back through the message, which arrives const, hence the cast. A message
  // without an answer place is left unanswered.
  uintptr_t* place = const_cast<CMessage&>(message).GetAnswerPlace();
  if (place == nullptr) return;
  *place = reinterpret_cast<uintptr_t>(static_cast<CSmartObject*>(owner));
}

// ---- action text ----

void RunActionText(CSmartObject* object, const char* text) {
  // Depths 0 to 15 run and the seventeenth nested call is skipped whole, including its navigation
  // update. This stops text whose events trigger the same text again from exhausting the stack.
  if (gActionTextDepth >= kSmartObjectActionTextDepth) {
    if (!gActionTextDepthWarned) {
      gActionTextDepthWarned = true;
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: CSmartObject - action text nested %d deep skipped; a transition's "
                  "action sends its own event\n",
                  kSmartObjectActionTextDepth);
    }
    return;
  }
  ++gActionTextDepth;
  if (text != nullptr) {
    const char* line = text;
    while (*line != '\0') {
      const char* end = std::strchr(line, '\n');
      const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
      // Empty lines are passed over, and the result of each line is ignored, so a bad line does
      // not stop the ones after it. The text "a\n\nb" runs a, then b.
      if (length > 0) {
        char buffer[kSmartObjectLineBytes];
        CopyLine(buffer, line, length);
        ExecuteActionLine(object, buffer);
      }
      if (end == nullptr) break;
      line = end + 1;
    }
  }
  // Nothing between the increment and here returns early, so the depth stays balanced.
  --gActionTextDepth;
  if (object == nullptr) return;
  // A type-less object has no state, and blocks nothing.
  const SOBState* state = object->CurrentState();
  const bool blocks = state != nullptr && state->Has(kSOBFlagBlocksNavigation);
  // The object's flag still holds the value from the previous run. Testing both covers entering a
  // blocking state and leaving one, where regions have to be opened again; when neither blocks,
  // the update is skipped.
  if (object->BlocksNavigation() || blocks) SmartObjects_UpdateNavBlocking();
  object->SetBlocksNavigation(blocks);
}

int32_t ExecuteActionLine(CSmartObject* object, const char* line) {
  if (line == nullptr) return -1;
  char buffer[kSmartObjectLineBytes];
  // Works on a copy because the words are terminated in place, which would damage the caller's
  // text.
  CopyLine(buffer, line, std::strlen(line));
  char* cursor = buffer;
  while (*cursor == ' ') ++cursor;
  if (*cursor == '\0') return -1;
  char* name = cursor;
  while (*cursor != '\0' && *cursor != ' ') ++cursor;
  if (*cursor != '\0') *cursor++ = '\0';
  SmartObjectAction* action = SmartObjectActions_Find(Crc32String(name));
  if (action == nullptr) return -1;

  const char* params[kSmartObjectMaxParams] = {};
  uint32_t count = 0;
  // Runs of separators count as one, so "1,,2" is two parameters and an empty one cannot be
  // written.
  while (count < static_cast<uint32_t>(kSmartObjectMaxParams)) {
    while (IsParamSeparator(*cursor)) ++cursor;
    if (*cursor == '\0') break;
    params[count++] = cursor;
    while (*cursor != '\0' && !IsParamSeparator(*cursor)) ++cursor;
    if (*cursor != '\0') *cursor++ = '\0';
  }
  if (count < action->MinParams() || count > action->MaxParams()) return -1;
  // The parameters point into this function's buffer, so an action that needs one later must copy
  // it. The object is passed on unchecked and may be null.
  action->Execute(object, params);
  return 0;
}

void SmartObjectActionText_NewLevel() { gActionTextDepthWarned = false; }

// ---- parameters ----

int32_t SmartObjectText_ToInt(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // Takes one sign character at most and moves past it whichever it is.
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  // Unsigned arithmetic makes overflow wrap in a defined way: "4294967295" reads as -1. Reading
  // stops at the first non-digit, so "-12abc" gives -12, and text without digits gives 0.
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10u + static_cast<uint32_t>(*text++ - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

float SmartObjectText_ToFloat(const char* text) {
  if (text == nullptr) return 0.0f;
  const float value = std::strtof(text, nullptr);
  // Replaces infinities and NaN, which strtof accepts as words and which "1e99" also produces by
  // overflow.
  return std::isfinite(value) ? value : 0.0f;
}

// Does not return null. A literal comes back as the same pointer, so it lives only as long as the
// line it was cut from.
const char* SmartObjectParam_Text(const CSmartObject* object, const char* param) {
  if (param == nullptr) return "";
  if (!IsProperty(param)) return param;
  const char* text = FlexProp_GetStringByName(PlacedProperties(object), param + 1);
  return text != nullptr ? text : "";
}

int32_t SmartObjectParam_Int(const CSmartObject* object, const char* param) {
  // A null parameter is not a property and takes the literal path, so an optional parameter left
  // off the line reads as 0.
  if (!IsProperty(param)) return SmartObjectText_ToInt(param);
  return FlexProp_GetIntByName(PlacedProperties(object), param + 1);
}

float SmartObjectParam_Float(const CSmartObject* object, const char* param) {
  if (!IsProperty(param)) return SmartObjectText_ToFloat(param);
  // Stored values go through the same finite check as literals, so an action does not receive NaN
  // from either source.
  const float value = FlexProp_GetFloatByName(PlacedProperties(object), param + 1);
  return std::isfinite(value) ? value : 0.0f;
}

const FlexPropList* SmartObjectParam_List(const CSmartObject* object, const char* param) {
  if (!IsProperty(param)) return nullptr;
  return FlexProp_GetListByName(PlacedProperties(object), param + 1);
}
