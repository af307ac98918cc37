#pragma once

#include <cstddef>
#include <cstdint>

// 16-bit CRCs and Adler-32, for the disk file cache and the game network. Results are in the low
// bits of a u32. String forms take NUL-terminated bytes; their upper-case forms fold a-z only.
// Buffer forms continue from `previous` and return it for a null buffer or length 0.

// CRC-16/ARC (reflected 0xA001, no final complement). Also the ARC buffer form.
uint32_t CRC16_update(const void* buffer, std::size_t length, uint32_t previous);
// CRC-16/ARC from 0; 0 for a null or empty text.
uint32_t Crc16ArcString(const char* text);
uint32_t Crc16ArcStringUpper(const char* text);

// CRC-16/CCITT (0x1021 most significant bit first, no final complement) from 0xFFFF; 0xFFFF for
// a null or empty text.
uint32_t Crc16CcittString(const char* text);
uint32_t Crc16CcittStringUpper(const char* text);
uint32_t Crc16CcittBuffer(const void* buffer, std::size_t length, uint32_t previous);

// As the ARC forms, with a table built by shifting right under the unreflected 0x1021.
uint32_t Crc16Right1021String(const char* text);
uint32_t Crc16Right1021StringUpper(const char* text);
uint32_t Crc16Right1021Buffer(const void* buffer, std::size_t length, uint32_t previous);

// Adler-32 (RFC 1950); 1 for a null or empty text.
uint32_t Adler32String(const char* text);
uint32_t Adler32StringUpper(const char* text);
uint32_t Adler32Buffer(const void* buffer, std::size_t length, uint32_t previous);
