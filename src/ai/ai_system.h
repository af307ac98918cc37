#pragma once

// TODO(pending): the AI data types, squad manager and AI singletons; declared for the start-up and shutdown lists.
void AISystem_Init();
void AISystem_Shutdown();
