#pragma once

#include <cstdint>

// TODO(pending): the INI reader.
class IniFile {
 public:
  bool Load(const char* name);
  bool GetString(const char* section, const char* key, char* out, int32_t outSize);
};
