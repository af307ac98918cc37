#include "object/deferred_release.h"

// TODO(pending): the deferred-release list.
void DeferredRelease::Init() {}
void DeferredRelease::Shutdown() {}
void DeferredRelease::FlushAll() {}
