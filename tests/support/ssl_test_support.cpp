#include "support/ssl_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// A plain array, so that the exit handler can still read it after static destructors ran.
char gCertificateFolder[] = "/tmp/agfx-ssl-certs-XXXXXX";

void RemoveCertificateFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gCertificateFolder, ignored);
}

}  // namespace

const std::string& TestCertificateFolder() {
  static const std::string folder = [] {
    if (mkdtemp(gCertificateFolder) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit(RemoveCertificateFolder);
    const std::string dir = gCertificateFolder;
    const std::string command = "/usr/bin/python3 '" + RepositoryRoot() +
                                "/tools/ssl3_server/make_test_certs.py' '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not make the test certificates: %s\n", command.c_str());
      std::abort();
    }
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
