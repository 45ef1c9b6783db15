#include <algorithm>

#include "sync/internal.hpp"

namespace vostel::sync {

std::vector<std::string> rank_past_work_list(const base::json& wanted_answer, const std::vector<std::string>& extra) {
  std::vector<std::string> list;
  if (wanted_answer.is_object()) {
    auto it = wanted_answer.find("puuids");
    if (it != wanted_answer.end() && it->is_array()) {
      // The service's list is taken as it comes, repeats included; an empty id would ask the client for
      // the ranked-stats collection (the signed-in player's) and send it under no account.
      for (const auto& v : *it)
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) list.push_back(v.get<std::string>());
    }
  }
  for (const auto& e : extra) {
    if (e.empty() || std::ranges::find(list, e) != list.end()) continue;
    list.push_back(e);
  }
  if (list.size() > RANK_PAST_MAX_ACCOUNTS) list.resize(RANK_PAST_MAX_ACCOUNTS);
  return list;
}

base::asio::awaitable<base::Result> rank_past_sync(base::json args) {
  co_return co_await rank_past_sync_with(std::move(args), default_settings());
}

namespace {

base::asio::awaitable<base::Result> run_rank_past(std::vector<std::string> extra, SyncSettings settings) {
  // Only a signed-in user's past ranks are wanted: the device token is never used here.
  auto token = co_await detail::session_token();
  if (!token) co_return base::json(0);
  auto creds = co_await detail::find_client(settings);
  if (!creds) co_return base::json(0);

  base::HttpOptions options;
  options.timeout = std::chrono::seconds{8};
  auto service = base::HttpClient::make(options);
  if (!service) co_return std::unexpected(service.error());
  const std::string authorization = "Bearer " + *token;

  base::HttpRequest ask;
  ask.url = service_endpoint(settings, "rank_past_wanted");
  ask.headers = {{"Authorization", authorization}};
  auto answer = co_await detail::send(*service, std::move(ask));
  if (!answer) co_return std::unexpected(answer.error());
  if (answer->status != 200) co_return base::json(0);
  auto wanted = answer->json();
  if (!wanted) co_return std::unexpected(wanted.error());

  std::uint32_t count = 0;
  for (const auto& puuid : rank_past_work_list(*wanted, extra)) {
    auto stats = co_await detail::client_read(settings, *creds, "/lol-ranked/v1/ranked-stats/" + base::path_segment(puuid),
                                              std::chrono::seconds{4});
    if (!stats) continue;
    base::json body = base::json::object();
    body["puuid"] = puuid;
    body["stats"] = std::move(*stats);
    auto posted =
        co_await detail::send(*service, detail::status_only(detail::json_post(service_endpoint(settings, "rank_past"), authorization, body)));
    if (posted && posted->status == 200) ++count;
  }
  co_return base::json(count);
}

}  // namespace

base::asio::awaitable<base::Result> rank_past_sync_with(base::json args, SyncSettings settings) {
  auto extra = base::arg_text_list(args, "rank_past_sync", "extra");
  if (!extra) co_return std::unexpected(extra.error());
  // The page's 20 s timer does not wait for a run: a call with the same accounts joins the one under way.
  const std::function<base::asio::awaitable<base::Result>()> run = [&] { return run_rank_past(*extra, settings); };
  const std::string key = "rank_past_sync\n" + base::to_canonical(base::json(*extra));
  co_return co_await detail::join_run(key, service_endpoint(settings, "rank_past_wanted"), run);
}

}  // namespace vostel::sync
