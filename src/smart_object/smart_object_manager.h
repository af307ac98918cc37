#pragma once

// TODO(pending): the smart-object type definitions; declared for the start-up and shutdown lists.
class SmartObjectTypeManager {
 public:
  static void Create();
  static void Delete();
};
