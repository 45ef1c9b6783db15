// The shell's own page operations: window actions and queries, the version query, events and restart.
// Granted operations missing here answer "not supported" (the page never calls them).
#include <fmt/format.h>

#include "shell/gtk_impl.hpp"

namespace vostel::shell {
namespace {

// Operations that only act answer null on success, and a failed Status passes its error text on
// unchanged.
base::Result from_status(const Status& st) {
  if (!st) return std::unexpected(st.error());
  return base::json(nullptr);
}

// Looks the window up by the request's label and dispatches on the op name. Each branch returns
// either the window's Status as null or an error, or a queried value. Names that match nothing
// fall through to the "not supported" answer at the end.
base::Result run_window_request(App& app, const WindowRequest& req) {
  Window* w = app.get_window(req.label);
  if (!w) return std::unexpected(fmt::format("window not found: {}", req.label));
  const std::string& op = req.op;
  if (op == "show") return from_status(w->show());
  if (op == "hide") return from_status(w->hide());
  if (op == "close") return from_status(w->close());
  if (op == "unminimize") return from_status(w->unminimize());
  if (op == "set_focus") return from_status(w->set_focus());
  if (op == "minimize") return from_status(w->minimize());
  if (op == "maximize") return from_status(w->maximize());
  if (op == "unmaximize") return from_status(w->unmaximize());
  if (op == "toggle_maximize" || op == "internal_toggle_maximize") return from_status(w->toggle_maximize());
  if (op == "is_visible") return base::json(w->is_visible());
  if (op == "is_minimized") return base::json(w->is_minimized());
  if (op == "is_maximized") return base::json(w->is_maximized());
  if (op == "set_always_on_top") return from_status(w->set_always_on_top(req.flag));
  if (op == "set_skip_taskbar") return from_status(w->set_skip_taskbar(req.flag));
  if (op == "set_position") return from_status(w->set_position(req.position));
  if (op == "set_size") return from_status(w->set_size(req.size));
  if (op == "request_user_attention") return from_status(w->request_user_attention(req.attention));
  if (op == "start_dragging") return from_status(w->start_dragging());
  if (op == "scale_factor") return base::json(w->scale_factor());
  // The queries below read GTK state directly through the window's Impl rather than through Window
  // methods.
  auto* impl = w->impl();
  GtkWindow* gw = GTK_WINDOW(impl->window);
  // Inner and outer geometry are answered with the same outer values, so a window at 10,20 answers
  // {"x":10,"y":20} to both questions.
  if (op == "outer_position" || op == "inner_position") {
    auto p = w->outer_position();
    return base::json{{"x", p.x}, {"y", p.y}};
  }
  if (op == "outer_size" || op == "inner_size") {
    auto s = w->outer_size();
    return base::json{{"width", s.width}, {"height", s.height}};
  }
  if (op == "is_always_on_top") {
    // A window that is not yet realized has no GdkWindow and is reported as not on top instead of
    // being dereferenced.
    GdkWindow* g = gtk_widget_get_window(impl->window);
    return base::json(g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ABOVE) != 0);
  }
  if (op == "is_focused") return base::json(static_cast<bool>(gtk_window_is_active(gw)));
  if (op == "is_decorated") return base::json(static_cast<bool>(gtk_window_get_decorated(gw)));
  if (op == "is_resizable") return base::json(static_cast<bool>(gtk_window_get_resizable(gw)));
  // A window without a title answers an empty string, not null.
  if (op == "title") return base::json(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
  return std::unexpected(not_supported_text({"window", op}));
}

// The window manager carries a maximize out after the request: the answer waits for the new state
// (or a bounded time), so a question right after it is answered as the user sees the window.
bool answer_when_maximize_settles(App& app, const WindowRequest& req, base::Reply& reply) {
  const std::string& op = req.op;
  if (op != "toggle_maximize" && op != "internal_toggle_maximize" && op != "maximize" && op != "unmaximize")
    return false;
  Window* w = app.get_window(req.label);
  // With no window, this returns false so that run_window_request answers the "window not found"
  // error.
  if (!w) return false;
  // maximize always wants true and unmaximize wants false. The toggles want the opposite of the
  // current state: a maximized window under toggle_maximize gives want = false and calls
  // unmaximize.
  bool want = op == "maximize" || (op != "unmaximize" && !w->is_maximized());
  if (auto st = want ? w->maximize() : w->unmaximize(); !st) {
    reply.err(st.error());
    return true;
  }
  // The reply is copied into the callback and answered only when when_maximized runs it, so the
  // page's call stays open until the state settles or the wait runs out.
  when_maximized(*w->impl(), want, [reply]() mutable { reply.ok(nullptr); });
  return true;
}

Operation window_operation(std::string op) {
  return [op](const CallContext& ctx, const base::json& args, base::Reply reply) {
    // Arguments are parsed on each call with the caller's own label, so a bad argument is answered
    // with its error before any window is touched.
    auto req = parse_window_request(op, args, ctx.window_label);
    if (!req) return reply.err(req.error());
    // Maximize-family ops are answered later, from the settle callback. All other ops get their
    // answer at once.
    if (answer_when_maximize_settles(*ctx.app, *req, reply)) return;
    reply.answer(run_window_request(*ctx.app, *req));
  };
}

// Wraps a query of the App into an operation that ignores its arguments and answers at once with
// the value.
Operation constant(std::function<base::json(App&)> value) {
  return [value](const CallContext& ctx, const base::json&, base::Reply reply) { reply.ok(value(*ctx.app)); };
}

}  // namespace

// Fills the App's operation map under "module|op" keys, and an entry already under the same key is
// replaced.
void register_builtin_operations(App::Impl& app) {
  auto& ops = app.operations;
  // Each window op gets its own closure capturing its name, so one lambda body serves all of them.
  for (std::string_view op : {"show", "hide", "close", "unminimize", "set_focus", "minimize", "maximize", "unmaximize",
                              "toggle_maximize", "internal_toggle_maximize", "is_visible", "is_minimized",
                              "is_maximized", "is_always_on_top", "is_focused", "is_decorated", "is_resizable",
                              "set_always_on_top", "set_skip_taskbar", "outer_position", "outer_size",
                              "inner_position", "inner_size", "set_position", "set_size", "request_user_attention",
                              "scale_factor", "title", "start_dragging"})
    ops[fmt::format("window|{}", op)] = window_operation(std::string(op));

  ops["app|version"] = constant([](App& a) { return base::json(a.context().package.version); });
  ops["app|name"] = constant([](App& a) { return base::json(a.context().package.product_name); });
  ops["app|identifier"] = constant([](App& a) { return base::json(a.context().package.identifier); });

  // Events reach every page of ours; listening is bookkeeping in the page script, confirmed here so a
  // window without the grant learns it at once.
  ops["event|listen"] = [](const CallContext&, const base::json& args, base::Reply reply) {
    // This only checks that an event name is given, then echoes the "handler" argument back, or
    // null when there is none.
    auto event = base::arg_text(args, "plugin:event|listen", "event");
    if (!event) return reply.err(event.error());
    reply.ok(args.value("handler", base::json(nullptr)));
  };
  ops["event|unlisten"] = [](const CallContext&, const base::json& args, base::Reply reply) {
    auto event = base::arg_text(args, "plugin:event|unlisten", "event");
    if (!event) return reply.err(event.error());
    reply.ok(nullptr);
  };
  ops["event|emit"] = [](const CallContext& ctx, const base::json& args, base::Reply reply) {
    auto event = base::arg_text(args, "plugin:event|emit", "event");
    if (!event) return reply.err(event.error());
    // The payload defaults to null when the page sends none.
    ctx.app->emit(*event, args.value("payload", base::json(nullptr)));
    reply.ok(nullptr);
  };

  // The update flow restarts the program into the installed version.
  ops["process|restart"] = [](const CallContext& ctx, const base::json&, base::Reply reply) {
    // The App handle is copied out of the call context, and a heap copy of it is handed to the
    // low-priority idle callback that performs the restart.
    App app = *ctx.app;
    reply.ok(nullptr);
    // After this turn of the loop, so the answer has been handed over first.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          static_cast<App*>(data)->restart();
        },
        new App(app), nullptr);
  };
}

}  // namespace vostel::shell
