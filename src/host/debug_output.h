#pragma once

// The debugger output of the original platform. Here each message is one line on standard
// error, so that an operator sees it in the console or the service journal.
void HostDebugOutput(const char* text);
