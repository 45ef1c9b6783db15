/*
 * Packs the shell's four call arguments into a Call for invoke_handler and the program's command
 * table.
 */
#include "main/app.hpp"
#include "main/shell_handlers.hpp"

namespace vostel::app {

bool dispatch_page_call(std::string name, base::json args, base::Reply reply, std::string window_label) {
  return invoke_handler(Call{std::move(name), std::move(args), std::move(reply), std::move(window_label)});
}

}  // namespace vostel::app
