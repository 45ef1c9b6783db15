// Replays: the client's history, the service's wanted list, the replay folder, each replay's state and
// the file name made from a match id.
#include "fuzz/sync_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostel;
  FuzzedDataProvider in(data, size);
  const auto candidates = fuzz::candidates(in, sync::list_replay_candidates);
  if (!candidates) return 0;

  if (auto parsed = fuzz::answer(in).json()) (void)sync::wanted_ids(*parsed);
  std::string folder;
  if (auto f = fuzz::client_read(in); f && f->is_string()) folder = f->get<std::string>();

  // The metadata's state, as the wait reads it.
  std::string state;
  if (auto meta = lcu::replay_metadata_from_answer(fuzz::answer(in)); meta && *meta && (**meta).is_object()) {
    auto it = (**meta).find("state");
    if (it != (**meta).end() && it->is_string()) state = it->get<std::string>();
  }
  (void)sync::wants_download(state);
  (void)sync::note_word(state);

  auto check_name = [&](std::string_view match_id) {
    auto name = sync::replay_file_name(match_id);
    if (!name) return;
    // One safe file-name component: never a separator, never a way out of the folder.
    if (name->empty() || name->find('/') != std::string::npos || name->find('\0') != std::string::npos ||
        *name == "." || *name == "..")
      __builtin_trap();
    (void)sync::replay_path(folder, *name);
  };
  for (const auto& c : *candidates) check_name(c.match_id);
  check_name(in.ConsumeRemainingBytesAsString());
  return 0;
}
