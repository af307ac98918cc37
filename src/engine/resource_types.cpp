#include "engine/resource_types.h"

namespace RQ {
void ResourceTypes_Init() {}      // TODO(pending): data-type registry
void ResourceTypes_Shutdown() {}  // TODO(pending): data-type registry
}  // namespace RQ
