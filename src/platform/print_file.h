#pragma once

// The print file behind the "file log" print device. Its failures never raise: they go to
// the debugger output.

// Creates (or truncates) the file; on success the "file log" device is switched on and
// PRINTFILE_close becomes an exit callback.
bool PRINTFILE_open(const char* name);
// Closes the file and switches the "file log" device off.
void PRINTFILE_close();
// Writes the text when the file is open.
void PRINTFILE_print(int channel, const char* text);
