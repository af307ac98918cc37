#pragma once

// TODO(pending): the buffered writer of "stats.xml".
void CreateStatsFileWriter();
void DeleteStatsFileWriter();
