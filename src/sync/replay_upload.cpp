/*
 * Sends one hashed replay to the service as numbered POSTs to replay_put, each carrying a byte
 * range of the open file. It stops at the first part that fails and logs why. status_text turns a
 * numeric status into a label for those log lines.
 */
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "store/store.hpp"
#include "sync/internal.hpp"

namespace vostel::sync {
namespace {

std::string status_text(long status) {
  // A code with no reason phrase falls back to the bare number; 404 gives "404 Not Found".
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (reason == "<unknown-status>") return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

}  // namespace

base::asio::awaitable<bool> upload_replay(const base::HttpClient& client, const SyncSettings& settings,
                                          std::string authorization, std::string match_id, const ReplayFile& file) {
  const auto parts = plan_parts(file.size);
  for (const auto& part : parts) {
    // A file rewritten meanwhile would send parts that disagree with the digest of the last one.
    if (file.changed()) {
      store::log_line(fmt::format("replay {}: the file changed while it was being sent", match_id));
      co_return false;
    }
    base::HttpRequest r;
    r.method = "POST";
    // The part number and the total travel in the query, so part 2 of 3 adds part=2&of=3.
    r.url = service_endpoint(settings, "replay_put",
                             {{"match_id", match_id},
                              {"part", std::to_string(part.number)},
                              {"of", std::to_string(parts.size())}});
    r.headers = {{"Authorization", authorization}, {"content-type", "application/octet-stream"}};
    // Only the last part carries the hex digest of the whole file, computed when it was opened.
    if (part.number == parts.size()) r.headers.emplace_back("X-Sha256", file.sha256_hex);
    // Straight from the file that was hashed: no copy of the part in memory.
    r.file_body = base::FileSlice{file.reopen_path(), part.offset, part.length};

    auto resp = co_await detail::send(client, std::move(r));
    if (!resp) {
      store::log_line(fmt::format("replay {} part {} not sent: {}", match_id, part.number, resp.error()));
      co_return false;
    }
    if (resp->status != 200) {
      store::log_line(fmt::format("replay {} part {}: {}", match_id, part.number, status_text(resp->status)));
      co_return false;
    }
    auto answer = resp->json();
    // A part counts as accepted only when the body is a JSON object whose success is true; a 200
    // with any other body still stops the upload.
    bool accepted = answer && answer->is_object() && answer->contains("success") && (*answer)["success"].is_boolean() &&
                    (*answer)["success"].get<bool>();
    if (!accepted) {
      std::string reason = "?";
      if (answer && answer->is_object() && answer->contains("error") && (*answer)["error"].is_string())
        reason = (*answer)["error"].get<std::string>();
      store::log_line(fmt::format("replay {} refused: {}", match_id, reason));
      co_return false;
    }
  }
  // Whole mebibytes by integer division: a 5,000,000-byte file logs 4 MB.
  store::log_line(fmt::format("replay sent: {} ({} MB)", match_id, file.size / 1'048'576));
  co_return true;
}

}  // namespace vostel::sync
