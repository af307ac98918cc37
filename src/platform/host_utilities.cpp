#include "platform/host_utilities.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::unique_ptr<char[]> File_LoadPadded(const char* path, uint32_t* outSize, uint32_t extra) {
  if (outSize != nullptr) *outSize = 0;
  if (path == nullptr) return nullptr;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (file == nullptr) return nullptr;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
  const long length = std::ftell(file.get());
  if (length < 0 || static_cast<unsigned long>(length) > std::numeric_limits<uint32_t>::max() ||
      std::fseek(file.get(), 0, SEEK_SET) != 0) {
    return nullptr;
  }
  const auto size = static_cast<uint32_t>(length);
  const std::size_t total = std::size_t{size} + extra;
  std::unique_ptr<char[]> block(new (std::nothrow) char[total == 0 ? 1 : total]());
  if (block == nullptr) return nullptr;
  if (std::fread(block.get(), 1, size, file.get()) != size) return nullptr;
  if (outSize != nullptr) *outSize = size;
  return block;
}

float Text_ToFloat(const char* text) {
  // Through double, as the runtime's atof, so that stored tunings round the same way.
  return text == nullptr ? 0.0f : static_cast<float>(std::strtod(text, nullptr));
}
