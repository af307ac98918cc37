// The session's interpreter: its heap over the SYSTEM pool, the registration, the runs of
// state-choice chunks and expressions with their budget, and the expressions' cache.
//
// Lua 5.1 ends the process (after its panic function) on an error raised outside a protected
// call, and any allocation can raise one. So every call that may allocate runs inside
// lua_pcall, lua_cpcall or the loader (which protects itself); what runs outside them only
// reads the registry, moves the stack top or counts the heap.

#include "ai/lua_bindings/lua_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ai/ai_fire_control.h"
#include "ai/lua_bindings/lua_formulas.h"
#include "ai/lua_bindings/lua_internal.h"
#include "ai/soldier_ai.h"
#include "engine/math/vector.h"
#include "object/entity/ai_tracked_objects.h"
#include "platform/print.h"
#include "player/character/character.h"
#include "system/memory_manager.h"

static_assert(sizeof(uintptr_t) >= 8, "an expression's cache holds the session and the reference");

namespace {

constexpr const char* kHeapTag = "Lua";
constexpr uint32_t kHeapAlignment = 16;
constexpr const char* kExpressionGlobal = "luaBeastExpr";
constexpr const char* kWrapperHead = "luaBeastExpr = function() return ";
constexpr const char* kWrapperTail = " end";
// The first byte of a precompiled chunk.
constexpr unsigned char kPrecompiledMark = 0x1B;
// An expression's reference besides the registry's own: no function (Lua's LUA_REFNIL), and
// stopped for the rest of the session.
constexpr int32_t kNoFunction = LUA_REFNIL;
constexpr int32_t kStopped = LUA_NOREF;
// How much of an expression's text a WARNING line shows.
constexpr size_t kPreviewBytes = 40;

struct Heap {
  size_t bytes = 0;
  // An allocation of a run was refused (the share, or the pool).
  bool refusedInRun = false;
};

struct Session {
  lua_State* L = nullptr;
  // Each open takes the next; an expression's cache of another one is stale.
  uint32_t generation = 0;
  LuaSessionCounts counts;
  // Runs asked of the session (state choices and evaluations, answered from the cache or not).
  uint32_t runs = 0;
};

struct RunState {
  CCharacter* context = nullptr;
  int32_t choice = 0;
  int depth = 0;
  uint32_t executed = 0;
  bool budgetSpent = false;
};

Heap gHeap;
Session gSession;
RunState gRun;
LuaTargetBelowQuery gTargetBelow = nullptr;
LuaRunOptions gOptions;

// lua_Alloc over the SYSTEM pool. Lua 5.1 relies on a shrink never failing: a shrink that
// finds no new block keeps the old one.
void* AllocateLuaBlock(void* ud, void* block, size_t oldSize, size_t newSize) {
  Heap& heap = *static_cast<Heap*>(ud);
  const size_t held = block != nullptr ? oldSize : 0;
  if (newSize == 0) {
    if (block != nullptr) {
      PoolFree(kPoolSystem, block);
      heap.bytes -= held;
    }
    return nullptr;
  }
  void* fresh = nullptr;
  if (heap.bytes - held + newSize <= kLuaHeapShare && newSize <= static_cast<size_t>(INT32_MAX)) {
    fresh = PoolAlloc(kPoolSystem, kHeapTag, static_cast<int32_t>(newSize), 0, kHeapAlignment, 0);
  }
  if (fresh == nullptr) {
    if (block != nullptr && newSize <= oldSize) {
      heap.bytes -= oldSize - newSize;
      return block;
    }
    if (gRun.depth > 0) heap.refusedInRun = true;
    return nullptr;
  }
  if (block != nullptr) {
    std::memcpy(fresh, block, std::min(oldSize, newSize));
    PoolFree(kPoolSystem, block);
  }
  heap.bytes = heap.bytes - held + newSize;
  return fresh;
}

// Reached only by an error outside every protected call, which this file never makes: the
// process ends after it (Lua's rule), with the reason on the alert channel.
int LuaPanic(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  PRINT_alert("ERROR: LuaBindings - an unprotected Lua error ends the server: %s\n",
              message != nullptr ? message : "(no message)");
  return 0;
}

void CountInstructions(lua_State* L, lua_Debug* /*debug*/) {
  gRun.executed += kLuaInstructionStep;
  if (gRun.executed <= kLuaInstructionBudget) return;
  gRun.budgetSpent = true;
  LuaRaise(L, "the run's instruction budget is spent");
}

int CollectGarbage(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// Lua 5.0's collection threshold of 32 KB, set after every run: a full collection whenever the
// interpreter holds more.
void CollectionStep(lua_State* L) {
  if (!gOptions.collectionStep || lua_gc(L, LUA_GCCOUNT, 0) <= kLuaCollectKilobytes) return;
  const int top = lua_gettop(L);
  lua_cpcall(L, &CollectGarbage, nullptr);
  lua_settop(L, top);
}

// One run: the context (and, for a state choice, the choice) of the run it interrupts comes
// back when it ends, and the stack to its height. The outermost run starts the budget; a
// nested one spends from it.
class RunScope {
 public:
  RunScope(lua_State* L, CCharacter* context, bool choiceRun)
      : L_(L), top_(lua_gettop(L)), savedContext_(gRun.context), savedChoice_(gRun.choice),
        savedBudgetSpent_(gRun.budgetSpent), savedRefused_(gHeap.refusedInRun) {
    if (gRun.depth == 0) {
      gRun.executed = 0;
      if (gOptions.instructionBudget) {
        lua_sethook(L_, &CountInstructions, LUA_MASKCOUNT, static_cast<int>(kLuaInstructionStep));
      } else {
        lua_sethook(L_, nullptr, 0, 0);
      }
    }
    gRun.budgetSpent = false;
    gHeap.refusedInRun = false;
    ++gRun.depth;
    gRun.context = context;
    if (choiceRun) gRun.choice = 0;
  }
  ~RunScope() {
    lua_settop(L_, top_);
    --gRun.depth;
    if (gRun.depth == 0) {
      CollectionStep(L_);
    } else if (gRun.budgetSpent) {
      // A nested run spent the budget: the run it returns to stops at its next instruction.
      lua_sethook(L_, &CountInstructions, LUA_MASKCOUNT, 1);
    }
    gRun.context = savedContext_;
    gRun.choice = savedChoice_;
    gRun.budgetSpent = gRun.budgetSpent || savedBudgetSpent_;
    gHeap.refusedInRun = gHeap.refusedInRun || savedRefused_;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // What stopped this run, when something did: the budget or the heap (null otherwise).
  const char* StopReason() const {
    if (gRun.budgetSpent) return "its instruction budget was spent";
    if (gHeap.refusedInRun) return "it asked for more memory than the interpreter's share";
    return nullptr;
  }

 private:
  lua_State* L_;
  int top_;
  CCharacter* savedContext_;
  int32_t savedChoice_;
  bool savedBudgetSpent_;
  bool savedRefused_;
};

// ---- the expressions' cache: the session's generation above the reference ----

uintptr_t EncodeReference(int32_t reference) {
  return (static_cast<uintptr_t>(gSession.generation) << 32) | static_cast<uint32_t>(reference);
}
bool CachedThisSession(uintptr_t cached) {
  return cached != 0 && static_cast<uint32_t>(cached >> 32) == gSession.generation;
}
int32_t ReferenceOf(uintptr_t cached) { return static_cast<int32_t>(static_cast<uint32_t>(cached)); }

// The start of an expression's text, fit for one log line.
void PreviewText(const AnimExpressionRecord& record, char (&out)[kPreviewBytes + 4]) {
  const size_t length = record.name.text != nullptr ? record.name.length : 0;
  const size_t shown = std::min(length, kPreviewBytes);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(record.name.text[i]);
    out[i] = (c >= 0x20 && c < 0x7F && c != '\'') ? static_cast<char>(c) : '?';
  }
  size_t end = shown;
  if (length > shown) {
    for (int i = 0; i < 3; ++i) out[end++] = '.';
  }
  out[end] = '\0';
}

// The session's table of expression texts (in the registry under this key's address): a text
// maps to its function's reference, to kNoFunction (it did not compile, or was refused) or to
// kStopped. Graph tasks hold copies of their bank's records, so a record's own cache starts
// empty in every copy: the table makes a text compiled, refused, reported and stopped once per
// session whichever copy comes first.
const char kTextsKey = 0;

void PushTexts(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kTextsKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void PushText(lua_State* L, const AnimExpressionRecord& record) {
  if (record.name.text != nullptr) {
    lua_pushlstring(L, record.name.text, record.name.length);
  } else {
    lua_pushstring(L, "");
  }
}

bool Precompiled(const AnimExpressionRecord& record) {
  return record.name.text != nullptr && record.name.length > 0 &&
         static_cast<unsigned char>(record.name.text[0]) == kPrecompiledMark;
}

struct CompileJob {
  const AnimExpressionRecord* record = nullptr;
  const char* name = nullptr;
  int32_t reference = kNoFunction;
  bool refused = false;  // newly refused: a precompiled text
  bool failed = false;   // newly failed: its load or its run
};

// Step 2 of an evaluation, for a text the session has not seen: the wrapper around the text
// loaded and run, then the function it left in luaBeastExpr (read raw, cleared first) kept in
// the registry. A text seen before answers what the table holds.
int CompileExpression(lua_State* L) {
  CompileJob& job = *static_cast<CompileJob*>(lua_touserdata(L, 1));
  const AnimExpressionRecord& record = *job.record;
  PushTexts(L);
  const int texts = lua_gettop(L);
  PushText(L, record);
  lua_rawget(L, texts);
  if (lua_isnumber(L, -1)) {
    job.reference = static_cast<int32_t>(lua_tointeger(L, -1));
    return 0;
  }
  lua_pop(L, 1);
  if (Precompiled(record)) {
    job.refused = true;
    PushText(L, record);
    lua_pushinteger(L, kNoFunction);
    lua_rawset(L, texts);
    return 0;
  }
  lua_pushstring(L, kExpressionGlobal);
  lua_pushnil(L);
  lua_rawset(L, LUA_GLOBALSINDEX);
  lua_pushstring(L, kWrapperHead);
  PushText(L, record);
  lua_pushstring(L, kWrapperTail);
  lua_concat(L, 3);
  size_t size = 0;
  const char* chunk = lua_tolstring(L, -1, &size);
  int status = luaL_loadbuffer(L, chunk, size, job.name);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    job.failed = true;
    // A stopped compile is reported once by its stop; any other failure is the text's fault.
    if (!gRun.budgetSpent && !gHeap.refusedInRun) {
      const char* message = lua_tostring(L, -1);
      std::fprintf(stderr, "%s\n", message != nullptr ? message : "(error object is not a string)");
      std::fflush(stderr);
    }
    PushText(L, record);
    lua_pushinteger(L, kNoFunction);
    lua_rawset(L, texts);
    return 0;
  }
  lua_pushstring(L, kExpressionGlobal);
  lua_rawget(L, LUA_GLOBALSINDEX);
  int reference = kNoFunction;
  if (lua_isfunction(L, -1)) {
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
    if (reference <= 0) reference = kNoFunction;
  }
  PushText(L, record);
  lua_pushinteger(L, reference);
  lua_rawset(L, texts);
  job.reference = reference;
  if (reference > 0) ++gSession.counts.compiled;
  return 0;
}

struct StopJob {
  const AnimExpressionRecord* record = nullptr;
  int32_t reference = kNoFunction;
};

// A stopped text: its function's slot holds false (the slot is never handed out again this
// session, so a copy that cached the reference finds no function there) and the table says
// stopped.
int MarkStopped(lua_State* L) {
  const StopJob& job = *static_cast<const StopJob*>(lua_touserdata(L, 1));
  if (job.reference > 0) {
    lua_pushboolean(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, job.reference);
  }
  PushTexts(L);
  PushText(L, *job.record);
  lua_pushinteger(L, kStopped);
  lua_rawset(L, -3);
  return 0;
}

// A stopped expression: never run again this session, one WARNING. The garbage of the run
// that stopped goes first, so that the marks find room.
void StopExpression(lua_State* L, const AnimExpressionRecord& record, const char* name,
                    const char* reason) {
  const uintptr_t cached = record.cachedReference;
  StopJob job;
  job.record = &record;
  job.reference = CachedThisSession(cached) ? ReferenceOf(cached) : kNoFunction;
  const int top = lua_gettop(L);
  lua_cpcall(L, &CollectGarbage, nullptr);
  lua_settop(L, top);
  lua_cpcall(L, &MarkStopped, &job);
  lua_settop(L, top);
  record.cachedReference = EncodeReference(kStopped);
  ++gSession.counts.stopped;
  char preview[kPreviewBytes + 4];
  PreviewText(record, preview);
  PRINT_alert("WARNING: LuaBindings - the expression '%s' of '%s' stopped (%s); it answers 0 "
              "for the rest of the session\n",
              preview, name != nullptr ? name : "", reason);
}

void ReportRefused(const char* name) {
  std::fprintf(stderr, "LuaBindings - '%s': a precompiled chunk is refused\n",
               name != nullptr ? name : "");
  std::fflush(stderr);
}

// Registration in the scripts' order: SetStateChoice, the math library, the globals'
// metatable, the other game functions (after the session's table of texts).
int RegisterAll(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kTextsKey));
  lua_newtable(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  LuaGameFunctions_RegisterFirst(L);
  lua_pushcfunction(L, &luaopen_math);
  lua_pushstring(L, LUA_MATHLIBNAME);
  lua_call(L, 1, 0);
  lua_newtable(L);
  lua_pushcfunction(L, &LuaGameFunctions_GlobalIndex);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, LUA_GLOBALSINDEX);
  LuaGameFunctions_RegisterRest(L);
  return 0;
}

