#pragma once

#include <cstdint>

// The lobby's stable natural merge sort of equal-sized elements.

// Above 0 when the element `a` goes after `b`.
using LobbySortCompareFn = int32_t (*)(void* data1, void* data2, const void* a, const void* b);

// Below this many elements the sort allocates no index arrays.
constexpr int32_t kLobbySortStackElements = 1024;
// Elements up to this size are buffered on the stack.
constexpr int32_t kLobbySortStackElementBytes = 4096;

// Sorts `count` elements of `size` bytes. Equal elements keep their order; an array that is
// already in order is not touched. 0, or -1 (array unchanged) when its working memory
// cannot be had.
int32_t LobbySort(void* base, int32_t count, int32_t size, void* data1, void* data2,
                  LobbySortCompareFn compare);
