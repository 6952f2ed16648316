/*
 * Runs a small HTTP/1.1 server on a loopback port and answers requests from scripts that a test
 * registers. One acceptor thread gives each accepted socket its own worker, which loops: read a
 * request, pick its script, record the request, play the script's steps. One mutex guards scripts,
 * recorded requests and the open count, and its condition variable wakes both waiting tests and
 * delayed replies. Shutdown is signalled through a flag for condition waits and an eventfd for
 * polls. A script must be registered before its request arrives, because the choice is made as
 * soon as the request is read.
 */
#include "support/fake_ollama.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace corvala::testing {

// With `chunked` off, `reply` derives Content-Length from the single Write step, so an empty body
// still gets "Content-Length: 0".
Script Script::whole(int status, std::string body) {
  Script s;
  s.status = status;
  s.chunked = false;
  s.steps.push_back(Step::write(std::move(body)));
  return s;
}

Script Script::hung() {
  Script s;
  s.hang = true;
  return s;
}

// Keeps the chunked default, so the head promises a body without a length. The Hold step makes
// `reply` return false, so the terminating chunk is not sent either.
Script Script::stalled(int status) {
  Script s;
  s.status = status;
  s.steps.push_back(Step::hold());
  return s;
}

// The gap goes between lines, not before the first. Three lines with a 50 ms gap become write,
// wait, write, wait, write: at least 100 ms in all.
Script Script::ndjson(const std::vector<std::string>& lines, std::chrono::milliseconds gap) {
  Script s;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && gap.count() > 0) s.steps.push_back(Step::wait(gap));
    s.steps.push_back(Step::write(lines[i] + "\n"));
  }
  return s;
}

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  // Without this return, a blank string would pass npos to substr, which throws.
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// `mu` guards `fixed`, `queued`, `recorded` and `open`, while `threads_mu` guards only `workers`.
// The eventfd is written once and not read, so it stays readable and wakes every thread that polls
// it.
struct FakeOllama::Impl {
  int listen_fd = -1;
  int stop_fd = -1;  // eventfd: readable once the server stops
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::map<std::string, Script> fixed;
  std::map<std::string, std::deque<Script>> queued;
  std::vector<RecordedRequest> recorded;
  std::size_t open = 0;

  std::thread acceptor;
  std::mutex threads_mu;
  std::list<std::thread> workers;

