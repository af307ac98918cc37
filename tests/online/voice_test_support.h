#pragma once

// Helpers of the voice tests: a scratch folder, raw sample files, sox and the Python codec.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voice_test {

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/agfx-voice-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchFolder() {
    const std::string command = "rm -rf '" + path_ + "'";
    if (path_ != "/tmp") std::system(command.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<int16_t> ReadSamples(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

inline void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(samples[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  WriteBytes(path, bytes);
}

// Runs a command line through the shell; true when it exits 0.
inline bool Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Raw 11025 Hz mono signed 16-bit samples that sox synthesises (no dither, so the same every
// run); `order` "-L" little-endian or "-B" big-endian.
inline bool Sox(const std::string& out, double seconds, const std::string& effect,
                const std::string& order = "-L") {
  return Run("sox -D -n -r 11025 -c 1 -b 16 -e signed " + order + " '" + out + "' synth " +
             std::to_string(seconds) + " " + effect + " 2>/dev/null");
}

// The Python codec's command line (tools/client/dvi.py): encode or decode a file.
inline bool PythonDvi(const std::string& mode, const std::string& in, const std::string& out) {
  return Run("PYTHONPATH='" + std::string(AGFX_TOOLS_DIR) + "' /usr/bin/python3 -m client.dvi " +
             mode + " '" + in + "' '" + out + "'");
}

}  // namespace voice_test
