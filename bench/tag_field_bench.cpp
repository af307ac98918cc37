// Building and parsing a score-report-sized tag-field record (100 fields), per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "online/services/tag_field.h"

namespace {

constexpr int kFields = 100;
constexpr int kRecordSize = 3072;

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < kFields; ++i) keys.push_back("STAT" + std::to_string(i));
  return keys;
}

void BuildRecord(char* record, const std::vector<std::string>& keys) {
  // The empty string gives every build the same start, so a later iteration never meets the fields
  // left by the one before it.
  record[0] = '\0';
  for (int i = 0; i < kFields; ++i) {
    // Every tenth field is text, which makes 10 strings and 90 numbers; the numbers run from 1237
    // at i = 1 up to 122463 at i = 99.
    if (i % 10 == 0) {
      TagFieldSetString(record, kRecordSize, keys[static_cast<size_t>(i)].c_str(), "Player, one");
    } else {
      TagFieldSetNumber(record, kRecordSize, keys[static_cast<size_t>(i)].c_str(), i * 1237);
    }
  }
}

void BM_BuildScoreReport(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  char record[kRecordSize];
  for (auto _ : state) {
    BuildRecord(record, keys);
    benchmark::DoNotOptimize(record);
  }
  // One item is a whole record of 100 fields, not a single field.
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(std::string(record).size());
}
BENCHMARK(BM_BuildScoreReport);

void BM_ParseScoreReport(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  char record[kRecordSize];
  BuildRecord(record, keys);
  char text[64];
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kFields; ++i) {
      const char* value = TagFieldFind(record, keys[static_cast<size_t>(i)].c_str());
      // This split must match the one in BuildRecord, so that each value is read back as the kind
      // it was written as. Both results go into the sum, which keeps the reads from being
      // optimized away.
      if (i % 10 == 0) {
        sum += TagFieldGetString(value, text, sizeof text, "");
      } else {
        sum += TagFieldGetNumber(value, 0);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseScoreReport);

void BM_DivideScoreReport(benchmark::State& state) {
  const std::vector<std::string> keys = Keys();
  char built[kRecordSize];
  BuildRecord(built, keys);
  const std::string original = built;
  std::string record;
  for (auto _ : state) {
    // The divide gets writable text, so each iteration begins with a fresh copy; the copying is
    // part of the time measured.
    record = original;
    benchmark::DoNotOptimize(TagFieldDivide(record.data(), '\t'));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DivideScoreReport);

}  // namespace
