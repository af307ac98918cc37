#include "render/relocation_tables.h"

// TODO(pending): the relocation-table resource type.
void RelocationTables_Init() {}
void RelocationTables_Shutdown() {}
void RelocationTables_ReleaseBlock() {}
