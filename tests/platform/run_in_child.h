#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// What a child process left behind: its exit code (-1 when it did not exit normally) and
// everything it wrote to standard output and standard error.
struct ChildResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `body` in a forked child; a body that returns ends the child with code 99.
template <typename Body>
ChildResult RunInChild(Body body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int outPipe[2];
  int errPipe[2];
  ChildResult result;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(99);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(got));
    close(fd);
  };
  // The children of these tests write little, far less than a pipe holds.
  drain(outPipe[0], result.out);
  drain(errPipe[0], result.err);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}