int32_t RunChoice(CCharacter* context, const char* buffer, uint32_t size, const char* name) {
  lua_State* L = gSession.L;
  if (L == nullptr) return 0;
  ++gSession.runs;
  if (buffer == nullptr) size = 0;
  if (size > 0 && static_cast<unsigned char>(buffer[0]) == kPrecompiledMark) {
    ++gSession.counts.refused;
    return 0;
  }
  RunScope scope(L, context, true);
  // The loader protects itself; so does the call.
  int status = luaL_loadbuffer(L, buffer != nullptr ? buffer : "", size, name != nullptr ? name : "?");
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0 && scope.StopReason() != nullptr) ++gSession.counts.stopped;
  return gRun.choice;
}

float RunExpression(CCharacter* context, const AnimExpressionRecord& record, const char* name) {
  lua_State* L = gSession.L;
  if (L == nullptr) return 0.0f;
  ++gSession.runs;
  const char* chunkName = name != nullptr ? name : "?";
  uintptr_t cached = record.cachedReference;
  if (CachedThisSession(cached) && ReferenceOf(cached) <= 0) return 0.0f;
  RunScope scope(L, context, false);
  if (!CachedThisSession(cached)) {
    // Resolved once in the session, whatever comes of it.
    record.cachedReference = EncodeReference(kNoFunction);
    CompileJob job;
    job.record = &record;
    job.name = chunkName;
    const int status = lua_cpcall(L, &CompileExpression, &job);
    if (job.refused) {
      ++gSession.counts.refused;
      ReportRefused(chunkName);
    }
    if (job.reference > 0 || job.reference == kStopped) {
      record.cachedReference = EncodeReference(job.reference);
    }
    if ((status != 0 || job.failed) && scope.StopReason() != nullptr) {
      StopExpression(L, record, chunkName, scope.StopReason());
      return 0.0f;
    }
    cached = record.cachedReference;
    if (ReferenceOf(cached) <= 0) return 0.0f;
  }
  // Reading the registry allocates nothing; the call protects itself.
  lua_rawgeti(L, LUA_REGISTRYINDEX, ReferenceOf(cached));
  if (!lua_isfunction(L, -1)) {
    // Another copy of the record stopped it.
    record.cachedReference = EncodeReference(kStopped);
    return 0.0f;
  }
  const int status = lua_pcall(L, 0, 1, 0);
  if (status != 0) {
    if (const char* reason = scope.StopReason()) StopExpression(L, record, chunkName, reason);
    return 0.0f;
  }
  if (!lua_isnumber(L, -1)) return 0.0f;
  const float value = static_cast<float>(lua_tonumber(L, -1));
  return std::isfinite(value) ? value : 0.0f;
}

