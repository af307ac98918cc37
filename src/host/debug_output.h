#pragma once

// The Windows debugger output. Here each message is one line on standard
// error, so that an operator sees it in the console or the service journal. It allocates
// nothing, so that heap failures can be reported through it.
void HostDebugOutput(const char* text);
