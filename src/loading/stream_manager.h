#pragma once

// TODO(pending): the stream manager and its Rez archives.
class StreamManager {
 public:
  void Unload();
};

StreamManager& GetStreamManager();
