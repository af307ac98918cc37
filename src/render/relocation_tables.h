#pragma once

// TODO(pending): the relocation-table resource type; declared for the start-up and shutdown lists.
void RelocationTables_Init();
void RelocationTables_Shutdown();
