#pragma once

#include <cstddef>

// True when the two byte ranges are equal. Every byte is looked at whatever the first
// difference, so the time taken tells an attacker nothing about where a forged MAC, tag or
// Finished body went wrong.
bool CryptEqual(const void* a, const void* b, size_t length);
