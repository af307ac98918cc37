#include "server/settings_files.h"

#include "loading/xmlparser.h"

// TODO(pending): settings files: the profile defaults, the debug INI's sections and
// "data/game.cfg" around this step.
void LoadGameSettings() { XmlParser::ParseFile("data/version.xml"); }
