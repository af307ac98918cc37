#include "platform/ini_file.h"

// TODO(pending): INI reader; every file reads as missing.
bool IniFile::Load(const char*) { return false; }
bool IniFile::GetString(const char*, const char*, char*, int32_t) { return false; }