const CharacterScriptHooks kCharacterHooks = [] {
  CharacterScriptHooks hooks;
  hooks.runStateChoiceScript = &RunStateChoiceScript;
  hooks.evaluateScriptExpression = &EvaluateScriptExpression;
  return hooks;
}();

}  // namespace

namespace LuaRun {
CCharacter* Context() { return gRun.context; }
void SetChoice(int32_t choice) { gRun.choice = choice; }
}  // namespace LuaRun

int LuaRaise(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  return lua_error(L);
}

void RegisterLuaBindings() {
  if (gSession.L != nullptr) CloseLuaBindings();
  gSession.counts = LuaSessionCounts();
  gSession.runs = 0;
  gHeap = Heap();
  lua_State* L = lua_newstate(&AllocateLuaBlock, &gHeap);
  if (L == nullptr) {
    PRINT_alert("ERROR: LuaBindings - no interpreter could be made; no script runs this session\n");
    return;
  }
  lua_atpanic(L, &LuaPanic);
  if (lua_cpcall(L, &RegisterAll, nullptr) != 0) {
    const char* message = lua_tostring(L, -1);
    PRINT_alert("ERROR: LuaBindings - the interpreter could not be set up (%s); no script runs "
                "this session\n",
                message != nullptr ? message : "no message");
    lua_close(L);
    gHeap = Heap();
    return;
  }
  lua_settop(L, 0);
  ++gSession.generation;
  if (gSession.generation == 0) gSession.generation = 1;
  gSession.L = L;
  CollectionStep(L);
}

