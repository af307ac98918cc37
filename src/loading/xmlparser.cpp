#include "loading/xmlparser.h"

bool XmlParser::ParseFile(const char*) { return false; }  // TODO(pending): XML layer
