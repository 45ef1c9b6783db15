// The libcurl client. One easy handle per client keeps its connections alive between requests;
// every request sets all of its options again after a reset, so nothing leaks from one to the next.
#include "base/http.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/base.hpp"

namespace vostel::base {
namespace {

// curl_global_init must run before any easy handle exists and must not race with itself; call_once
// ensures it runs once, however many clients are built at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Frees the whole chain from its head, so an Slist owns every node appended through it.
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Whether the PEM text holds at least one certificate OpenSSL can read.
bool pem_has_certificate(const std::string& pem) {
  if (pem.empty()) return false;
  // The BIO reads pem's bytes in place, so pem must stay alive until BIO_free below, which it does
  // within this call.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  // Only the first certificate is parsed, which is enough to prove that at least one loads;
  // X509_free accepts null when parsing failed.
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  const bool ok = cert != nullptr;
  X509_free(cert);
  BIO_free(bio);
  return ok;
}

// Header names compare case-insensitively; the unsigned char cast keeps bytes above 127 from
// reaching tolower as negative values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header that could split the request (CR, LF, NUL) or has no usable name is refused outright.
bool header_is_safe(const std::pair<std::string, std::string>& header) {
  const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (header.first.empty() || std::ranges::any_of(header.first, bad)) return false;
  // A colon or space in the name would move where curl splits name from value.
  if (header.first.find(':') != std::string::npos || header.first.find(' ') != std::string::npos) return false;
  return !std::ranges::any_of(header.second, bad);
}

// The URL as shown in error texts: without any user:password part.
std::string url_for_text(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority_start) return url;
  return url.substr(0, authority_start) + url.substr(at + 1);
}

std::string send_error(const std::string& url, std::string_view what) {
  return fmt::format("error sending request for url ({}): {}", url_for_text(url), what);
}

// A short description of a transfer failure. curl's own error buffer is used only for the
// connection and certificate failures, where it names the cause and never carries request data.
std::string describe(CURLcode code, const char* errbuf) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      if (errbuf != nullptr && errbuf[0] != '\0') return errbuf;
      return curl_easy_strerror(code);
    default:
      return curl_easy_strerror(code);
  }
}

// A window of offset and length bytes in an open file, read as a request body. sent counts bytes
// handed to curl from the start of the window. failed lets send name a read failure. The
// destructor closes the file, so each early return in send closes it too.
struct FileReader {
  std::FILE* file = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t sent = 0;
  bool failed = false;
  ~FileReader() {
    if (file != nullptr) std::fclose(file);
  }
};

size_t read_slice(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* reader = static_cast<FileReader*>(userdata);
  // want is the smaller of curl's buffer and what is left of the window. Once sent reaches length,
  // returning 0 tells curl the body is complete.
  const std::uint64_t want = std::min<std::uint64_t>(size * nitems, reader->length - reader->sent);
  if (want == 0) return 0;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(want), reader->file);
  if (got == 0) {
    // The file ended early (truncated after the size check) or could not be read.
    reader->failed = true;
    return CURL_READFUNC_ABORT;
  }
  reader->sent += got;
  return got;
}

