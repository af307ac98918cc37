#pragma once

#include <cstdint>

// TODO(pending): the server status record; declared with what the main loop stores.
class ServerStatus {
 public:
  // The outcome of the last session: 3, 4, 5 or 6.
  void SetOutcomeCode(uint32_t code) { outcomeCode_ = code; }
  uint32_t GetOutcomeCode() const { return outcomeCode_; }
  // Raises the request flag with the value.
  void Request(uint8_t value);

 private:
  uint32_t outcomeCode_ = 1;
};

ServerStatus& GetServerStatus();
