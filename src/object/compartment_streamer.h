#pragma once

#include <cstdint>

#include "engine/math/vector.h"

// The streamer of the level's compartments: made new for every session, told where to load at
// the level's "World" step and updated until its work is done at the end of the level load.
// TODO(pending): the compartment loading itself ("comp_stream_data.xml" and the streamed
// archive); this one has no work.
class CCompartmentStreamer {
 public:
  // Mode 1 at the origin in multiplayer, mode 7 at the first player's position in single
  // player.
  static constexpr int32_t kModeMultiplayer = 1;
  static constexpr int32_t kModeSinglePlayer = 7;

  virtual ~CCompartmentStreamer() = default;
  // Queues the base compartment and those around the position.
  virtual void QueueLoads(int32_t mode, const RQ::Vector3& position);
  virtual void Update(float step);
  // Above 0 while work remains.
  virtual int32_t PendingWork() const;
  // Why the streaming cannot finish (an entry that is missing, a read that never ends); null
  // while nothing is wrong. The level load ends with this reason.
  virtual const char* Failure() const;
  // The last step of a level change.
  virtual void FinalStep();
};

// The session's streamer; none between sessions.
CCompartmentStreamer* GetCompartmentStreamer();
// Deletes the session's streamer (world teardown).
void CompartmentStreamer_Delete();
