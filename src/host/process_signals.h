#pragma once

// SIGINT and SIGTERM ask the server to shut down in its normal order; a second one ends
// the process at once. SIGPIPE is ignored, so that a peer closing a socket is an error
// return, never a process exit.
void InstallProcessSignalHandlers();

// True once SIGINT or SIGTERM has arrived.
bool QuitSignalReceived();

// For tests: forget an earlier signal.
void ClearQuitSignal();
