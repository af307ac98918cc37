#pragma once

// TODO(pending): the object creation registries; declared for the start-up and shutdown lists.
// Moves the node types registered before main into the node-type map.
void NodeTypeMap_Build();
