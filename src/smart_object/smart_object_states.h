#pragma once

// The state machines of smart objects and the action text their transitions run. Each state
// record becomes one state definition whose entry applies the state to the smart object; each
// of its transition records one transition whose action runs the record's action text; a
// last transition answers the question "which smart object is this" (kQuerySmartObject).
// Action text is lines of words: an action's name and up to 11 parameters, the actions
// found by the name hash in a registry that fills itself before main. Main thread only.

#include <cstdint>

class CMessage;
class CSmartObject;
struct FlexPropList;
struct SmartObjectTypeRecord;
struct StateTransition;

// The longest line an action sees (511 characters and the terminator).
constexpr int32_t kSmartObjectLineBytes = 512;
constexpr int32_t kSmartObjectMaxParams = 11;
// Action text run from action text (a transition whose action sends its own event) goes no
// deeper than this.
constexpr int32_t kSmartObjectActionTextDepth = 16;
// Every smart-object state has this name.
constexpr const char* kSmartObjectStateName = "Unknown";

class SmartObjectAction {
 public:
  // Enters itself in the registry under the id (the name hash of its name); an id already
  // held keeps its first action.
  explicit SmartObjectAction(uint32_t id);
  // Leaves the registry.
  virtual ~SmartObjectAction();
  SmartObjectAction(const SmartObjectAction&) = delete;
  SmartObjectAction& operator=(const SmartObjectAction&) = delete;

  // The parameters: kSmartObjectMaxParams texts, null past the line's count.
  virtual void Execute(CSmartObject* object, const char* const* params) = 0;
  virtual uint32_t MaxParams() const = 0;
  virtual uint32_t MinParams() const = 0;

  uint32_t Id() const { return id_; }

 private:
  uint32_t id_;
};

// The action registered under the id; null for none.
SmartObjectAction* SmartObjectActions_Find(uint32_t id);
int32_t SmartObjectActions_Count();

// Builds the state definition of each of the type's states that has none yet (a state two
// types list is built once), then each one's transitions.
void BuildStateDefinitions(SmartObjectTypeRecord& type);
// The transition action: the extra transition record's action text on the owning object.
void RunTransitionActions(void* owner, const CMessage& message, const StateTransition& transition);
// The final transition's action: the owning object into the message's answer place.
void AnswerSmartObject(void* owner, const CMessage& message, const StateTransition& transition);

// Runs each line of the text in order, then updates the navigation blocking when the object's
// last state or its current one blocks navigation (the object's flag then follows its state).
void RunActionText(CSmartObject* object, const char* text);
// 0 when an action ran; -1 for a line without a name, an unknown name or a parameter count
// outside the action's limits.
int32_t ExecuteActionLine(CSmartObject* object, const char* line);
// The next level warns again of action text nested too deep.
void SmartObjectActionText_NewLevel();

// Action parameters: a leading '@' names a property of the object's placed entry (by the
// name hash of the rest); anything else is literal. Integers read as 32 bits with wrap, a
// float that is not finite reads 0.0; a missing property gives "", 0, 0.0, the empty list.
const char* SmartObjectParam_Text(const CSmartObject* object, const char* param);
int32_t SmartObjectParam_Int(const CSmartObject* object, const char* param);
float SmartObjectParam_Float(const CSmartObject* object, const char* param);
// Null (and nothing read) for a parameter without the '@'.
const FlexPropList* SmartObjectParam_List(const CSmartObject* object, const char* param);
// The literal readings.
int32_t SmartObjectText_ToInt(const char* text);
float SmartObjectText_ToFloat(const char* text);
