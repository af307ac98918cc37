#pragma once

#include <cstdint>

class ScoreCounters;

// The online server's buffer for one report.
constexpr int kScoreReportBufferSize = 2048;

// Writes the player's score report: 102 number fields, in the order the online service reads
// them, into a buffer that starts empty. Returns the report's length. A report longer than
// the buffer ends with the last field that fits, so that it never has a gap.
int AddScoreReportTags(const ScoreCounters& counters, char* buffer, int size);

// Where a report is queued: the online server's queue, which lies above the statistics (the
// composition root installs it at start-up). Unset, no report is queued.
using ScoreReportSink = bool (*)(const char* playerName, const char* reportText);
void SetScoreReportSink(ScoreReportSink sink);
ScoreReportSink GetScoreReportSink();

// Queues the report of the player at that index under his counters' name. False when he has
// no counters, no queue is installed or the queue did not take it.
bool QueueScoreReportOfPlayer(int32_t playerIndex);
