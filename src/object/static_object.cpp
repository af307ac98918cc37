#include "object/static_object.h"

// TODO(pending): static and thrown objects.
void StaticObjectType_Register() {}
void StaticObjectType_Unregister() {}
