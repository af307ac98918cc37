#include "support/ssl_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/online_test_support.h"

std::string RepositoryRoot() {
  // Absolute from the build: __FILE__ may be relative (a compiler cache rewrites it).
  return AGFX_SOURCE_DIR;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// A folder made once per build from one input file and kept, since every test runs in a
// process of its own and making it costs seconds. Its name carries a hash of the input, so a
// changed input makes a new folder. `make` gives the shell command that fills a folder.
std::string BuildCachedFolder(const char* stem, const std::string& input, const char* witness,
                              const std::function<std::string(const std::string&)>& make) {
  const std::vector<uint8_t> bytes = ReadFileBytes(input);
  if (bytes.empty()) {
    std::fprintf(stderr, "cannot read %s\n", input.c_str());
    std::abort();
  }
  const size_t key = std::hash<std::string>{}(std::string(bytes.begin(), bytes.end()));
  char name[64];
  std::snprintf(name, sizeof name, "%s-%016zx", stem, key);
  const std::filesystem::path cache = AGFX_TEST_CACHE_DIR;
  const std::filesystem::path folder = cache / name;
  std::error_code error;
  if (std::filesystem::exists(folder / witness, error)) return folder.string();

  // Made aside and renamed into place, so that a process never sees a half-made folder; of
  // processes racing to make it, the first rename wins and the others use its folder.
  std::filesystem::create_directories(cache, error);
  std::string scratch = (cache / (std::string(name) + ".XXXXXX")).string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  const std::string command = make(scratch);
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make %s: %s\n", stem, command.c_str());
    std::abort();
  }
  if (rename(scratch.c_str(), folder.c_str()) != 0) std::filesystem::remove_all(scratch, error);
  if (!std::filesystem::exists(folder / witness, error)) {
    std::fprintf(stderr, "%s is missing from %s\n", witness, folder.c_str());
    std::abort();
  }
  return folder.string();
}

std::string Ssl3ServerFolder() { return RepositoryRoot() + "/tools/ssl3_server"; }

}  // namespace

const std::string& TestCertificateFolder() {
  static const std::string folder = [] {
    const std::string script = Ssl3ServerFolder() + "/make_test_certs.py";
    const std::string dir =
        BuildCachedFolder("ssl-certs", script, "authorities.der", [&](const std::string& out) {
          return "/usr/bin/python3 '" + script + "' '" + out + "'";
        });
    setenv("AGFX_TEST_SSL_AUTHORITIES", (dir + "/authorities.der").c_str(), 1);
    return dir;
  }();
  return folder;
}

std::vector<std::string> Ssl3ServerCommand(const std::vector<std::string>& listeners) {
  // Compiled once rather than run as a source file, which compiles it at every start.
  static const std::string classes = [] {
    const std::string source = Ssl3ServerFolder() + "/Ssl3Server.java";
    return BuildCachedFolder("ssl3-server", source, "Ssl3Server.class",
                             [&](const std::string& out) {
                               return "javac -nowarn -d '" + out + "' '" + source + "'";
                             });
  }();
  std::vector<std::string> command = {
      "java", "-Djava.security.properties=" + Ssl3ServerFolder() + "/security.properties", "-cp",
      classes, "Ssl3Server"};
  command.insert(command.end(), listeners.begin(), listeners.end());
  return command;
}

bool WaitForTcpPort(int port, int timeoutMs) {
  const sockaddr_in address = online_test::Loopback(static_cast<uint16_t>(port));
  return online_test::WaitUntil(
      [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        close(fd);
        return connected;
      },
      timeoutMs / 1000.0);
}
