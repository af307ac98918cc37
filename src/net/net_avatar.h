#pragma once

#include <cstdint>

// TODO(pending): the networked player avatar; declared with what the multiplayer rules read.
class NetAvatar {
 public:
  virtual ~NetAvatar() = default;
  // The player's network index, 0 to 31.
  virtual int32_t GetPlayerIndex() const;
};
