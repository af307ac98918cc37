#pragma once

// The game variable store: the named integer and float variables a level declares, written by
// its variable nodes into the global scope when the world is built. At most 64 variables live
// at once; records go back only when the store is reset (the AI module's level reset, start
// and stop). Main thread only.

#include <cstdint>
#include <cstring>
#include <map>

struct WorldEntry;

constexpr int32_t kGameVarCount = 64;
constexpr int32_t kGameVarTypeFree = -1;
constexpr int32_t kGameVarTypeInt = 0;
constexpr int32_t kGameVarTypeFloat = 2;
constexpr uint32_t kGameVarValueBytes = 32;
// The node's value and the variable's name (a string property, by its hash).
constexpr uint32_t kPropGameVarValue = 0x9915028Du;
constexpr uint32_t kPropGameVarName = 0xCA6CD6F0u;

struct GameVar {
  uint32_t m_nameHash = 0;
  int32_t m_type = kGameVarTypeFree;
  // An int32 or a float by type, at the start of the field.
  alignas(4) uint8_t m_value[kGameVarValueBytes] = {};
  const char* m_pName = nullptr;

  int32_t GetInt() const {
    int32_t value;
    std::memcpy(&value, m_value, sizeof value);
    return value;
  }
  float GetFloat() const {
    float value;
    std::memcpy(&value, m_value, sizeof value);
    return value;
  }
  uint32_t GetBits() const {
    uint32_t value;
    std::memcpy(&value, m_value, sizeof value);
    return value;
  }
};

class GameVarScope {
 public:
  GameVarScope() = default;
  // Leaves the scope table, so that no reset reaches a scope that is gone.
  ~GameVarScope();
  GameVarScope(const GameVarScope&) = delete;
  GameVarScope& operator=(const GameVarScope&) = delete;

  // False when a scope of that name's hash is registered already, or the store is stopped.
  bool Register(const char* name);
  // Overwrites the variable under the hash whatever its type (the type stays), or creates one
  // of type integer (float). False only when no record is free or the store is stopped.
  bool SetInt(int32_t value, uint32_t nameHash);
  bool SetFloat(float value, uint32_t nameHash);
  // Null when no record is free or the store is stopped.
  GameVar* CreateVar(int32_t type, uint32_t nameHash);

  GameVar* Find(uint32_t nameHash) const;
  std::size_t Size() const { return m_vars.size(); }
  uint32_t NameHash() const { return m_nameHash; }
  const char* Name() const { return m_pName; }

 private:
  friend class CGameVarStore;
  bool SetBits(uint32_t bits, uint32_t nameHash, int32_t type);

  uint32_t m_nameHash = 0;
  char* m_pName = nullptr;  // GAME pool, with its terminator
  std::map<uint32_t, GameVar*> m_vars;
};

class CGameVarStore {
 public:
  // Takes the 64 records, resets, and registers the global scope under "<global>".
  static void Init();
  // Every record free again, every registered scope and the global scope emptied, the scope
  // table emptied. The global scope object stays.
  static void Reset();
  // Reset, then the records, the free list and the global scope are released.
  static void Shutdown();

  static bool IsStarted();
  // Null while stopped.
  static GameVarScope* GlobalScope();
  // Null when no scope of that hash is registered.
  static GameVarScope* FindScope(uint32_t nameHash);
  static int32_t FreeCount();
  // The record array (null while stopped), for checks of which record a variable took.
  static const GameVar* Records();
};

// The level-logic variable nodes: each writes its value, under the hash of its name property,
// into the global scope when the world is built. False when the store refused the write.
class IntVariable {
 public:
  static constexpr const char* kTypeName = "IntVariable";
  static bool Build(const WorldEntry& entry);
};

class FloatVariable {
 public:
  static constexpr const char* kTypeName = "FloatVariable";
  static bool Build(const WorldEntry& entry);
};

// Stored as the integer 0 or 1.
class BoolVariable {
 public:
  static constexpr const char* kTypeName = "BoolVariable";
  static bool Build(const WorldEntry& entry);
};
