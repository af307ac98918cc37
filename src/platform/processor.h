#pragma once

#include <cstdint>

// TODO(pending): processor detection; returns the clock speed in Hz, 0 when unknown.
uint32_t CPU_init();
