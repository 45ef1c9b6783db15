// Another program holding Ctrl+Shift+L: grabs it on the root window, says "ready" on its standard
// output, and waits to be killed.
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Finds the key to grab by scanning the server's keyboard mapping for the first keycode whose
// first keysym is 'l', then grabs it with Control+Shift in asynchronous mode and checks the grab
// at once, so an error such as an existing grab is seen before "ready" is printed. Exit status 1
// means no connection, no mapping reply, a refused grab or no such key.
int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_setup_t* setup = xcb_get_setup(c);
  int count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (!map) return 1;
  xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  for (int i = 0; i < count; ++i) {
    if (syms[i * map->keysyms_per_keycode] != 'l') continue;
    auto code = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    if (xcb_generic_error_t* e = xcb_request_check(
            c, xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, code, XCB_GRAB_MODE_ASYNC,
                                    XCB_GRAB_MODE_ASYNC))) {
      std::free(e);
      return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 1;
}
