// The tray, close-request and second-launch handlers. They see the shell only through the events
// below and `WindowRequests`, so they run the same under the GTK shell and in unit tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vostel::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayTooltip = "Vostel Connector";

// The tray menu, in its order.
struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};
inline constexpr TrayMenuItem kTrayMenu[] = {{"open", "Open"}, {"quit", "Quit"}};

enum class WindowRequest { Unminimize, Show, Hide, SetFocus };

// What the handlers may ask of the shell. Window requests are posted to the main loop and carried out
// there in the order posted, so they may be made from any thread; their results are not reported.
struct WindowRequests {
  virtual ~WindowRequests() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual void post(std::string_view label, WindowRequest request) = 0;
  // Asks the main loop to end with `status`; false when the loop can no longer be reached.
  virtual bool request_exit(int status) = 0;
  // Runs the shell's exit clean-up and ends the process with `status`.
  [[noreturn]] virtual void exit_now(int status) = 0;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayMenuEvent {
  std::string id;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  std::string label;
  // Set by the handler to cancel a close request.
  bool close_prevented = false;
};

void show_main_window(WindowRequests& shell);
void on_close_requested(WindowEvent& event, WindowRequests& shell);
void on_tray_menu(const TrayMenuEvent& event, WindowRequests& shell);
void on_tray_icon(const TrayIconEvent& event, WindowRequests& shell);
void on_second_instance(WindowRequests& shell, std::vector<std::string> args, std::string cwd);

}  // namespace vostel::app
