#pragma once

// TODO(pending): the XML layer over Expat.
class XmlParser {
 public:
  // Parses a whole data file; a file that cannot be loaded is skipped.
  static bool ParseFile(const char* name);
};
