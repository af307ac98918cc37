#pragma once

// TODO(pending): the name registry and resource table.
class NameRegistry {
 public:
  static void Init();
  static void Shutdown();
};

class ResourceTable {
 public:
  // The resource category of the name registry, created for each session.
  static void Create();
};
