#include "object/object_registries.h"

// TODO(pending): the object creation registries.
void NodeTypeMap_Build() {}
