#include "object/mod_type_table.h"

// TODO(pending): the tunable modifier table ("NumberModType", "BooleanModType").
void ModTable_Register() {}
void ModTable_Unregister() {}
void ModTable_Destroy() {}
