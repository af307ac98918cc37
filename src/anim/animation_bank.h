#pragma once

#include <cstdint>

// TODO(pending): character animation: relocatable animation banks. Declared for the stream's
// "FileTypeAnimationGraph" handler, which hands each streamed bank image over.
class AnimationBank;

// Registers the bank whose relocatable image is the streamed block; the bank's name key is
// the CRC-32 of the file name without its folder and extension. The bank comes back with one
// reference held for the caller; null when none was made.
AnimationBank* RegisterAnimationBank(void* image, uint32_t size, const char* fileName);
// Drops one reference; the bank is deleted with its last one.
void AnimationBank_Release(AnimationBank* bank);
