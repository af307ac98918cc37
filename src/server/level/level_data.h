#pragma once

// TODO(pending): the level-data block, "CommonDataType" and "DropItemTableType".
void CreateLevelDataTables();
void DeleteLevelDataTables();
