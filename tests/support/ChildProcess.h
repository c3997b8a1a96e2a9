// Runs a program as a child process, as a user would start it, and collects
// its exit code, its stdout lines and its stderr.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;

struct ChildRun {
  int exitCode = -1;  // -1: killed or did not end in time
  std::vector<std::string> lines;  // stdout

  // What follows "kind " on each line that starts so ("" for a bare "kind").
  std::vector<std::string> With(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.rfind(kind + " ", 0) == 0) found.push_back(line.substr(kind.size() + 1));
      if (line == kind) found.push_back("");
    }
    return found;
  }
};

// Runs program in directory with our environment changed by `changes`
// ("NAME=value" sets, a bare "NAME" removes; later ones win), its stdout read
// into lines and its stderr written to errorFile. A child that has not ended
// within 30 s is killed.
inline ChildRun RunProgram(const fs::path& program, const fs::path& directory, const std::vector<std::string>& changes,
                           const fs::path& errorFile = "/dev/null") {
  ChildRun run;
  std::map<std::string, std::optional<std::string>> change;
  for (const std::string& c : changes) {
    const size_t equals = c.find('=');
    change[c.substr(0, equals)] = equals == std::string::npos ? std::nullopt : std::optional(c.substr(equals + 1));
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!change.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : change) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  const std::string cwd = directory.string();
  const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (error < 0) return run;

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(error);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(error, STDERR_FILENO);
    if (::chdir(cwd.c_str()) == 0) ::execve(path.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(error);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{out[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    ended = got == 0 || (got < 0 && errno != EINTR);
  }
  ::close(out[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ended && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);

  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(text.substr(start, end - start));
  }
  return run;
}

}  // namespace test_support
