#pragma once

// The queue loader's compression: a header (0x10 0xFB and a 3-byte size, or 0x90 0xFB and a
// 4-byte size, big-endian) and codes of literal runs and copies from the output produced.

#include <cstdint>

// The unpacked size a header gives, 0 for no known header, too few bytes, or a size beyond
// 257 bytes per packed byte (no stream holds that much; refused before anyone allocates).
// With bit 0 of byte 0 set, the size follows the extra field.
uint32_t QueueUnpack_GetSize(const uint8_t* packed, uint32_t length);
// Decodes into out (capacity bytes) and returns the unpacked size; 0 for a header it does not
// take, a code that reads past the input, a copy that reaches before the output or past its
// capacity, no end code, or a total other than the header's. Nothing is written for a bad
// header.
uint32_t QueueUnpack(const uint8_t* packed, uint32_t length, uint8_t* out, uint32_t capacity);
// Packs size bytes into out (capacity bytes) and returns the packed size, 0 when it does not
// fit. With no output it only measures.
uint32_t QueueCompress(const uint8_t* data, uint32_t size, uint8_t* out, uint32_t capacity);