void CloseLuaBindings() {
  if (gSession.L == nullptr) return;
#if defined(AGFX_TEST_HOOKS)
  // A session in which nothing asked for a script says nothing.
  if (gSession.runs > 0) {
    PRINT_print(kPrintChannelGeneral,
                "LuaBindings - session %u: %u expressions compiled, %u chunks refused, %u runs "
                "stopped\n",
                gSession.generation, gSession.counts.compiled, gSession.counts.refused,
                gSession.counts.stopped);
  }
#endif
  lua_close(gSession.L);
  gSession.L = nullptr;
}

bool LuaBindings_IsOpen() { return gSession.L != nullptr; }

int32_t RunStateChoiceScript(CCharacter* context, const char* buffer, uint32_t size,
                             const char* name) {
  return RunChoice(context, buffer, size, name);
}

float EvaluateScriptExpression(CCharacter* context, const AnimExpressionRecord& expression,
                               const char* name) {
  return RunExpression(context, expression, name);
}

const CharacterScriptHooks& LuaBindings_CharacterScriptHooks() { return kCharacterHooks; }

LuaSessionCounts LuaBindings_SessionCounts() { return gSession.counts; }

size_t LuaBindings_HeapBytes() { return gSession.L != nullptr ? gHeap.bytes : 0; }

void LuaBindings_SetTargetBelowQuery(LuaTargetBelowQuery query) { gTargetBelow = query; }

void LuaBindings_SetRunOptions(const LuaRunOptions& options) { gOptions = options; }

bool LuaBindings_DefaultTargetIsBelow(CSoldierAI& ai) {
  return ai.GetFireControl()->TestCondition(AIFireCondition::kTargetBelow);
}

bool LuaBindings_TargetIsBelow(CSoldierAI& ai) {
  return gTargetBelow != nullptr ? gTargetBelow(ai) : LuaBindings_DefaultTargetIsBelow(ai);
}
