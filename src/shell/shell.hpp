// Our web-view application shell: one borderless window whose content is the embedded page, the page
// bridge, the operations the page may call, plugins registered by name, and the event loop.
// This header is GTK-free; only the files under src/shell include GTK, WebKit or X11 headers.
//
// Threads: everything here runs on the main thread (the GTK loop) unless a comment says otherwise.
// App::run_on_main and App::emit may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/base.hpp"

namespace vostel::shell {

class App;
class Window;

using Status = std::expected<void, std::string>;

// ---- build-time context -----------------------------------------------------------------------

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string page = "index.html";  // path inside the embedded page table
  int width = 300;                   // logical pixels
  int height = 300;
  bool centered = true;
  bool visible = false;
  bool decorations = false;
  bool transparent = true;
  bool shadow = false;
  bool resizable = true;
};

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  std::string identifier;  // bundle identifier: plugins name their endpoints after it
};

// One embedded page file: Brotli-compressed bytes and the size once decompressed.
struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

// Which windows may call a shell operation ("window|set_focus" -> {"main"}).
struct Grant {
  std::map<std::string, std::vector<std::string>, std::less<>> operations;
  bool allows(std::string_view window_label, std::string_view module, std::string_view op) const;
};

struct Context {
  PackageInfo package;
  WindowConfig window;
  Grant grant;
  std::vector<EmbeddedFile> page_files;
  std::string_view page_interface_script;  // with the secret placeholder still in it
  std::string updater_endpoint;
  std::string updater_pubkey;
  std::span<const unsigned char> window_icon;  // 256 x 256 RGBA, rows of 1024 bytes; empty: no icon
};

inline constexpr int kWindowIconSize = 256;
// The compiled-in application icon (256 x 256 RGBA).
std::span<const unsigned char> window_icon_rgba();

// Builds the context from the constants compiled into the program. Large: main runs it on a thread
// of its own with an 8 MiB stack.
Context generated_context();

// Looks up and decompresses an embedded file; none when the path is not in the table or the data is
// damaged.
std::optional<std::string> embedded_file(const Context& ctx, std::string_view path);

// ---- shell operations ("plugin:<module>|<op>") ------------------------------------------------

// Splits "plugin:<module>|<op>"; none for any other name (the program's own commands).
struct OperationName {
  std::string module;
  std::string op;
};
std::optional<OperationName> parse_operation(std::string_view command);

// Who calls: the window's label (operations act on that window unless their args say otherwise).
struct CallContext {
  App* app;
  std::string window_label;
};

// One shell operation. It reads its arguments itself and answers `reply` exactly once, now or later
// from any thread (the reply hands the answer to the main thread).
using Operation = std::function<void(const CallContext& ctx, const base::json& args, base::Reply reply)>;

// ---- plugins ----------------------------------------------------------------------------------

// A plugin: set up on the main thread while the application is built, in registration order, and its
// operations open to the page as "plugin:<name>|<op>" (still subject to the grant).
struct Plugin {
  std::string name;  // "updater", "global-shortcut", "single-instance", "autostart"
  std::function<Status(App& app)> setup;
  std::map<std::string, Operation, std::less<>> operations;
  // Runs first, before the display is opened: what must work without one (a second launch handing
  // over and ending) goes here.
  std::function<Status(const Context& ctx)> before_display = {};
};

// ---- window events ----------------------------------------------------------------------------

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  // CloseRequested only: set to keep the window (hiding it instead, for one).
  bool prevent_close = false;
  int width = 0, height = 0;  // Resized: physical pixels
  int x = 0, y = 0;           // Moved: physical pixels
  bool focused = false;       // Focused
};
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

// ---- command dispatcher -----------------------------------------------------------------------

// Handles the program's own commands. Answers through `reply` and returns true when the name is one
// of them; returns false (reply untouched) otherwise, and the bridge answers a not-found text.
using Dispatcher = std::function<bool(std::string name, base::json args, base::Reply reply, std::string window_label)>;

// ---- tray -------------------------------------------------------------------------------------

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};
enum class TrayClick { Left, Right, Middle, Double };
struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool show_menu_on_left_click = true;
  bool use_default_icon = true;  // the application's window icon, when there is one
  std::function<void(App& app, const std::string& item_id)> on_menu;
  std::function<void(App& app, TrayClick click)> on_icon;
};
// Builds a tray icon that stays for the life of the process (implemented with the tray plugin).
Status create_tray(App& app, TrayConfig config);

// ---- geometry ---------------------------------------------------------------------------------

