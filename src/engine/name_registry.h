#pragma once

// TODO(pending): the name registry and resource table.
class NameRegistry {
 public:
  static void Init();
  static void Shutdown();
};
