#include "player/controller.h"

// TODO(pending): the controller with its tuning type.
void Controller::RegisterTuningType() {}
void Controller::UnregisterTuningType() {}
void Controller::SetConfiguration(int32_t, uint32_t) {}
void Controller::ResetDevices() {}
