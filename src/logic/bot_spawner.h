#pragma once

// The bot roster of a local multiplayer game. Declared with what the deathmatch mode reads;
// no bots are made on this server yet, so there is no roster.

#include <cstdint>

class CGameObject;

class CBotSpawner {
 public:
  struct Entry {
    CGameObject* object = nullptr;
    int32_t deaths = 0;
    int32_t kills = 0;
  };
  // Null: no roster.
  static CBotSpawner* Instance() { return nullptr; }
  int32_t EntryCount() const { return 0; }
  // Null outside the entries.
  const Entry* GetEntry(int32_t) const { return nullptr; }
};