struct PhysicalPosition {
  int x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  int width = 0, height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
enum class Attention { Critical, Informational };

// ---- window -----------------------------------------------------------------------------------

// A shell window with its web view. Main thread only. Sizes and positions are physical pixels.
class Window {
 public:
  struct Impl;
  explicit Window(Impl* impl) : impl_(impl) {}

  const std::string& label() const;
  Status show();
  Status hide();
  Status close();  // a close request: the window-event handler may cancel it
  Status unminimize();
  Status set_focus();
  Status minimize();
  Status maximize();
  Status unmaximize();
  Status toggle_maximize();
  bool is_visible() const;
  bool is_minimized() const;
  bool is_maximized() const;
  Status set_always_on_top(bool on);
  Status set_skip_taskbar(bool skip);
  PhysicalPosition outer_position() const;
  PhysicalSize outer_size() const;
  Status set_position(PhysicalPosition pos);
  Status set_size(PhysicalSize size);
  Status request_user_attention(std::optional<Attention> kind);
  Status start_dragging();
  double scale_factor() const;

  // Sends an event to this window's page: window.__VOSTEL__.__emit(name, payload).
  void emit(std::string_view event, const base::json& payload);

  // The GtkWindow*, for the plugins under src/shell/plugins.
  void* native_handle() const;
  Impl* impl() const { return impl_; }

 private:
  Impl* impl_;
};

// ---- application ------------------------------------------------------------------------------

class App {
 public:
  struct Impl;
  explicit App(Impl* impl) : impl_(impl) {}

  const Context& context() const;
  // The window with that label, or null.
  Window* get_window(std::string_view label);
  // Runs `f` on the main thread (any thread may call).
  void run_on_main(std::function<void()> f);
  // Sends an event to every window's page (any thread may call; delivered on the main thread).
  void emit(std::string event, base::json payload);
  // Ends the event loop; run() then returns `status`.
  void exit(int status);
  // Ends the process and starts the program again with the same arguments, after the hooks below.
  [[noreturn]] void restart();
  // Work to do before a restart (release the single-instance endpoint, for one).
  void on_restart(std::function<void()> hook);
  // Work to do when the event loop has ended, before the process exits (main thread).
  void on_exit(std::function<void()> hook);

  // Managed state registered with the builder, found by type.
  template <class T>
  T* state() const {
    return static_cast<T*>(state_by_type(std::type_index(typeid(T))));
  }
  void* state_by_type(std::type_index type) const;

  Impl* impl() const { return impl_; }

 private:
  Impl* impl_;
};

// An argument of one command that the program only passes on: it arrives as its canonical text
// (base::canonical_text_value) instead of a tree, which for a large value saves building, writing
// and freeing one.
struct TextArgument {
  std::string command;
  std::string member;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin plugin);
  // A value the handlers find by its type (the builder does not own it; it must outlive the loop).
  template <class T>
  Builder& manage(T* value) {
    managed_[std::type_index(typeid(T))] = value;
    return *this;
  }
  Builder& setup(std::function<Status(App& app)> hook);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& invoke_handler(Dispatcher dispatcher);
  // `member` of `command`'s arguments reaches the dispatcher as canonical text (see TextArgument).
  Builder& text_argument(std::string command, std::string member);

  // Creates the event loop on the main thread and runs the plugins' set-ups in order. A plugin may
  // end the process here (the single-instance guard does for a second launch).
  std::expected<App, std::string> build(Context context);

 private:
  friend struct App::Impl;
  std::vector<Plugin> plugins_;
  std::map<std::type_index, void*> managed_;
  std::function<Status(App&)> setup_;
  WindowEventHandler window_events_;
  Dispatcher dispatcher_;
  std::vector<TextArgument> text_arguments_;
};

// Runs the event loop: creates the configured window (hidden), calls the setup hook (an error there
// is fatal: written to standard error, the process ends), and returns the loop's exit status when the
// loop ends: 0 when the last window is gone or exit() was called with 0.
int run(App& app);

// Random per-launch secret for the page bridge (hex, 128 bits).
std::string new_bridge_secret();

// The page-interface script with its secret filled in.
std::string page_interface_with_secret(std::string_view script, std::string_view secret);

// The bridge's check of one call as it arrives; the error is the refusal text. `view_uri` is the
// address the view shows now.
struct BridgeCall {
  std::string cmd;
  base::json args;
};
std::expected<BridgeCall, std::string> check_bridge_message(std::string_view message, std::string_view secret,
                                                            std::string_view view_uri,
                                                            std::span<const TextArgument> text_arguments = {});

// Our own page address scheme.
inline constexpr std::string_view kScheme = "vostel";
inline constexpr std::string_view kPageOrigin = "vostel://app";

}  // namespace vostel::shell
