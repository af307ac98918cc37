#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/objects/net_object.h"

// Binds message ids to handlers and hands out net ids. Entries are kept sorted by first id;
// entry i covers the ids from its first id to the next entry's first id - 1, and the closing
// entry (the tuning record's first free id, 512) ends the table. One per process.
class NetIdRegistry {
 public:
  struct Entry {
    uint32_t firstId;
    uint32_t nextSerial;
    NetMessageHandler handler;
    // An object of this class stayed unreplicated and was reported (once per class).
    bool warned;
  };

  // `capacity` entries at most (the closing one among them).
  NetIdRegistry(uint32_t capacity, uint32_t closingId);

  enum class RegisterResult { kAdded, kAlreadyPresent, kFull };
  // {id, id, handler}; an id already present keeps its first handler. A full registry
  // refuses, and so does an id at or past the closing one.
  RegisterResult Register(uint32_t id, NetMessageHandler handler);

  // The entry whose range holds the serial (low 24 bits) of `netId`; null below the first.
  const Entry* FindEntry(uint32_t netId) const;
  NetMessageHandler FindHandler(uint32_t netId) const;
  // True when `id` starts a range of its own.
  bool IsRegistered(uint32_t id) const;

  // A fresh id of the class's range for that owner: while the network is not active the
  // range's first id (no owner bits); kNoNetId when every serial of the range is in use for
  // that owner, or the class has no range.
  uint32_t AllocateNetId(uint32_t classId, uint8_t owner);

  // True the first time it is asked for the class of `netId`: one warning per class.
  bool FirstWarning(uint32_t netId);

  // Every next serial back to its range's first id (the level teardown).
  void ResetSerials();

  int Count() const { return static_cast<int>(entries_.size()); }
  uint32_t Capacity() const { return capacity_; }
  const Entry& At(int i) const { return entries_[static_cast<size_t>(i)]; }

 private:
  int IndexOf(uint32_t serial) const;

  uint32_t capacity_;
  std::vector<Entry> entries_;
};

// The registry, created on first use with the active tuning record's capacity.
NetIdRegistry& GetNetIdRegistry();
// Drops the registry; the next use creates it anew (tests).
void ResetNetIdRegistry();

// Both through GetNetIdRegistry.
void RegisterNetMessageHandler(uint32_t id, NetMessageHandler handler);
uint32_t AllocateNetId(uint32_t classId, uint8_t owner);
NetMessageHandler FindHandler(uint32_t netId);
