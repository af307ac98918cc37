#pragma once

// The session's Lua interpreter: the one state that runs the animation data's state-choice
// scripts and numeric expressions for a character, and the game functions those scripts call
// to read that character (its soldier AI, weapon, parent player or avatar body). The main loop
// opens it before a game session's level loads and closes it when the session ends; outside a
// session every run answers 0.
//
// Scripts are data and never stop the server: a run (with the runs it nests) has an
// instruction budget, the interpreter a share of the SYSTEM pool, every allocating call runs
// protected, and an expression stopped by either is not run again in that session. Only this
// folder includes Lua's headers. Main thread only.

#include <cstddef>
#include <cstdint>

#include "anim/anim_context.h"
#include "player/character/character_hooks.h"

class CCharacter;
class CSoldierAI;

// The instructions one run may execute, the runs it nests included.
constexpr uint32_t kLuaInstructionBudget = 100000;
// The budget is counted in steps of this many instructions.
constexpr uint32_t kLuaInstructionStep = 1000;
// The bytes of the SYSTEM pool the interpreter may hold at once.
constexpr size_t kLuaHeapShare = 512 * 1024;
// A run ends with a full collection while the interpreter holds more than this (kilobytes).
constexpr int kLuaCollectKilobytes = 32;

// Opens the session's interpreter (a state already open is closed first). A failure leaves
// none, with one ERROR line.
void RegisterLuaBindings();
// Closes it; the test build first says on "general" what the session compiled, refused and
// stopped (a session that ran no script says nothing).
void CloseLuaBindings();
bool LuaBindings_IsOpen();

// The state a state-choice chunk of `size` bytes chooses for the character: 0 unless the chunk
// calls SetStateChoice, the last call winning (also when the chunk fails afterwards). A
// precompiled chunk is not loaded (0).
int32_t RunStateChoiceScript(CCharacter* context, const char* buffer, uint32_t size,
                             const char* name);
// The value of the expression that the record's text holds, compiled once per text and
// session into a function kept in the interpreter's registry (the record caches its reference;
// the copies of a record that graph tasks hold share its text, and so its function): 0 for a
// text that does not compile, a value that is not a number or not finite, a failed call, and a
// text stopped earlier in the session.
float EvaluateScriptExpression(CCharacter* context, const AnimExpressionRecord& expression,
                               const char* name);

// The two above as the characters' script hooks (installed at start-up).
const CharacterScriptHooks& LuaBindings_CharacterScriptHooks();

// What the session did so far (from the open on; kept after the close until the next open).
struct LuaSessionCounts {
  uint32_t compiled = 0;  // expression texts that became a function
  uint32_t refused = 0;   // precompiled chunks refused (a text once, a state choice each run)
  uint32_t stopped = 0;   // runs stopped by the instruction budget or the heap share
};
LuaSessionCounts LuaBindings_SessionCounts();
// The bytes the interpreter holds in the SYSTEM pool (0 while closed).
size_t LuaBindings_HeapBytes();

// What every run does besides the script, for the benchmark's baselines: the count hook that
// spends the instruction budget, and the collection step after the outermost run. Both are on
// unless turned off here, and nothing in the server turns them off.
struct LuaRunOptions {
  bool instructionBudget = true;
  bool collectionStep = true;
};
void LuaBindings_SetRunOptions(const LuaRunOptions& options);

// The game functions in the order they are registered (SetStateChoice first).
const char* const* LuaBindings_FunctionNames(size_t* count);

// "GetTargetIsBelow": whether the soldier AI's target lies more than 30 degrees below it, by
// default the fire control's condition 7. A test may put its own question in; null restores
// the default.
using LuaTargetBelowQuery = bool (*)(CSoldierAI& ai);
void LuaBindings_SetTargetBelowQuery(LuaTargetBelowQuery query);
bool LuaBindings_DefaultTargetIsBelow(CSoldierAI& ai);
