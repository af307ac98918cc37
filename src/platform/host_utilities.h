#pragma once

// Direct host text helpers that bypass the file system.

// The runtime library's floating conversion of a text, as a float; 0 for null.
float Text_ToFloat(const char* text);
