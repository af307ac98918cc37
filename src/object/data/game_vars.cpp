/*
 * Hands out variable records from a fixed pool and finds them by name hash within a scope. Init
 * allocates the pool, the free list and the global scope; the setters look a variable up and take
 * a record through CreateVar if it is missing. Records return to the free list together, in Reset.
 * The Build functions at the end feed level nodes into the global scope, and all writes fail while
 * the store is stopped.
 */
#include "object/data/game_vars.h"

#include <new>

#include "engine/name_hash.h"
#include "object/data/world_entry.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

namespace {

constexpr const char* kGlobalScopeName = "<global>";

struct StoreState {
  GameVar* records = nullptr;
  // The free list: its live part is [head, kGameVarCount), in array order after a reset.
  GameVar** freeList = nullptr;
  // Starting at the end means nothing can be handed out until Reset fills the list.
  int32_t head = kGameVarCount;
  std::map<uint32_t, GameVarScope*> scopes;
  GameVarScope* global = nullptr;
  bool started = false;
};

StoreState gStore;

// Taking a record only moves head forward: after a reset the first call gives records[0], the next
// records[1], and the 65th gives null.
GameVar* PopFree() {
  if (gStore.freeList == nullptr || gStore.head >= kGameVarCount) return nullptr;
  return gStore.freeList[gStore.head++];
}

}  // namespace

GameVarScope::~GameVarScope() {
  auto it = gStore.scopes.find(m_nameHash);
  // A reset may have removed this scope and another may have registered under the same hash since,
  // so the entry is erased only if it still points here.
  if (it != gStore.scopes.end() && it->second == this) gStore.scopes.erase(it);
  PoolFree(kPoolGame, m_pName);
}

bool GameVarScope::Register(const char* name) {
  if (!gStore.started || name == nullptr) return false;
  const uint32_t hash = Crc32String(name);
  if (gStore.scopes.count(hash) != 0) return false;
  const std::size_t length = std::strlen(name) + 1;
  char* copy =
      static_cast<char*>(PoolAlloc(kPoolGame, "GameVarScope", static_cast<int32_t>(length)));
  if (copy == nullptr) return false;
  std::memcpy(copy, name, length);
  // The old name is released only once the copy exists, so a failed allocation leaves the scope's
  // name and hash as they were.
  PoolFree(kPoolGame, m_pName);
  m_pName = copy;
  m_nameHash = hash;
  gStore.scopes[hash] = this;
  return true;
}

// No lookup is made here: an existing variable under the hash is replaced in the map by a fresh
// record. SetBits calls Find first to avoid that.
GameVar* GameVarScope::CreateVar(int32_t type, uint32_t nameHash) {
  if (!gStore.started) return nullptr;
  GameVar* var = PopFree();
  if (var == nullptr) return nullptr;
  var->m_type = type;
  var->m_nameHash = nameHash;
  m_vars[nameHash] = var;
  return var;
}

// The type matters only on creation. Calling SetFloat(1.0f) on an integer variable stores the
// float's bits, and GetInt then returns 1065353216.
bool GameVarScope::SetBits(uint32_t bits, uint32_t nameHash, int32_t type) {
  if (!gStore.started) return false;
  GameVar* var = Find(nameHash);
  if (var == nullptr) var = CreateVar(type, nameHash);
  if (var == nullptr) return false;
  std::memcpy(var->m_value, &bits, sizeof bits);
  return true;
}

bool GameVarScope::SetInt(int32_t value, uint32_t nameHash) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return SetBits(bits, nameHash, kGameVarTypeInt);
}

bool GameVarScope::SetFloat(float value, uint32_t nameHash) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return SetBits(bits, nameHash, kGameVarTypeFloat);
}

GameVar* GameVarScope::Find(uint32_t nameHash) const {
  auto it = m_vars.find(nameHash);
  return it != m_vars.end() ? it->second : nullptr;
}

