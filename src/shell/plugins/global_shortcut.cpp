// Global shortcuts for the page: "plugin:global-shortcut|register|unregister|unregister_all|
// is_registered"; presses reach the page as "global-shortcut://event" {shortcut, id, state}.
#include <map>
#include <mutex>

#include "shell/plugins/global_shortcut.hpp"
#include "shell/plugins/plugins.hpp"

namespace vostel::shell::plugins {
namespace {

// Shared by the set-up and every operation through one shared_ptr; mu guards service, unavailable
// and page_ids, and each operation holds it for its whole call into the service.
struct ShortcutPlugin {
  std::mutex mu;
  std::unique_ptr<GlobalShortcuts> service;
  // Set-up replaces this only when the display cannot be opened, appending the open error; it is
  // then the error answer to every later call.
  std::string unavailable = "global shortcuts are not available";
  // The page's handler id for each registered shortcut, by its parsed form.
  std::map<std::pair<unsigned, std::uint32_t>, std::uint64_t> page_ids;
};

}  // namespace

Plugin global_shortcut() {
  auto state = std::make_shared<ShortcutPlugin>();
  Plugin p{.name = "global-shortcut", .setup = {}, .operations = {}};
  p.setup = [state](App&) -> Status {
    // Without an X display (a Wayland session without XWayland) the page is told so on each call;
    // the program itself runs on.
    auto s = GlobalShortcuts::open();
    // The lock is taken only after open returns, so the connection attempt runs without holding
    // the mutex.
    std::lock_guard lk(state->mu);
    if (s)
      state->service = std::move(*s);
    else
      state->unavailable = "global shortcuts are not available: " + s.error();
    return {};
  };

  p.operations["register"] = [state](const CallContext& ctx, const base::json& args, base::Reply reply) {
    auto accel = base::arg_text(args, "plugin:global-shortcut|register", "shortcut");
    if (!accel) return reply.err(accel.error());
    auto id = base::arg_u64(args, "plugin:global-shortcut|register", "id");
    if (!id) return reply.err(id.error());
    // Parsing here gives the key for page_ids, and an unparsable text is refused before the
    // service is touched.
    auto parsed = parse_accelerator(*accel);
    if (!parsed) return reply.err(parsed.error());
    std::lock_guard lk(state->mu);
    if (!state->service) return reply.err(state->unavailable);
    // The App is copied into the handler because the handler runs later on the service's own
    // thread, after this call has returned.
    App app = *ctx.app;
    auto ok = state->service->register_shortcut(
        *accel, [app, text = *accel, page_id = *id](const ShortcutEvent& e) mutable {
          // The event carries the page's own id and the text as registered, not the service's
          // e.id, so the page can find its handler.
          app.emit("global-shortcut://event",
                   {{"shortcut", text},
                    {"id", page_id},
                    {"state", e.state == ShortcutState::Pressed ? "Pressed" : "Released"}});
        });
    if (!ok) return reply.err(ok.error());
    // Recorded only after the service accepted the grab, and keyed by the parsed form, so another
    // spelling of the same shortcut, e.g. "Ctrl+A" and "control+a", finds this entry in
    // unregister.
    state->page_ids[{parsed->modifiers, parsed->keysym}] = *id;
    reply.ok(nullptr);
  };

  p.operations["unregister"] = [state](const CallContext&, const base::json& args, base::Reply reply) {
    auto accel = base::arg_text(args, "plugin:global-shortcut|unregister", "shortcut");
    if (!accel) return reply.err(accel.error());
    auto parsed = parse_accelerator(*accel);
    if (!parsed) return reply.err(parsed.error());
    std::lock_guard lk(state->mu);
    if (!state->service) return reply.err(state->unavailable);
    // The service is asked first; if it refuses, page_ids is left as it was.
    if (auto ok = state->service->unregister(*accel); !ok) return reply.err(ok.error());
    // The answer is an array of removed ids: one id, or empty when no page id was recorded for
    // this shortcut.
    base::json ids = base::json::array();
    if (auto it = state->page_ids.find({parsed->modifiers, parsed->keysym}); it != state->page_ids.end()) {
      ids.push_back(it->second);
      state->page_ids.erase(it);
    }
    reply.ok(std::move(ids));
  };

  p.operations["unregister_all"] = [state](const CallContext&, const base::json&, base::Reply reply) {
    std::lock_guard lk(state->mu);
    if (!state->service) return reply.err(state->unavailable);
    state->service->unregister_all();
    // Cleared together with the service's grabs so no page id outlives its shortcut.
    state->page_ids.clear();
    reply.ok(nullptr);
  };

  p.operations["is_registered"] = [state](const CallContext&, const base::json& args, base::Reply reply) {
    auto accel = base::arg_text(args, "plugin:global-shortcut|is_registered", "shortcut");
    if (!accel) return reply.err(accel.error());
    std::lock_guard lk(state->mu);
    if (!state->service) return reply.err(state->unavailable);
    auto r = state->service->is_registered(*accel);
    r ? reply.ok(*r) : reply.err(r.error());
  };
  return p;
}

}  // namespace vostel::shell::plugins
