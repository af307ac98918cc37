#pragma once

// The spawner a level places for each smart object. TODO(pending): Smart-object spawner,
// factory, live list and smart-object actions: its state table, its spawn and the pooled
// factory; declared with what a smart object reads of it: the placed object it was made for
// (its script object, whose world entry holds the transform, the name and the properties).
// As a receiver it listens under the placed entry's groups. Main thread only.

#include <cstdint>

#include "object/entity/event_receiver.h"

struct WorldEntry;

class CSmartObjectSpawner : public CEventReceiver {
 public:
  explicit CSmartObjectSpawner(ScriptObject* placed) : placed_(placed) {}
  // Nothing until the spawner's states exist.
  void HandleEvent(const CMessage& message) override;
  ScriptObject* GetInstance() const override { return placed_; }

  // The placed entry; null without one.
  WorldEntry* PlacedEntry() const;

 private:
  ScriptObject* placed_;
};
