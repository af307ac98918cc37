#pragma once

// TODO(pending): the avatar manager of the game network; declared with what the frame and
// the main loop call.
class AvatarManager {
 public:
  // The server's avatar pool, prepared in the first round of a networked session.
  void PrepareAvatarPool();
  void Update();
};

AvatarManager& GetAvatarManager();
