#pragma once

// TODO(pending): the controller with its tuning type; declared for the start-up and shutdown
// lists and the main loop.
#include <cstdint>

class Controller {
 public:
  static void RegisterTuningType();
  static void UnregisterTuningType();
  static void SetConfiguration(int32_t slot, uint32_t configuration);
  // Resets every input device of the controller (start of every round).
  static void ResetDevices();
};
