#pragma once

// TODO(pending): the character factory and the animated-object handler; declared for the start-up and shutdown lists.
void CreateFactory();
void DestroyFactory();
