#pragma once

// The start-up module list (41 initialisers) and the shutdown list (40 operations), each
// called in its fixed order. Empty entries keep their places.
void InitAllModules();
void ShutdownAllModules();

// Called with the name of each start-up and shutdown step just before it runs ("init 10
// RegisterFileTypes", "shutdown 31 UnregisterFileTypes", and the program's own steps around
// the lists), so that a test can follow their order. Null: none.
using ProgramStepObserver = void (*)(const char* step);
void SetProgramStepObserver(ProgramStepObserver observer);
void NotifyProgramStep(const char* step);
