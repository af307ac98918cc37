#include "server/region_identity.h"

void LoadRegionIni() {}  // TODO(pending): region identity
