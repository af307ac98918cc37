#pragma once

// How the queue loader names files in its lists: a 16-bit hash and an equality that ignore
// the case of letters and the kind of separator.

#include <cstdint>

// FNV-1a of the name with A-Z lowered and '/' read as '\', low 16 bits; never 0.
uint32_t QueueLoader_NameHash(const char* name);
// One leading separator on either side is skipped; letters compare without case; '/' and '\'
// are equal.
bool QueueLoader_NameEqual(const char* a, const char* b);