// curl calls this to rewind the body when it must send it again. Offsets are relative to the
// window, and only SEEK_SET within it is allowed. For a window at 4096, offset 100 seeks the file
// to 4196 and sets sent to 100.
int seek_slice(void* userdata, curl_off_t offset, int origin) {
  auto* reader = static_cast<FileReader*>(userdata);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > reader->length) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  if (fseeko(reader->file, static_cast<off_t>(reader->offset + offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
  reader->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// State shared by write_body and send for one transfer. cut_body keeps the part that fits when the
// limit is crossed. over_limit and handler_failed let send tell why a write was refused. started
// keeps events->started to at most one call.
struct BodySink {
  CURL* easy = nullptr;
  std::string* body = nullptr;
  const DownloadEvents* events = nullptr;
  std::size_t max_body = kMaxAnswerBody;
  bool cut_body = false;
  bool over_limit = false;
  bool started = false;
  bool handler_failed = false;

  // Reads the status of the answer now arriving. Download events fire only for 2xx answers; other
  // bodies are still collected but not reported.
  bool successful_answer() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }

  // Returns false when a handler threw: the transfer is then abandoned.
  bool start() {
    // Returns true (go on) when it has already run, no handler is set, or the answer is not 2xx. A
    // length of -1 means curl has no announced size and becomes nullopt.
    if (started || !events->started || !successful_answer()) return true;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    try {
      events->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    } catch (...) {
      handler_failed = true;
    }
    return !handler_failed;
  }

  bool piece(size_t length) {
    // start goes first, so the started handler always runs before the first received call.
    if (!start()) return false;
    if (!events->received || !successful_answer()) return true;
    try {
      events->received(length);
    } catch (...) {
      handler_failed = true;
    }
    return !handler_failed;
  }
};

size_t write_body(char* data, size_t size, size_t nmemb, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  // The body never exceeds max_body, so the subtraction cannot wrap. With max_body 10, a body of 8
  // and a chunk of 5, 5 > 2 sets over_limit; with cut_body the body gets 2 more bytes and ends at
  // exactly 10. The error return makes curl_easy_perform fail with CURLE_WRITE_ERROR.
  if (size * nmemb > sink->max_body - sink->body->size()) {
    sink->over_limit = true;
    if (sink->cut_body) sink->body->append(data, sink->max_body - sink->body->size());
    return CURL_WRITEFUNC_ERROR;
  }
  if (sink->body->empty()) {
    // Room for the whole announced body at once, instead of growing it (and copying it) piece by piece.
    curl_off_t length = -1;
    // Reserves only when the announced size fits the limit, so a large announced length cannot
    // make this allocate past max_body.
    if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= sink->max_body)
      sink->body->reserve(static_cast<std::size_t>(length));
  }
  sink->body->append(data, size * nmemb);
  // Appended before reporting, so a throwing handler still aborts the transfer through the error
  // return.
  if (!sink->piece(size * nmemb)) return CURL_WRITEFUNC_ERROR;
  return size * nmemb;
}

// curl passes each header line, status line included. The blank line ending the block has no colon
// and is skipped.
size_t write_header(char* data, size_t size, size_t nitems, void* userdata) {
  auto* headers = static_cast<Headers*>(userdata);
  std::string_view line(data, size * nitems);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // An interim answer's headers are dropped, so only those of the final answer remain.
    headers->clear();  // a new status line (an interim 1xx answer came first)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * nitems;
}

}  // namespace

std::expected<nlohmann::json, std::string> HttpResponse::json() const { return parse_json(body); }

// One easy handle reused by every request keeps connections open. send is const yet changes the
// handle, hence the mutex.
struct HttpClient::Impl {
  HttpOptions options;
  CURL* easy = nullptr;
  std::mutex mu;  // the handle is used by one request at a time
  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// The special members are defined here, where Impl is complete. A moved-from client has a null
// impl_, which send refuses.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::make(HttpOptions options) {
  // A pinned root that does not parse fails when the client is built, not at its first request.
  if (options.trust == Trust::PinnedRoot && !pem_has_certificate(options.pinned_root_pem)) {
    return std::unexpected(std::string("error building http client: the pinned root certificate does not load"));
  }
  global_init();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->easy = curl_easy_init();
  if (impl->easy == nullptr) return std::unexpected(std::string("error building http client: libcurl init failed"));
  return HttpClient(std::move(impl));
}