void CGameVarStore::Init() {
  // Starting twice releases the earlier pools first, since the pointers to them are overwritten
  // below.
  if (gStore.started) Shutdown();
  gStore.started = false;
  void* records =
      PoolAlloc(kPoolGame, "GameVar", static_cast<int32_t>(kGameVarCount * sizeof(GameVar)), 0,
                alignof(GameVar), 0);
  void* freeList = PoolAlloc(kPoolGame, "Game VAR pool",
                             static_cast<int32_t>(kGameVarCount * sizeof(GameVar*)), 0,
                             alignof(GameVar*), 0);
  void* global = PoolAlloc(kPoolGame, "GameVarScope", static_cast<int32_t>(sizeof(GameVarScope)),
                           0, alignof(GameVarScope), 0);
  // The three blocks are taken all or none: if one is missing, the others go back and the store
  // stays stopped.
  if (records == nullptr || freeList == nullptr || global == nullptr) {
    PoolFree(kPoolGame, records);
    PoolFree(kPoolGame, freeList);
    PoolFree(kPoolGame, global);
    return;
  }
  gStore.records = static_cast<GameVar*>(records);
  for (int32_t i = 0; i < kGameVarCount; ++i) new (&gStore.records[i]) GameVar();
  gStore.freeList = static_cast<GameVar**>(freeList);
  // The reset has to come before the global scope registers, because it empties the scope table
  // and would remove that entry.
  Reset();
  gStore.global = new (global) GameVarScope();
  // Set before the next call, since Register refuses while the store is stopped.
  gStore.started = true;
  gStore.global->Register(kGlobalScopeName);
}

void CGameVarStore::Reset() {
  if (gStore.records != nullptr) {
    for (int32_t i = 0; i < kGameVarCount; ++i) {
      // A pointer obtained earlier from Find still points at this record, now blank and open to
      // reuse by another variable, so callers must not keep one across a reset.
      gStore.records[i] = GameVar();
      gStore.freeList[i] = &gStore.records[i];
    }
  }
  gStore.head = kGameVarCount;
  if (gStore.freeList != nullptr) gStore.head = 0;
  // The maps are emptied before the table, which is the only way to reach the registered scopes.
  for (auto& scope : gStore.scopes) scope.second->m_vars.clear();
  // The global scope leaves the table with the first reset but keeps taking values; its map
  // must not keep records that are free again.
  if (gStore.global != nullptr) gStore.global->m_vars.clear();
  // FindScope now returns null for every hash until scopes register again, while GlobalScope still
  // works.
  gStore.scopes.clear();
}

void CGameVarStore::Shutdown() {
  // Running this first detaches all scopes from the records while those still exist. The global
  // scope's destructor then finds no table entry and just releases its name.
  Reset();
  if (gStore.global != nullptr) {
    gStore.global->~GameVarScope();
    PoolFree(kPoolGame, gStore.global);
    gStore.global = nullptr;
  }
  PoolFree(kPoolGame, gStore.freeList);
  gStore.freeList = nullptr;
  PoolFree(kPoolGame, gStore.records);
  gStore.records = nullptr;
  gStore.head = kGameVarCount;
  gStore.started = false;
}

bool CGameVarStore::IsStarted() { return gStore.started; }
GameVarScope* CGameVarStore::GlobalScope() { return gStore.started ? gStore.global : nullptr; }

GameVarScope* CGameVarStore::FindScope(uint32_t nameHash) {
  auto it = gStore.scopes.find(nameHash);
  return it != gStore.scopes.end() ? it->second : nullptr;
}

int32_t CGameVarStore::FreeCount() {
  // With three variables created, head is 3 and 61 records are free.
  return gStore.freeList != nullptr ? kGameVarCount - gStore.head : 0;
}

const GameVar* CGameVarStore::Records() { return gStore.records; }

namespace {

GameVarScope* Global() { return CGameVarStore::GlobalScope(); }

}  // namespace

bool IntVariable::Build(const WorldEntry& entry) {
  GameVarScope* scope = Global();
  // The null test comes first, so a stopped store makes the build return false without reading the
  // node's properties.
  return scope != nullptr &&
         scope->SetInt(FlexProp_GetInt(entry.instance, kPropGameVarValue),
                       entry.GetStringHash(kPropGameVarName));
}

bool FloatVariable::Build(const WorldEntry& entry) {
  GameVarScope* scope = Global();
  return scope != nullptr &&
         scope->SetFloat(FlexProp_GetFloat(entry.instance, kPropGameVarValue),
                         entry.GetStringHash(kPropGameVarName));
}

bool BoolVariable::Build(const WorldEntry& entry) {
  GameVarScope* scope = Global();
  return scope != nullptr &&
         scope->SetInt(FlexProp_GetBool(entry.instance, kPropGameVarValue) ? 1 : 0,
                       entry.GetStringHash(kPropGameVarName));
}
