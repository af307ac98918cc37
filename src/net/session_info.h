#pragma once

#include <cstdint>

// TODO(pending): the session-info object of the game network; declared with what the
// multiplayer rules ask.
class SessionInfo {
 public:
  // Marks this side as the session's server.
  void SetServer() { serverByte_ = 1; }
  // 2 or more on a client of a networked session.
  bool IsClient() const { return serverByte_ >= 2; }

 private:
  uint8_t serverByte_ = 0;
};

SessionInfo& GetSessionInfo();
