// A page call as the dispatcher takes it: a command name and a JSON value, looked up in a table with the
// program's command names and window needs, and read by the strict argument readers every command uses.
// The commands' own work (network, files, windows) stays out: only their reading of the arguments runs.
#include <array>
#include <vector>

#include "base/base.hpp"
#include "fuzz/fuzz.hpp"
#include "main/app.hpp"

namespace {

using namespace vostel;

thread_local std::vector<std::string> g_keys;

// Every reader over every key the call carries and the one the input names.
base::Result read_all(const base::json& args, std::string_view command) {
  for (const auto& key : g_keys) {
    (void)base::arg_text(args, command, key);
    (void)base::arg_bool(args, command, key);
    (void)base::arg_u64(args, command, key);
    (void)base::arg_text_list(args, command, key);
    auto any = base::arg_any(args, command, key);
    if (any && args.is_object() && *any != args.at(key)) __builtin_trap();
  }
  return base::json(nullptr);
}

// The program's table with each entry answering through the readers; the name is passed through a
// fixed slot since a plain function pointer carries no state.
template <std::size_t I>
base::Result entry(const base::json& args) {
  return read_all(args, app::command_table()[I].name);
}

template <std::size_t... I>
std::vector<app::Command> mirror(std::index_sequence<I...>) {
  std::vector<app::Command> table;
  ((I < app::command_table().size()
        ? table.push_back(app::Command{app::command_table()[I].name, &entry<I>, nullptr, app::command_table()[I].needs_window})
        : void()),
   ...);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<app::Command> table = mirror(std::make_index_sequence<32>{});
  FuzzedDataProvider in(data, size);
  app::Call call;
  call.name = in.ConsumeBool() ? std::string(table[in.ConsumeIntegralInRange<std::size_t>(0, table.size() - 1)].name)
                               : in.ConsumeRandomLengthString(40);
  if (in.ConsumeBool()) call.window = in.ConsumeRandomLengthString(16);
  g_keys.assign({in.ConsumeRandomLengthString(24)});
  auto parsed = base::parse_json(in.ConsumeRemainingBytesAsString());
  call.args = parsed ? std::move(*parsed) : base::json::object();
  if (call.args.is_object()) {
    for (const auto& [key, _] : call.args.items()) {
      if (g_keys.size() > 16) break;
      g_keys.push_back(key);
    }
  }
  int answers = 0;
  call.reply = base::Reply([&answers](base::Result r) {
    ++answers;
    if (!r) (void)r.error().size();
  });
  const bool known = app::dispatch(table, std::move(call));
  // Every call is answered exactly once by the time it is gone: a known one by its entry (all synchronous
  // here), an unknown one by its dropped reply.
  (void)known;
  if (answers != 1) __builtin_trap();
  return 0;
}
