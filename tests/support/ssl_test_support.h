#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Helpers for the SSL client's tests: the repository's tools and the generated certificates.

std::string RepositoryRoot();

// The test certificates (tools/ssl3_server/make_test_certs.py), made once per build and shared
// by the test processes; names their trusted authorities in AGFX_TEST_SSL_AUTHORITIES.
// Returns the folder, which the tests only read.
const std::string& TestCertificateFolder();
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// The command that starts the Java SSL 3.0 test server (tools/ssl3_server) with these
// listener arguments.
std::vector<std::string> Ssl3ServerCommand(const std::vector<std::string>& listeners);

// Waits until a TCP connection to 127.0.0.1:port is accepted.
bool WaitForTcpPort(int port, int timeoutMs);
