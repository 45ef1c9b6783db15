// Window main with its web view: our page scheme, the web view's settings, the page bridge and the
// navigation policy.
#include <cstdio>
#include <fmt/format.h>

#include "shell/gtk_impl.hpp"
#include "store/store.hpp"

namespace vostel::shell {
namespace {

// ---- page serving -------------------------------------------------------------------------------

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedFile* entry = nullptr;
  for (const auto& f : app->ctx.page_files)
    if (f.path == path) entry = &f;
  std::optional<std::string> body;
  if (uri && is_own_page(uri) && entry) body = embedded_file(app->ctx, path);
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_take(g_memdup2(body->data(), body->size()), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, std::string(entry->mime).c_str());
  // Our page files are UTF-8 text; say so rather than let the view guess.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", fmt::format("{}; charset=utf-8", entry->mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

constexpr guint kWebMemoryLimitMiB = 96;

WebKitWebContext* web_context(App::Impl& app) {
  if (app.web_context) return app.web_context;
  // Persistent storage under the application directory, so the page's local storage survives restarts.
  auto base = store::app_dir() / "webview";
  auto data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
  // One small local page: the engine gives memory back (caches, a collection) once the page's
  // processes pass a small share of this limit, not of the machine's memory as it assumes by default.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5.0);
  webkit_website_data_manager_set_memory_pressure_settings(pressure);  // the network process
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  app.web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One page, no browsing: keep no page cache and only small memory caches.
  webkit_web_context_set_cache_model(app.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(app.web_context, scheme.c_str(), serve_page, &app, nullptr);
  // Secure, so the page counts as a secure context (the clipboard needs one).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return app.web_context;
}

WebKitSettings* view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // The page's 100-200 ms poll timers must keep their rate while the window is hidden.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling" ||
        id == "HiddenPageDOMTimerThrottlingAutoIncreases")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return settings;
}

// ---- the bridge ---------------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

void return_answer(PendingReply* p, const std::string& text) {
  JSCValue* v = jsc_value_new_string(p->js, text.c_str());
  webkit_script_message_reply_return_value(p->reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->js);
  delete p;
}

base::Reply make_reply(App::Impl& app, WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
  App handle = app.handle;
  // Answers exactly once (the Reply guarantees it), from any thread, always on the main thread.
  return base::Reply([handle, pending](base::Result result) mutable {
    handle.run_on_main([pending, text = bridge_answer_text(result)] { return_answer(pending, text); });
  });
}

void handle_call(Window::Impl& w, const BridgeCall& call, base::Reply reply) {
  App::Impl& app = *w.app;
  auto route = route_command(call.cmd);
  if (!route) return reply.err(route.error());
  switch (route->kind) {
    case Route::Drag:
      // The title bar's drag area: a move-drag of the calling window only.
      if (auto st = w.handle.start_dragging(); !st) return reply.err(st.error());
      return reply.ok(nullptr);
    case Route::ShellOperation: {
      const auto& op = route->operation;
      if (!app.ctx.grant.allows(w.label, op.module, op.op)) return reply.err(refused_text(w.label, op));
      auto it = app.operations.find(fmt::format("{}|{}", op.module, op.op));
      if (it == app.operations.end()) return reply.err(not_supported_text(op));
      try {
        it->second(CallContext{&app.handle, w.label}, call.args, reply);
      } catch (const std::exception& e) {
        reply.err(e.what());
      }
      return;
    }
    case Route::Program:
      if (!app.dispatcher || !app.dispatcher(call.cmd, call.args, reply, w.label)) reply.err(not_found_text(call.cmd));
      return;
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  base::Reply answer = make_reply(*w->app, reply, jsc_value_get_context(value));
  if (w->destroyed) {
    answer.err("the window has been closed");
    return TRUE;
  }
  std::string message;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    message = s;
    g_free(s);
  }
  const char* uri = webkit_web_view_get_uri(w->view);
  auto call = check_bridge_message(message, w->app->secret, uri ? uri : "", w->app->text_arguments);
  if (!call) {
    answer.err(call.error());
    return TRUE;
  }
  handle_call(*w, *call, answer);
  return TRUE;
}

// ---- navigation ---------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No second window: links meant for the browser go through open_browser.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
      // The top frame stays on our page; frames inside it may show other sites.
      if (webkit_response_policy_decision_is_main_frame_main_resource(r) && !(uri && is_own_page(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ---- when the web content fails ----------------------------------------------------------------

std::string own_page_url(const Window::Impl& w) { return fmt::format("{}/{}", kPageOrigin, w.app->ctx.window.page); }

// Loads our page again from the loop, never inside the web view's own signal.
void reload_own_page(Window::Impl& w, guint delay_ms) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window::Impl*>(data);
        if (!w->destroyed && w->view) webkit_web_view_load_uri(w->view, own_page_url(*w).c_str());
        return G_SOURCE_REMOVE;
      },
      &w, nullptr);
}

// A top-level load that failed (the framed site sending the top frame to an unreachable or
// off-scheme address): no error page of the engine's. Where our page is still on screen it simply
// stays; otherwise it is loaded again.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // Our own refusal of a response, or a load replaced by a newer one: the page never left.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return TRUE;
  const char* uri = webkit_web_view_get_uri(view);
  bool still_ours = uri && is_own_page(uri);
  store::log_line(fmt::format("page navigation failed ({}); {}", error ? error->message : "unknown error",
                              still_ours ? "keeping the connector's page" : "loading the connector's page again"));
  if (!still_ours && !w->destroyed) reload_own_page(*w, 0);
  return TRUE;
}

