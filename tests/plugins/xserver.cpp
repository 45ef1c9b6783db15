/*
 * Starts child processes with a chosen DISPLAY, waits for them or stops them, and runs a private
 * Xvfb whose display number it reads back. spawn_with turns argv and the environment into
 * null-terminated char* arrays for posix_spawnp. Both spawn_process and XServer go through it.
 * XServer hands Xvfb a pipe as fd 3 and reads the number from it. Its destructor stops the pid.
 */
#include "xserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vostel::test {
namespace {

// Any existing DISPLAY entry is dropped, and a new one is added only for a non-empty display, so
// an empty display leaves the child with none.
std::vector<std::string> env_with_display(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// The pointers point into v's strings, so v must outlive the result unchanged.
std::vector<char*> c_list(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn_with(const std::vector<std::string>& argv_in, const std::string& display,
                 posix_spawn_file_actions_t* actions) {
  // Copied because c_list needs non-const string data.
  std::vector<std::string> argv = argv_in;
  auto env = env_with_display(display);
  auto cargv = c_list(argv);
  auto cenv = c_list(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, cargv[0], actions, nullptr, cargv.data(), cenv.data()) != 0) return -1;
  return pid;
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const std::string& display) {
  return spawn_with(argv, display, nullptr);
}

int run_process(const std::vector<std::string>& argv, const std::string& display) {
  pid_t pid = spawn_process(argv, display);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

XServer::XServer() {
  int fds[2];
  // On failure pid stays -1 and display stays empty.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // -displayfd writes the number here when ready
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid = spawn_with({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, "", &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (!number.empty()) display = ":" + number;
}

XServer::~XServer() { stop_process(pid); }

}  // namespace vostel::test
