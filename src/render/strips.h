#pragma once

// TODO(pending): strip types and the strip registry; declared for the start-up and shutdown lists.
void Strips_Init();
void Strips_Shutdown();
