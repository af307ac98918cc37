#include "loading/stream_manager.h"

void StreamManager::Unload() {}  // TODO(pending): stream manager

StreamManager& GetStreamManager() {
  static StreamManager manager;
  return manager;
}
