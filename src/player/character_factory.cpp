#include "player/character_factory.h"

// TODO(pending): the character factory and the animated-object handler.
void CreateFactory() {}
void DestroyFactory() {}