// Validation and opening the body file happen before the lock, so a bad request never waits for
// another one.
std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  if (!impl_) return std::unexpected(send_error(request.url, "the client was moved away"));
  for (const auto& header : request.headers) {
    if (!header_is_safe(header)) return std::unexpected(send_error(request.url, "invalid header"));
  }
  // The method may hold only letters and '-', so it cannot inject text into the request line.
  if (request.method.empty() || std::ranges::any_of(request.method, [](char c) {
        return !(std::isalpha(static_cast<unsigned char>(c)) || c == '-');
      })) {
    return std::unexpected(send_error(request.url, "invalid method"));
  }

  FileReader reader;
  if (request.file_body) {
    const FileSlice& slice = *request.file_body;
    std::error_code ec;
    const auto size = std::filesystem::file_size(slice.path, ec);
    // offset is checked first, so size - offset cannot wrap. With size 100, offset 40 and length
    // 70, 70 > 60 is refused.
    if (ec || slice.offset > size || slice.length > size - slice.offset) {
      return std::unexpected(send_error(request.url, "body file slice cannot be read"));
    }
    reader.file = std::fopen(slice.path.c_str(), "rb");
    if (reader.file == nullptr || fseeko(reader.file, static_cast<off_t>(slice.offset), SEEK_SET) != 0) {
      return std::unexpected(send_error(request.url, "body file slice cannot be read"));
    }
    reader.offset = slice.offset;
    reader.length = slice.length;
  }

  // Held through curl_easy_perform to the end of send; requests on one client run one at a time.
  std::lock_guard lock(impl_->mu);
  CURL* easy = impl_->easy;
  // Clears every option of the previous request but keeps open connections and caches.
  curl_easy_reset(easy);
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpResponse response;

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl then raises no signals for its timeouts, which a multithreaded program needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed; a 3xx answer reaches the caller as is.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A per-request timeout wins over the client's; with neither set, the transfer has no limit.
  const auto timeout = request.timeout ? request.timeout : impl_->options.timeout;
  // A zero time-out would mean "no limit" to libcurl; the smallest real limit is 1 ms.
  if (timeout) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeout->count(), 1)));

  if (impl_->options.trust == Trust::PinnedRoot) {
    curl_blob blob{};
    blob.data = const_cast<char*>(impl_->options.pinned_root_pem.data());
    blob.len = impl_->options.pinned_root_pem.size();
    blob.flags = CURL_BLOB_COPY;
    // curl copies the PEM. Clearing CAINFO and CAPATH leaves the pinned root as the only trust
    // anchor. With VERIFYHOST 0, the chain must end at that root, but the certificate's name is
    // not compared with the host. An empty proxy string turns off proxies, including those from
    // the environment.
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A non-empty SSL_CERT_FILE replaces curl's default CA bundle.
    if (const char* ca_file = std::getenv("SSL_CERT_FILE"); ca_file != nullptr && ca_file[0] != '\0') {
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
    }
  }

  // Our headers in the caller's order. An empty value needs curl's "Name;" form to be sent at all.
  Slist headers;
  // curl_slist_append returns the list head, or null on failure. Releasing and then resetting
  // keeps ownership whether the head changed (first append) or not. On failure, the old list stays
  // owned and is freed.
  const auto append = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = true;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || iequals(name, "Content-Type");
    // Once one append fails, ok stays false and no further appends are tried.
    ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
  }
  // Never wait for "100 Continue": some peers never send it, and the body would stall for a second.
  ok = ok && append("Expect:");

  const bool has_body = request.file_body.has_value() || !request.body.empty();
  // These methods take the POST path even with an empty body, so curl sends a zero length instead
  // of none.
  const bool body_method = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (has_body || body_method) {
    // curl would label a POST body as a form; a body without a type is sent without one.
    if (!has_content_type) ok = ok && append("Content-Type:");
    // POST mode sets up the body; CUSTOMREQUEST then only changes the verb, for PUT and PATCH for
    // instance.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    if (request.file_body) {
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_slice);
      curl_easy_setopt(easy, CURLOPT_READDATA, &reader);
      curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, seek_slice);
      curl_easy_setopt(easy, CURLOPT_SEEKDATA, &reader);
      // The size is known up front, so the body is sent with a length, not chunked.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(reader.length));
    } else {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // curl does not copy POSTFIELDS; request.body stays alive until perform returns.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // NOBODY keeps curl from waiting for a body that a HEAD answer does not carry.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return std::unexpected(send_error(request.url, "out of memory"));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
  // Download events see request.events; the limit and cut flag come from the request.
  BodySink sink{.easy = easy,
                .body = &response.body,
                .events = &request.events,
                .max_body = request.max_body,
                .cut_body = request.cut_body};
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &response.headers);

  const CURLcode code = curl_easy_perform(easy);
  // Nothing of this request may outlive it in the handle: the list, the reader and the buffer die here.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  // An empty successful body never calls write_body, so start runs here and the started handler
  // still fires.
  if (code == CURLE_OK && !sink.start()) return std::unexpected(send_error(request.url, "download handler failed"));
  // With cut_body, crossing the limit counts as success and returns the body truncated to
  // max_body.
  const bool cut = code == CURLE_WRITE_ERROR && sink.over_limit && request.cut_body;
  // Causes are checked from most to least specific: the limit, then a handler, then the body file,
  // then curl's own code.
  if (code != CURLE_OK && !cut) {
    if (sink.over_limit) return std::unexpected(send_error(request.url, fmt::format("answer larger than {} bytes", request.max_body)));
    if (sink.handler_failed) return std::unexpected(send_error(request.url, "download handler failed"));
    if (reader.failed) return std::unexpected(send_error(request.url, "body file slice cannot be read"));
    return std::unexpected(send_error(request.url, describe(code, errbuf)));
  }
  // Read after the transfer, so it is the final answer's status; only a cut transfer reaches this
  // line without CURLE_OK.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::expected<HttpResponse, std::string> HttpClient::get(std::string url, Headers headers) const {
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(request);
}

// Adds a JSON content type unless the caller gave one (in any case). The body is serialized with
// to_canonical.
std::expected<HttpResponse, std::string> HttpClient::post_json(std::string url, const nlohmann::json& body,
                                                               Headers headers) const {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  if (std::ranges::none_of(request.headers, [](const auto& h) { return iequals(h.first, "Content-Type"); })) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.body = to_canonical(body);
  return send(request);
}

}  // namespace vostel::base
