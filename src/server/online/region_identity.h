#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Which regional flavour of the online service the server belongs to, and the product that
// it presents there. Read once at start-up from "na.ini", else "eu.ini"; the online-server
// layer builds its service connection record from it.

// Text fields hold at most this many characters.
constexpr std::size_t kRegionFieldLength = 16;

// "region" of "na.ini" (else "eu.ini", else "na"), then the product code "AGFX10000" and
// the product word 1.
void LoadRegionIni();

void SetProductCode(const char* text);
void SetSecondProductCode(const char* text);
void SetProductWord(uint32_t word);
// Also sets the North-America service flag: "na", "roa" or "ko" in any case.
void SetRegion(const char* text);

// The stored texts, at most 16 characters each; empty until set.
std::string GetProductCode();
std::string GetSecondProductCode();
uint32_t GetProductWord();
std::string GetRegion();
bool IsNorthAmericaService();

bool IsProductCodeSet();
bool IsSecondProductCodeSet();
bool IsProductWordSet();
bool IsRegionSet();

// Forgets every field (for tests).
void ResetRegionIdentity();

// The value of the first line "key=value" in the text, up to its line end, at most size - 1
// characters; false (and the buffer untouched) when there is none or the size is below 1.
bool ReadIniValue(const char* text, const char* key, char* buffer, int32_t size);
// The same over the first `length` bytes of a text that need not end with a NUL.
bool ReadIniValue(const char* text, std::size_t length, const char* key, char* buffer,
                  int32_t size);
