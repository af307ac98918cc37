#pragma once

// Exit codes of the server process.
constexpr int kExitNormal = 0;
constexpr int kExitFatal = 1;
constexpr int kExitRefusedCommandLine = 2;

// The body of main: checks the command line, starts the platform, the game and the main
// loop, and takes everything down in order. Returns only for a refused command line.
int ProgramMain(int argc, char** argv);

// Start-up and shutdown steps, in the order ProgramMain runs them.
void PlatformStartup();
void InitGame();
void ShutdownProgram();

