#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Bytes that differ from offset to offset, so that a misplaced chunk shows.
inline std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 1021);
  return bytes;
}

// A bigfile archive of kind "BIGF" (big-endian 4-byte numbers) holding the named files, its
// data right after the table of contents.
inline std::string MakeBigfile(const std::vector<std::pair<std::string, std::string>>& files) {
  std::size_t tableEnd = 16;
  for (const auto& file : files) tableEnd += 8 + file.first.size() + 1;
  std::string archive = "BIGF";
  auto bigEndian = [&archive](std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) archive.push_back(static_cast<char>(value >> shift));
  };
  bigEndian(0);
  bigEndian(files.size());
  bigEndian(tableEnd);
  std::size_t offset = tableEnd;
  for (const auto& file : files) {
    bigEndian(offset);
    bigEndian(file.second.size());
    archive += file.first;
    archive.push_back('\0');
    offset += file.second.size();
  }
  for (const auto& file : files) archive += file.second;
  return archive;
}
