#pragma once

// TODO(pending): the tunable modifier table ("NumberModType", "BooleanModType"); declared for the start-up and shutdown lists.
void ModTable_Register();
void ModTable_Unregister();
void ModTable_Destroy();
