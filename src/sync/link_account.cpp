/*
 * Turns a link_account command into one POST to the service. The six arguments are checked in
 * order, a bearer credential is fetched and the request is built once. Overlapping calls with the
 * same URL, credential and body run it only once through join_run, and link_account_answer turns
 * the service's response into the command's result.
 */
#include "sync/internal.hpp"

namespace vostel::sync {

base::asio::awaitable<base::Result> link_account(base::json args) {
  co_return co_await link_account_with(std::move(args), default_settings());
}

base::asio::awaitable<base::Result> link_account_with(base::json args, SyncSettings settings) {
  constexpr std::string_view cmd = "link_account";
  // The arguments are read in this order, and the first one that is missing or of the wrong kind
  // ends the call with its error before any credential or request is made.
  auto puuid = base::arg_text(args, cmd, "puuid");
  if (!puuid) co_return std::unexpected(puuid.error());
  auto game_name = base::arg_text(args, cmd, "gameName");
  if (!game_name) co_return std::unexpected(game_name.error());
  auto tag_line = base::arg_text(args, cmd, "tagLine");
  if (!tag_line) co_return std::unexpected(tag_line.error());
  auto level = base::arg_u64(args, cmd, "summonerLevel");
  if (!level) co_return std::unexpected(level.error());
  auto phase = base::arg_text(args, cmd, "gamePhase");
  if (!phase) co_return std::unexpected(phase.error());
  auto requires_code = base::arg_bool(args, cmd, "requiresCode");
  if (!requires_code) co_return std::unexpected(requires_code.error());

  auto authorization = co_await detail::credential();
  if (!authorization) co_return std::unexpected(authorization.error());

  base::json body = {{"game_name", *game_name}, {"game_phase", *phase},          {"puuid", *puuid},
                     {"requires_code", *requires_code}, {"summoner_level", *level}, {"tag_line", *tag_line}};
  base::HttpRequest request = detail::json_post(service_endpoint(settings, "link_account"), *authorization, body);
  // Captures request and settings by reference, which holds because join_run is awaited before
  // this frame ends; each run makes its own client bounded by link_timeout.
  const std::function<base::asio::awaitable<base::Result>()> ask = [&]() -> base::asio::awaitable<base::Result> {
    base::HttpOptions options;
    options.timeout = settings.link_timeout;
    auto client = base::HttpClient::make(options);
    if (!client) co_return std::unexpected(client.error());
    auto resp = co_await detail::send(*client, request);
    if (!resp) co_return std::unexpected(resp.error());
    co_return link_account_answer(*resp);
  };
  // Beats that overlap with the same request share the one in flight.
  const std::string key = request.url + '\n' + *authorization + '\n' + request.body;
  co_return co_await detail::join_run(key, request.url, ask);
}

base::Result link_account_answer(const base::HttpResponse& resp) {
  // The body is parsed before the status is looked at: a 401 counts only with a JSON body.
  auto parsed = resp.json();
  if (!parsed) return std::unexpected(parsed.error());
  // So a 500 with a JSON body comes back as that JSON, and a 401 with a non-JSON body as the parse
  // error, not AUTH_EXPIRED.
  if (resp.status == 401) return std::unexpected(std::string("AUTH_EXPIRED"));
  return std::move(*parsed);
}

}  // namespace vostel::sync
