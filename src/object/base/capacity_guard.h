#pragma once

#include <cstdint>

// A bound that refuses past its capacity: the first refusal per level prints one alert line
// naming the table and its capacity, every refusal is counted.
class CapacityGuard {
 public:
  CapacityGuard(const char* name, int32_t capacity) : name_(name), capacity_(capacity) {}
  // True while another entry fits beside `used`; otherwise the refusal is recorded.
  bool Admit(int32_t used);
  void Refuse();
  // A new level: the next refusal prints again.
  void NewLevel() { alerted_ = false; }
  uint64_t Refusals() const { return refusals_; }
  int32_t Capacity() const { return capacity_; }
  const char* Name() const { return name_; }

 private:
  const char* name_;
  int32_t capacity_;
  uint64_t refusals_ = 0;
  bool alerted_ = false;
};
