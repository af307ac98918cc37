#pragma once

namespace RQ {
// TODO(pending): the data-type handler registry.
void ResourceTypes_Init();
void ResourceTypes_Shutdown();
}  // namespace RQ
