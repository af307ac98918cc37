#include "support/ssl_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Made once per build and kept: the certificates cost seconds of openssl, and every SSL test
// runs in a process of its own. The folder's name carries a hash of the generator, so a changed
// generator makes a new set.
std::string MakeCertificateFolder() {
  const std::string script = RepositoryRoot() + "/tools/ssl3_server/make_test_certs.py";
  const std::vector<uint8_t> generator = ReadFileBytes(script);
  if (generator.empty()) {
    std::fprintf(stderr, "cannot read %s\n", script.c_str());
    std::abort();
  }
  const size_t key = std::hash<std::string>{}(std::string(generator.begin(), generator.end()));
  char name[32];
  std::snprintf(name, sizeof name, "ssl-certs-%016zx", key);
  const std::filesystem::path cache = AGFX_TEST_CACHE_DIR;
  const std::filesystem::path folder = cache / name;
  std::error_code error;
  if (std::filesystem::exists(folder / "authorities.der", error)) return folder.string();

  // Made aside and renamed into place, so that a process never sees a half-made set; of
  // processes racing to make it, the first rename wins and the others use its set.
  std::filesystem::create_directories(cache, error);
  std::string scratch = (cache / (std::string(name) + ".XXXXXX")).string();
  if (mkdtemp(scratch.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  const std::string command = "/usr/bin/python3 '" + script + "' '" + scratch + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not make the test certificates: %s\n", command.c_str());
    std::abort();
  }
  if (rename(scratch.c_str(), folder.c_str()) != 0) std::filesystem::remove_all(scratch, error);
  if (!std::filesystem::exists(folder / "authorities.der", error)) {
    std::fprintf(stderr, "the test certificates are missing from %s\n", folder.c_str());
    std::abort();
  }
  return folder.string();
}

}  // namespace

const std::string& TestCertificateFolder() {
  static const std::string folder = [] {
    const std::string dir = MakeCertificateFolder();
    setenv("AGFX_TEST_SSL_AUTHORITIES", (dir + "/authorities.der").c_str(), 1);
    return dir;
  }();
  return folder;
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
