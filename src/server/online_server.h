#pragma once

// TODO(pending): the online-server layer.
class OnlineServer {
 public:
  static void Setup();
  static void Shutdown();
};
