#pragma once

// One line-per-case text file of inputs and results for the independent oracles of
// tests/oracles, which run a test program with AGFX_ORACLE_DIR set; without it the file
// stays closed and the writing tests skip.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

class VectorFile {
 public:
  explicit VectorFile(const char* name) {
    const char* dir = std::getenv("AGFX_ORACLE_DIR");
    if (dir != nullptr) file_ = std::fopen((std::string(dir) + "/" + name).c_str(), "w");
  }
  ~VectorFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  VectorFile(const VectorFile&) = delete;
  VectorFile& operator=(const VectorFile&) = delete;
  bool Open() const { return file_ != nullptr; }

  VectorFile& Word(const char* text) {
    std::fprintf(file_, "%s ", text);
    return *this;
  }
  VectorFile& Hex(uint32_t value) {
    std::fprintf(file_, "%08x ", value);
    return *this;
  }
  VectorFile& Int(int64_t value) {
    std::fprintf(file_, "%lld ", static_cast<long long>(value));
    return *this;
  }
  // Hex digits of the bytes, "-" for none.
  VectorFile& Bytes(const std::string& bytes) {
    if (bytes.empty()) std::fputc('-', file_);
    for (unsigned char c : bytes) std::fprintf(file_, "%02x", c);
    std::fputc(' ', file_);
    return *this;
  }
  VectorFile& Floats(std::initializer_list<float> values) {
    for (float v : values) std::fprintf(file_, "%.9g ", static_cast<double>(v));
    return *this;
  }
  VectorFile& Floats(const float* values, int count) {
    for (int i = 0; i < count; ++i) std::fprintf(file_, "%.9g ", static_cast<double>(values[i]));
    return *this;
  }
  void End() { std::fputc('\n', file_); }

 private:
  FILE* file_ = nullptr;
};

#define OPEN_OR_SKIP(file)                                          \
  if (!(file).Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR is not set"; \
  static_assert(true, "")