  // Waits until `fd` is readable or the server stops; false when stopping.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // Stop is tested first, so it wins even when data is waiting. Any event on `fd`, a hangup
      // included, counts as readable; the following recv tells data from a closed peer.
      if (fds[1].revents) return false;
      if (fds[0].revents) return true;
    }
  }

  // Sleeps, waking early when the server stops; false when stopping.
  bool sleep_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(mu);
    // wait_for returns the predicate's value, hence the negation. `cv` is also notified for
    // requests and closed connections, but the predicate keeps those from shortening the delay.
    return !cv.wait_for(lock, d, [&] { return stopping.load(); });
  }

  // Loops because send may accept only part of the data. MSG_NOSIGNAL turns a write to a closed
  // peer into an error return instead of a SIGPIPE that would kill the test process.
  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into `buf`; false on EOF, error or stop.
  bool fill(int fd, std::string& buf) const {
    if (!wait_readable(fd)) return false;
    char tmp[16384];
    for (;;) {
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(n));
      return true;
    }
  }

  // Reads up to and including "\r\n" from buf (filling as needed); returns the line without it.
  std::optional<std::string> read_line(int fd, std::string& buf) const {
    for (;;) {
      // Searches the whole buffer again after each fill, since "\r" and "\n" may arrive in
      // separate reads. Bytes after the line stay in `buf` for the next reader.
      const auto pos = buf.find("\r\n");
      if (pos != std::string::npos) {
        std::string line = buf.substr(0, pos);
        buf.erase(0, pos + 2);
        return line;
      }
      if (!fill(fd, buf)) return std::nullopt;
    }
  }

  // Appends to `out` rather than replacing it, which lets successive chunks build up one body.
  // Surplus bytes stay in `buf`.
  bool read_exact(int fd, std::string& buf, std::size_t n, std::string& out) const {
    while (buf.size() < n) {
      if (!fill(fd, buf)) return false;
    }
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }

  // Reads one request; nullopt when the connection ends first.
  std::optional<RecordedRequest> read_request(int fd, std::string& buf) const {
    RecordedRequest req;
    std::optional<std::string> line;
    do {
      line = read_line(fd, buf);
      if (!line) return std::nullopt;
    } while (line->empty());  // tolerate stray CRLF between requests
    // For "GET /api/tags?x=1 HTTP/1.1" the spaces are at 3 and 17, giving the target
    // "/api/tags?x=1" and the path "/api/tags".
    const auto sp1 = line->find(' ');
    const auto sp2 = line->find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
    req.method = line->substr(0, sp1);
    req.target = line->substr(sp1 + 1, sp2 - sp1 - 1);
    req.path = req.target.substr(0, req.target.find_first_of("?#"));
    for (;;) {
      auto h = read_line(fd, buf);
      if (!h) return std::nullopt;
      if (h->empty()) break;
      const auto colon = h->find(':');
      if (colon == std::string::npos) continue;
      auto name = lower(h->substr(0, colon));
      auto value = trim(std::string_view(*h).substr(colon + 1));
      // emplace leaves an existing entry alone, so a repeated header is joined to the first value
      // with ", ".
      auto [it, fresh] = req.headers.emplace(name, value);
      if (!fresh) it->second += ", " + value;
    }
    // A client that sent this header may hold its body back until the interim reply arrives, so it
    // must go out before the body is read.
    if (auto it = req.headers.find("expect"); it != req.headers.end() && lower(it->second) == "100-continue") {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    // Chunked encoding takes precedence over Content-Length. With neither header the body stays
    // empty.
    if (auto it = req.headers.find("transfer-encoding");
        it != req.headers.end() && lower(it->second).find("chunked") != std::string::npos) {
      for (;;) {
        auto size_line = read_line(fd, buf);
        if (!size_line) return std::nullopt;
        // The size is hexadecimal and any extension after ";" is cut off: "1a;x=1" gives 26. stoul
        // throws on text that is not a number, and `serve` then ends the connection.
        const std::size_t size = std::stoul(size_line->substr(0, size_line->find(';')), nullptr, 16);
        if (size == 0) {
          // Trailers end with an empty line.
          for (;;) {
            auto t = read_line(fd, buf);
            if (!t) return std::nullopt;
            if (t->empty()) break;
          }
          break;
        }
        if (!read_exact(fd, buf, size, req.body)) return std::nullopt;
        // Consumes the CRLF that follows the chunk's data; otherwise the next size line would be
        // read as empty.
        std::string crlf;
        if (!read_exact(fd, buf, 2, crlf)) return std::nullopt;
      }
    } else if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
      const std::size_t size = std::stoul(it->second);
      if (!read_exact(fd, buf, size, req.body)) return std::nullopt;
    }
    return req;
  }

  // A queued script is moved out and used once, while a fixed one is copied and stays for later
  // requests. The key uses the path without its query, and the method's case matters.
  Script script_for(const RecordedRequest& req) {
    const std::string key = req.method + " " + req.path;
    std::lock_guard lock(mu);
    if (auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
      Script s = std::move(it->second.front());
      it->second.pop_front();
      return s;
    }
    if (auto it = fixed.find(key); it != fixed.end()) return it->second;
    return Script::whole(404, R"({"error":"not found"})");
  }

  // Blocks until the peer closes (or the server stops).
  void hold(int fd) const {
    // Received bytes are discarded, because only the end of the connection matters here.
    char tmp[4096];
    for (;;) {
      if (!wait_readable(fd)) return;
      const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
    }
  }

  // Writes the reply; false when the connection must close afterwards.
  bool reply(int fd, const Script& s) const {
    if (s.hang) {
      hold(fd);
      return false;
    }
    std::string head = "HTTP/1.1 " + std::to_string(s.status) + " " + reason(s.status) + "\r\n";
    if (!s.content_type.empty()) head += "Content-Type: " + s.content_type + "\r\n";
    for (const auto& [name, value] : s.headers) head += name + ": " + value + "\r\n";
    if (s.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      // The sum is taken before any step runs. Writes of 5 and 3 bytes with a Disconnect between
      // them announce 8 but deliver 5.
      std::size_t total = 0;
      for (const auto& st : s.steps) {
        if (st.kind == Step::Kind::Write) total += st.data.size();
      }
      head += "Content-Length: " + std::to_string(total) + "\r\n";
    }
    head += "\r\n";
    if (!send_all(fd, head)) return false;
    for (const auto& st : s.steps) {
      switch (st.kind) {
        case Step::Kind::Write: {
          if (st.data.empty()) break;  // an empty chunk would end a chunked body
          // Size line, data and CRLF are joined so that they are handed to the socket together; 26
          // bytes of data get the size line "1a".
          if (s.chunked) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", st.data.size());
            std::string frame = size;
            frame += st.data;
            frame += "\r\n";
            if (!send_all(fd, frame)) return false;
          } else if (!send_all(fd, st.data)) {
            return false;
          }
          break;
        }
        case Step::Kind::Delay:
          if (!sleep_for(st.delay)) return false;
          break;
        case Step::Kind::Disconnect: return false;
        case Step::Kind::Hold: hold(fd); return false;
      }
    }
    // Reached only when all steps have run, so an early return leaves the chunked body visibly
    // unfinished to the client.
    if (s.chunked && !send_all(fd, "0\r\n\r\n")) return false;
    return true;
  }

  // Worker thread body. An exception that left it would terminate the process, so parse errors are
  // caught here.
  void serve(int fd) {
    try {
      serve_requests(fd);
    } catch (const std::exception&) {
      // A malformed request ends its connection.
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    {
      std::lock_guard lock(mu);
      // Counted down after the close, so an open count of zero means the workers have closed their
      // sockets.
      --open;
    }
    cv.notify_all();
  }

  void serve_requests(int fd) {
    // Lives across requests, because one recv may already hold the start of the next request.
    std::string buf;
    while (!stopping) {
      auto req = read_request(fd, buf);
      if (!req) break;
      const bool close_after = [&] {
        auto it = req->headers.find("connection");
        return it != req->headers.end() && lower(it->second) == "close";
      }();
      // The script and `close_after` are settled before the request is moved into `recorded`.
      // Recording comes before the reply, so a test can see a request whose answer is still
      // delayed or held.
      Script s = script_for(*req);
      {
        std::lock_guard lock(mu);
        recorded.push_back(std::move(*req));
      }
      cv.notify_all();
      if (!reply(fd, s) || close_after) break;
    }
  }

  void accept_loop() {
    for (;;) {
      if (!wait_readable(listen_fd)) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // ECONNABORTED means that a client gave up before it was accepted, which must not stop the
        // server.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Turns off Nagle's algorithm, so small writes are not held back to be merged with later
      // ones.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      {
        std::lock_guard lock(mu);
        // Counted before the worker starts, so its decrement cannot come first.
        ++open;
      }
      std::lock_guard lock(threads_mu);
      // Finished threads stay in the list until the destructor joins them.
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

// Binding port 0 lets the kernel pick a free port, which getsockname then reads back. The acceptor
// starts last because it uses both descriptors at once.
FakeOllama::FakeOllama() : impl_(std::make_unique<Impl>()) {
  auto& im = *impl_;
  im.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (im.listen_fd < 0) throw std::runtime_error("fake server: socket failed");
  const int one = 1;
  ::setsockopt(im.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(im.listen_fd, 64) < 0) {
    ::close(im.listen_fd);
    // The destructor does not run when a constructor throws, so the socket is closed by hand
    // first.
    throw std::runtime_error("fake server: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(im.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  im.port = ntohs(addr.sin_port);
  im.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  im.acceptor = std::thread([&im] { im.accept_loop(); });
}

FakeOllama::~FakeOllama() {
  auto& im = *impl_;
  {
    // Setting the flag under the lock keeps a thread that has just tested its predicate from
    // missing the notification.
    std::lock_guard lock(im.mu);
    im.stopping = true;
  }
  im.cv.notify_all();
  const std::uint64_t one = 1;
  (void)!::write(im.stop_fd, &one, sizeof one);
  // The acceptor is joined first, so no worker can be added once the list is taken. The
  // descriptors are closed last because the threads still poll them.
  im.acceptor.join();
  std::list<std::thread> workers;
  {
    std::lock_guard lock(im.threads_mu);
    workers.swap(im.workers);
  }
  for (auto& t : workers) t.join();
  ::close(im.listen_fd);
  ::close(im.stop_fd);
}

std::uint16_t FakeOllama::port() const { return impl_->port; }

std::string FakeOllama::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeOllama::on(const std::string& method, const std::string& path, Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->fixed[method + " " + path] = std::move(script);
}

void FakeOllama::enqueue(const std::string& method, const std::string& path, Script script) {
  std::lock_guard lock(impl_->mu);
  impl_->queued[method + " " + path].push_back(std::move(script));
}

std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeOllama::requests(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

// `n` counts requests on every path since the server started, not new ones since this call.
bool FakeOllama::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

std::size_t FakeOllama::open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

// Returns true at once if no client has connected yet, so wait for the expected request first.
bool FakeOllama::wait_for_no_connections(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->open == 0; });
}

}  // namespace corvala::testing
