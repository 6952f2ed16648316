/*
 * Sends HTTP requests through libcurl's multi interface, one easy handle per request on a multi
 * handle borrowed from a pool. Client::perform and Client::stream both fill a Transfer and call
 * run, which sets the options, drives the transfer and sorts its end into an outcome or a
 * TransportError. The callbacks report through the Transfer: they note why they ended a transfer
 * and return a short count, and run reads those notes before libcurl's own result code. A multi
 * handle returns to the pool only when run reports a clean end.
 */
#include "http/client.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "http/curl_library.h"

namespace corvala::http {

namespace {

// Idle multi handles kept per client; each holds the idle connections of its earlier requests.
constexpr std::size_t kMaxIdleHandles = 8;

// State shared by run and the libcurl callbacks for one request. on_write looks at sink first, so
// on_data must be set whenever sink is null. The flags are needed because libcurl itself reports a
// deliberate end as a write error.
struct Transfer {
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  std::string* sink = nullptr;
  const std::atomic<bool>* cancel_fired = nullptr;
  bool status_only = false;
  bool responded = false;
  bool head_done = false;  // status_only: the final head arrived and the transfer was ended
  bool stopped = false;
  bool canceled = false;
  // What a callback threw; it never unwinds through libcurl, it is rethrown after clean-up.
  std::exception_ptr error;
};

std::size_t on_write(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->responded = true;
  try {
    if (t->cancel_fired && t->cancel_fired->load(std::memory_order_relaxed)) {
      t->canceled = true;
      return 0;
    }
    if (t->sink) {
      t->sink->append(ptr, len);
      return len;
    }
    if (!(*t->on_data)(std::string_view(ptr, len))) {
      t->stopped = true;
      return 0;
    }
    // Looked at again because the latch may fire while on_data runs; the rest of the body is then
    // not delivered.
    if (t->cancel_fired && t->cancel_fired->load(std::memory_order_relaxed)) {
      t->canceled = true;
      return 0;
    }
    return len;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

std::size_t on_header(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->responded = true;
  if (!t->status_only || len > 2 || (len >= 1 && ptr[0] != '\r' && ptr[0] != '\n')) return len;
  // The empty line that ends a head: a final one (not 1xx, not a redirect to follow) is all
  // that is wanted.
  long code = 0;
  curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  // For a 301 followed by a 200, the first head goes on here and the second ends the transfer; a
  // 404 ends it at once.
  if (code < 200 || (code >= 300 && code < 400)) return len;
  t->head_done = true;
  return 0;
}

// Failures that happen before the server could answer.
bool is_connect_failure(CURLcode c) {
  switch (c) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_LOGIN_DENIED: return true;
    default: return false;
  }
}

// Frees the header list when run leaves, by return or throw. libcurl keeps only a pointer to the
// list, so it must last as long as the transfer that uses it.
struct SlistGuard {
  curl_slist* list = nullptr;
  ~SlistGuard() {
    if (list) curl().slist_free_all(list);
  }
};

}  // namespace

// The mutex guards the list alone: a handle is taken out of it while in use, so two transfers
// never share one.
struct Client::Pool {
  std::mutex mu;
  std::vector<CURLM*> idle;

  CURLM* take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    return curl().multi_init();
  }

  void give(CURLM* m) {
    if (!m) return;
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(m);
        return;
      }
    }
    // With eight idle handles a ninth is closed here, after the lock is released, so that closing
    // its connections does not hold up other threads.
    curl().multi_cleanup(m);
  }

  ~Pool() {
    for (CURLM* m : idle) curl().multi_cleanup(m);
  }
};

Client::Client(std::string user_agent) : user_agent_(std::move(user_agent)), pool_(std::make_unique<Pool>()) {}

// Defined here, where Pool is complete: unique_ptr needs the full type to delete it, and the
// header only declares Pool.
Client::~Client() = default;

std::string Client::library_version() {
  // The version built with: naming the one loaded would wait for its load.
  return "libcurl/" LIBCURL_VERSION;
}

