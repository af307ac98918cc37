#pragma once

// TODO(pending): the main loop; returns when the program must quit.
void RunMainLoop();
