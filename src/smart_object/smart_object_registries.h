#pragma once

// TODO(pending): the smart-object sound, light and effect registries; declared for the start-up and shutdown lists.
// Reserves the four keyed registries of the smart objects.
void SmartObjectRegistries_Reserve();
