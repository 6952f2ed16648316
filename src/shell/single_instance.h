// One running program per profile (its settings file and data folder). The first start holds a
// lock and listens on a local socket beside it, both in a folder of the user's runtime
// directory; a second start finds the lock taken, asks the first over the socket to raise its
// window, and ends. The lock is an flock(2) on an open file, so the kernel drops it with the
// process: a crash or kill -9 leaves nothing that blocks the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvala::shell {

class SingleInstance {
 public:
  // Claims the profile named by `profile_key` under `<runtime_dir>/corvala/`. Never throws: a
  // folder that cannot be made or trusted (not ours, open to others) gives a claim that is first
  // without a lock (`problem()` says why), so the program still starts.
  static SingleInstance claim(const std::filesystem::path& runtime_dir, std::string_view profile_key);

  SingleInstance(SingleInstance&& o) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  // True when another process holds the profile.
  bool second() const { return !first_; }
  const std::optional<std::string>& problem() const { return problem_; }

  // First: the listening socket (non-blocking, close-on-exec), -1 when there is none.
  int listen_fd() const { return listen_fd_; }

  enum class HandOver {
    Answered,     // the first raised its window
    BecameFirst,  // the first ended meanwhile: this process now holds the profile
    NoAnswer,     // the first did not answer within the time given
  };
  // Second: asks the first to raise its window, passing the launcher's start-up id (may be
  // empty); keeps trying while the first is still starting, for at most `timeout`.
  HandOver hand_over(std::string_view startup_id, std::chrono::milliseconds timeout);

  // First, for each connection on `listen_fd`: accepts one request from a process of the same
  // user; the start-up id it carries (possibly empty), or nothing when it was no request of ours.
  // Answers the request.
  static std::optional<std::string> accept_request(int listen_fd);

  // The files' names for `profile_key`: "<16 hex digits>.lock" and ".sock".
  static std::string file_stem(std::string_view profile_key);

 private:
  SingleInstance() = default;
  // Takes the lock on `lock_fd_` without waiting; then listens. False when another holds it.
  bool take_lock();
  void listen_socket();
  bool first_ = true;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::optional<std::string> problem_;
};

}  // namespace corvala::shell
