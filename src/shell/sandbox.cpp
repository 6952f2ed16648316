/*
 * Finds out by trial whether the sandbox can start. Cheap checks come first, then a real run of
 * bubblewrap, whose exit status decides and whose last line of standard error becomes the reason.
 * A separate check cuts the socket path out of a D-Bus address and looks for it on disk. Both
 * public functions return nothing when they have no trouble to report.
 */
#include "shell/sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child this
// process's environment.
extern char** environ;

namespace corvala::shell {

namespace {

// The last line bubblewrap wrote, without its program prefix.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  if (text.rfind("bwrap: ", 0) == 0) text.erase(0, 7);
  return text;
}

// Runs `argv` with standard error read back; its exit status, or -1 when it could not run.
int run_reading_errors(const std::vector<std::string>& argv, std::string& errors) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
  // error lacks the flag and survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Reports failure by its return value, not errno, and does not search PATH, so args[0] must be a
  // path.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Must be closed before reading: while this process holds a write end, read() would never see
  // the end of the stream.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Past the limit the text is dropped but reading goes on, so a talkative child cannot block on
    // a full pipe.
    if (errors.size() < 4096) errors.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // Death by a signal maps to 128 plus its number, as shells do: signal 9 gives 137. That keeps -1
  // for a run that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::optional<std::string> sandbox_unavailable(const SandboxTools& tools) {
  if (const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && *off) {
    return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
  }
  if (access(tools.bwrap.c_str(), X_OK) != 0) return "bubblewrap is not installed (" + tools.bwrap + ")";
  if (access(tools.dbus_proxy.c_str(), X_OK) != 0) return "xdg-dbus-proxy is not installed (" + tools.dbus_proxy + ")";
  // The namespaces of WebKit's web process, around a program that does nothing.
  std::string errors;
  const int status = run_reading_errors({tools.bwrap, "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                                         "--proc", "/proc", "--dev", "/dev", "--", "/bin/true"},
                                        errors);
  if (status == 0) return std::nullopt;
  if (status < 0) return "bubblewrap could not be started (" + tools.bwrap + ")";
  const std::string why = last_line(errors);
  return why.empty() ? "bubblewrap failed with exit status " + std::to_string(status) : "bubblewrap: " + why;
}

std::optional<std::string> gone_bus_socket(std::string_view address) {
  constexpr std::string_view kPath = "unix:path=";
  // One address of a list of them, the first.
  address = address.substr(0, address.find(';'));
  if (address.rfind(kPath, 0) != 0) return std::nullopt;
  // In "unix:path=/run/a,guid=1" the comma is at 16 and the prefix is 10 long, so 6 characters
  // remain: "/run/a". Without a comma the count stays huge and substr stops at the end.
  std::string path(address.substr(kPath.size(), address.find(',') - kPath.size()));
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return std::nullopt;
  return path;
}

}  // namespace corvala::shell
