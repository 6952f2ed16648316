/*
 * Lets one process per profile hold a file lock and lets later ones reach it over a Unix socket.
 * claim() checks the folder and tries the lock; the winner listens at once, while a loser may call
 * hand_over(), which tries lock and socket in turn until one succeeds or time runs out. The
 * exchange is one line, "activate <id>", answered by "ok", and each side checks the other's user
 * id. The lock decides who is first; the socket file is created and removed only while it is held.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace corvala::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequest = "activate";
constexpr std::string_view kAnswer = "ok\n";
// Reading stops once this much has come without a newline. The longest request hand_over() builds
// is 8 + 1 + 256 + 1 = 266 bytes.
constexpr std::size_t kMaxRequest = 512;

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string& p = path.native();
  // The terminating null must fit too. A path that is too long is refused, since a shortened one
  // would name a different socket.
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// The kernel supplies the peer's uid, so nothing the peer sends affects it; a failed lookup counts
// as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Worked out again each round, so that an interrupted poll does not lengthen the wait. Less
    // than a millisecond left rounds down to zero and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// What a start-up id may hold: printable ASCII without spaces, at most 256 characters.
std::string clean_startup_id(std::string_view id) {
  std::string out;
  for (const char c : id.substr(0, 256)) {
    // Dropping spaces and control characters keeps the id from breaking the one-line request: "a
    // b\n" becomes "ab". Both sender and receiver apply this.
    if (c > 0x20 && c < 0x7f) out += c;
  }
  return out;
}

}  // namespace

std::string SingleInstance::file_stem(std::string_view profile_key) {
  // FNV-1a: a stable name per profile; nothing depends on it being hard to find.
  std::uint64_t h = 14695981039346656037ull;
  // Each byte is xored in, then multiplied with wrap-around modulo 2^64. Processes must agree on
  // the result, or two of them would lock different files for one profile. An empty key gives
  // "cbf29ce484222325".
  for (const unsigned char c : profile_key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
  return out;
}

SingleInstance SingleInstance::claim(const std::filesystem::path& runtime_dir, std::string_view profile_key) {
  SingleInstance s;
  const std::filesystem::path dir = runtime_dir / "corvala";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    s.problem_ = "cannot make " + dir.string() + ": " + std::strerror(errno);
    return s;
  }
  struct stat st {};
  // lstat refuses a symbolic link in the folder's place, and the mask refuses group or other
  // access: 0750 & 077 leaves 050. Returning here keeps first_ true with no lock and no socket.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    s.problem_ = dir.string() + " is not a folder of this user's alone";
    return s;
  }
  const std::string stem = file_stem(profile_key);
  s.socket_path_ = dir / (stem + ".sock");
  const std::filesystem::path lock = dir / (stem + ".lock");
  // Close-on-exec matters for the lock as well: an flock belongs to the open file, so a started
  // program that inherited it would hold the profile after this process ended.
  s.lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s.lock_fd_ < 0) {
    s.problem_ = "cannot open " + lock.string() + ": " + std::strerror(errno);
    return s;
  }
  if (!s.take_lock()) s.first_ = false;
  return s;
}

bool SingleInstance::take_lock() {
  for (;;) {
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    problem_ = std::string("cannot lock the profile: ") + std::strerror(errno);
    // claim() still has first_ at its default of true here. In hand_over() it is false and stays
    // so, which is why that caller tests first_ as well.
    return true;  // first, without a lock that works
  }
  first_ = true;
  listen_socket();
  return true;
}

void SingleInstance::listen_socket() {
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) {
    problem_ = "the socket path is too long: " + socket_path_.string();
    return;
  }
  // Holding the lock, this process alone serves the profile: a socket left by one that ended
  // without cleaning up goes.
  unlink(socket_path_.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    problem_ = "cannot listen on " + socket_path_.string() + ": " + std::strerror(errno);
    close(fd);
    return;
  }
  listen_fd_ = fd;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept
    : first_(o.first_),
      lock_fd_(o.lock_fd_),
      listen_fd_(o.listen_fd_),
      socket_path_(std::move(o.socket_path_)),
      problem_(std::move(o.problem_)) {
  // The moved-from object must give up both descriptors, or its destructor would remove the socket
  // and drop the lock the new object relies on.
  o.lock_fd_ = -1;
  o.listen_fd_ = -1;
}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    // Done before the lock is released; afterwards the next holder may have bound its own socket
    // at this path, and that one would be deleted.
    unlink(socket_path_.c_str());
    close(listen_fd_);
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

SingleInstance::HandOver SingleInstance::hand_over(std::string_view startup_id, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string request = std::string(kRequest) + " " + clean_startup_id(startup_id) + "\n";
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) return HandOver::NoAnswer;
  while (Clock::now() < deadline) {
    // The first may be ending: then the profile is ours.
    if (take_lock() && first_) return HandOver::BecameFirst;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::NoAnswer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && same_user(fd)) {
      std::string answer;
      // MSG_NOSIGNAL turns a peer that has already closed into an error return, where SIGPIPE
      // would by default end this process.
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[16];
        // A stream may deliver the three bytes in pieces, so they are collected until complete,
        // closed or out of time.
        while (answer.size() < kAnswer.size() && wait_for(fd, POLLIN, deadline)) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          answer.append(buf, static_cast<std::size_t>(n));
        }
      }
      close(fd);
      if (answer == kAnswer) return HandOver::Answered;
    } else {
      close(fd);  // still starting (no socket yet), or ending
    }
    // Paces the retries: with a one-second timeout, refused connections give about 20 tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return HandOver::NoAnswer;
}

std::optional<std::string> SingleInstance::accept_request(int listen_fd) {
  const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> id;
  if (same_user(fd)) {
    // The request comes with the connection; a client that sends nothing is not waited for long.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    std::string line;
    char buf[128];
    while (line.find('\n') == std::string::npos && line.size() < kMaxRequest && wait_for(fd, POLLIN, deadline)) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    const auto nl = line.find('\n');
    // The word must end at a space or the newline, so "activates" is refused. In "activate abc\n"
    // the newline is at 12, and the id is the 12 - 8 - 1 = 3 characters from 9.
    if (nl != std::string::npos && line.compare(0, kRequest.size(), kRequest) == 0 &&
        (nl == kRequest.size() || line[kRequest.size()] == ' ')) {
      id = clean_startup_id(nl > kRequest.size()
                                ? std::string_view(line).substr(kRequest.size() + 1, nl - kRequest.size() - 1)
                                : std::string_view());
      // Sent before the caller sees the id, so it confirms receipt of the request. Other clients
      // are closed without an answer.
      send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
  }
  close(fd);
  return id;
}

}  // namespace corvala::shell