// Anything but our page that still reached the top frame (a page made in place, such as about:blank)
// is replaced by ours.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (event != WEBKIT_LOAD_COMMITTED || w->destroyed) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_own_page(uri)) return;
  store::log_line("the window left the connector's page; loading it again");
  reload_own_page(*w, 0);
}

// The web process crashed or was killed: our page comes back, and its start-up resumes the work.
// Crashes in quick succession back off, so a page that kills its process at once cannot spin.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (w->destroyed) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED           ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended";
  gint64 now = g_get_monotonic_time();
  constexpr gint64 kQuickUs = 10'000'000;
  w->quick_recoveries = (w->last_recovery_us && now - w->last_recovery_us < kQuickUs) ? w->quick_recoveries + 1 : 0;
  w->last_recovery_us = now;
  guint delay_ms = w->quick_recoveries == 0 ? 0 : std::min(30'000u, 500u << std::min(w->quick_recoveries, 6));
  store::log_line(fmt::format("web process {}; loading the connector's page again", why));
  reload_own_page(*w, delay_ms);
}

// ---- window events ------------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(*static_cast<Window::Impl*>(data));
  return TRUE;  // request_close destroys the window itself unless the handler kept it
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->destroyed = true;
  w->window = nullptr;
  w->view = nullptr;
  settle_maximize_waits(*w);
  App::Impl& app = *w->app;
  if (app.window_events) {
    WindowEvent ev{.kind = WindowEventKind::Destroyed};
    try {
      app.window_events(w->handle, ev);
    } catch (...) {
    }
  }
  for (auto& [label, other] : app.windows)
    if (!other->destroyed) return;
  // The last window is gone: the program ends with status 0.
  app.exit_status = 0;
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (w->destroyed) return FALSE;
  App::Impl& app = *w->app;
  PhysicalSize size = w->handle.outer_size();
  PhysicalPosition pos = w->handle.outer_position();
  if (size != w->last_size) {
    w->last_size = size;
    WindowEvent ev{.kind = WindowEventKind::Resized, .width = size.width, .height = size.height};
    if (app.window_events) app.window_events(w->handle, ev);
    w->handle.emit("window://resized", base::json{{"width", size.width}, {"height", size.height}});
  }
  if (pos != w->last_position) {
    w->last_position = pos;
    WindowEvent ev{.kind = WindowEventKind::Moved, .x = pos.x, .y = pos.y};
    if (app.window_events) app.window_events(w->handle, ev);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  settle_maximize_waits(*static_cast<Window::Impl*>(data));
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  if (e->in) window_focused(*w);
  if (!w->destroyed && w->app->window_events) {
    WindowEvent ev{.kind = WindowEventKind::Focused, .focused = e->in != 0};
    w->app->window_events(w->handle, ev);
  }
  return FALSE;
}

}  // namespace

Window::Impl* create_window(App::Impl& app, const WindowConfig& config) {
  auto owned = std::make_unique<Window::Impl>();
  Window::Impl* w = owned.get();
  w->app = &app;
  w->label = config.label;
  app.windows[config.label] = std::move(owned);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // An RGBA visual lets what lies behind show through where the page paints translucently; only a
  // compositing manager blends it, without one the see-through parts would be black.
  GdkScreen* screen = gtk_widget_get_screen(win);
  bool see_through = config.transparent && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen);
  if (see_through) {
    gtk_widget_set_visual(win, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(win, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::vostel", G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vostel", nullptr);
  std::string source = page_interface_with_secret(app.ctx.page_interface_script, app.secret);
  const std::string allow_pattern = fmt::format("{}/*", kPageOrigin);
  const gchar* allow[] = {allow_pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = view_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(app),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  w->view = view;
  if (config.transparent) {
    // Without a compositor the translucent overlay look is drawn on opaque black instead.
    GdkRGBA behind{0, 0, 0, see_through ? 0.0 : 1.0};
    webkit_web_view_set_background_color(view, &behind);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect_after(win, "window-state-event", G_CALLBACK(on_window_state), w);

  // The native window exists from the start, shown or not; the page loads either way.
  gtk_widget_realize(win);
  std::string url = fmt::format("{}/{}", kPageOrigin, config.page);
  webkit_web_view_load_uri(view, url.c_str());
  if (config.visible) gtk_widget_show(win);
  return w;
}

}  // namespace vostel::shell
