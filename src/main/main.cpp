// The program's entry: declares everything the shell needs, builds the build-time context on a thread
// of its own, builds the application and runs its event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "main/app.hpp"
#include "main/shell_handlers.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/shell.hpp"
#include "store/store.hpp"

namespace {

using namespace vostel;

// The context is large; build it with a stack to match, then join at once.
shell::Context build_context() {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  auto* result = new std::optional<shell::Context>;
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        pthread_setname_np(pthread_self(), "create-context");
        *static_cast<std::optional<shell::Context>*>(out) = shell::generated_context();
        return nullptr;
      },
      result);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    std::_Exit(1);
  }
  if (pthread_join(thread, nullptr) != 0 || !result->has_value()) std::_Exit(1);
  shell::Context ctx = std::move(**result);
  delete result;
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  store::log_line("app started");
  app::set_process_args(std::vector<std::string>(argv, argv + argc));

  shell::Builder builder;
  builder.plugin(shell::plugins::updater())
      .plugin(shell::plugins::global_shortcut())
      .plugin(shell::plugins::single_instance(&app::on_second_instance))
      .plugin(shell::plugins::autostart({"--quiet"}));
  builder.manage(&app::CloseHides());
  builder.setup(&app::setup_app).on_window_event(&app::on_close_requested).invoke_handler(&app::dispatch_page_call);
  // The relay's messages (a whole game's live data, every poll) go out as the page wrote them, in
  // canonical form, without a tree in between.
  builder.text_argument("relay_send", "message");

  shell::Context context = build_context();
  auto application = builder.build(std::move(context));
  if (!application) {
    std::fprintf(stderr, "error while building the application: %s\n", application.error().c_str());
    std::_Exit(1);
  }
  int status = shell::run(*application);
  // Leave without running static destructors: threads of the run time may still be working, and a
  // destructor racing them must not turn a clean exit into an abort.
  std::fflush(nullptr);
  std::_Exit(status);
}