namespace {

struct RunResult {
  StreamOutcome outcome = StreamOutcome::Finished;
  long status = 0;
  std::string content_type;
  bool clean = false;  // the transfer ran to its end: the multi handle may be used again
};

// Runs one request to its end on the calling thread. A null multi throws just as a failed
// easy_init does. The order of the checks at the end matters: an exception, a cancel, a stop or a
// wanted head also leaves an error in result, so these are looked at first.
RunResult run(CURLM* multi, const std::string& user_agent, const Request& req, Transfer& t, const CancelLatch* cancel) {
  const CurlLibrary& lib = curl();
  CURL* e = lib.easy_init();
  if (!e || !multi) {
    if (e) lib.easy_cleanup(e);
    throw TransportError(TransportError::Stage::Connect, "the HTTP client could not be built");
  }
  t.easy = e;
  t.status_only = req.status_only;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SlistGuard headers;
  headers.list = lib.slist_append(headers.list, "Accept: */*");
  // A name with nothing after the colon removes the header: without this libcurl may send "Expect:
  // 100-continue" with a larger body and wait for the server's go-ahead.
  headers.list = lib.slist_append(headers.list, "Expect:");
  // A request without a body carries no content type (libcurl would name a form for a POST).
  headers.list = lib.slist_append(headers.list, req.body ? "Content-Type: application/json" : "Content-Type:");

  lib.easy_setopt(e, CURLOPT_URL, req.url.c_str());
  lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  lib.easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  lib.easy_setopt(e, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (req.connect_timeout.count() > 0) {
    lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  }
  if (req.timeout.count() > 0) lib.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.method == "GET" && !req.body) {
    lib.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (req.method == "POST") {
      lib.easy_setopt(e, CURLOPT_POST, 1L);
    } else {
      lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    const std::string& body = req.body ? *req.body : std::string();
    if (req.body || req.method == "POST") {
      lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl does not copy these bytes; they belong to req, which outlives the transfer. The
      // size is set separately, so a body may hold null bytes.
      lib.easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->c_str() : "");
    }
  }

  std::atomic<bool> fired{false};
  t.cancel_fired = cancel ? &fired : nullptr;
  CancelLatch::Subscription sub;

  lib.multi_add_handle(multi, e);
  if (cancel) {
    // May run on another thread, from which libcurl allows multi_wakeup. The flag is stored before
    // the wake-up, so the loop sees it as soon as multi_poll returns.
    sub = cancel->subscribe([&fired, &lib, multi] {
      fired.store(true);
      lib.multi_wakeup(multi);
    });
  }

  bool done = false;
  CURLcode result = CURLE_OK;
  std::string multi_error;
  while (!fired.load()) {
    int running = 0;
    CURLMcode mc = lib.multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      multi_error = lib.multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = lib.multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done) break;
    mc = lib.multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      multi_error = lib.multi_strerror(mc);
      break;
    }
  }
  // No wake-up may reach the multi handle once it goes back to the pool.
  sub.reset();

  RunResult r;
  lib.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  // The string belongs to the easy handle, so it is copied before easy_cleanup.
  if (char* ct = nullptr; lib.easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) r.content_type = ct;
  curl_off_t connected_us = 0;
  lib.easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected_us);
  // Removing an unfinished transfer closes its connection.
  lib.multi_remove_handle(multi, e);
  lib.easy_cleanup(e);
  t.easy = nullptr;

  if (t.error) std::rethrow_exception(t.error);
  // A latch that fires after the transfer was done does not undo it: the result counts as it came,
  // unless on_write had already ended the transfer for the cancel.
  if (t.canceled || (fired.load() && !done)) {
    r.outcome = StreamOutcome::Canceled;
    return r;
  }
  if (t.stopped) {
    r.outcome = StreamOutcome::Stopped;
    return r;
  }
  if (t.head_done) {
    r.outcome = StreamOutcome::Finished;
    return r;
  }
  if (!multi_error.empty()) {
    throw TransportError(t.responded ? TransportError::Stage::Read : TransportError::Stage::Connect, multi_error);
  }
  if (result != CURLE_OK) {
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(lib.easy_strerror(result));
    TransportError::Stage stage;
    if (result == CURLE_OPERATION_TIMEDOUT && connected_us > 0) {
      stage = TransportError::Stage::TimedOut;
    } else if (is_connect_failure(result) || !t.responded) {
      // Reached even after a reply: a redirect whose target refuses the connection counts as
      // Connect although responded is set. A time-out before any connection lands here too, as
      // nothing was received.
      stage = TransportError::Stage::Connect;
    } else {
      stage = TransportError::Stage::Read;
    }
    throw TransportError(stage, std::move(message));
  }
  r.outcome = StreamOutcome::Finished;
  r.clean = true;
  return r;
}

// A multi handle borrowed for one transfer: back to the pool only after a transfer that ran
// cleanly to its end, otherwise cleaned up (its state after a failure is not trusted).
class Borrowed {
 public:
  explicit Borrowed(Client::Pool& pool);
  ~Borrowed();
  CURLM* get() const { return m_; }
  void reusable() { reusable_ = true; }

 private:
  Client::Pool& pool_;
  CURLM* m_;
  bool reusable_ = false;
};

}  // namespace

Borrowed::Borrowed(Client::Pool& pool) : pool_(pool), m_(pool.take()) {}

Borrowed::~Borrowed() {
  if (reusable_) {
    pool_.give(m_);
  } else if (m_) {
    curl().multi_cleanup(m_);
  }
}

Response Client::perform(const Request& req) const {
  Response out;
  Transfer t;
  t.sink = &out.body;
  Borrowed m(*pool_);
  auto r = run(m.get(), user_agent_, req, t, nullptr);
  // Not reached when run throws, so Borrowed then closes the handle. The outcome needs no check:
  // without a latch or on_data the transfer can only finish or throw.
  if (r.clean) m.reusable();
  out.status = r.status;
  out.content_type = std::move(r.content_type);
  return out;
}

StreamOutcome Client::stream(const Request& req, const std::function<bool(std::string_view)>& on_data,
                             const CancelLatch* cancel, long* status) const {
  // A latch that is already set sends nothing and leaves *status untouched; *status is also left
  // alone when run throws.
  if (cancel && cancel->is_set()) return StreamOutcome::Canceled;
  Transfer t;
  t.on_data = &on_data;
  Borrowed m(*pool_);
  auto r = run(m.get(), user_agent_, req, t, cancel);
  if (r.clean) m.reusable();
  if (status) *status = r.status;
  return r.outcome;
}

}  // namespace corvala::http
