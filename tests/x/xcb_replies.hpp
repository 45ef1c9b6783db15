// The X connection, replies and atoms of the window tests that ask the X server directly (xcb).
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace vostel::test {

// A connection to $DISPLAY; check it with xcb_connection_has_error.
using XcbConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
inline XcbConnection xcb_open() { return XcbConnection(xcb_connect(nullptr, nullptr), xcb_disconnect); }

// A reply, freed as xcb asks; empty when the request failed.
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
XcbReply<T> xcb_take(T* reply) { return XcbReply<T>(reply, std::free); }

// The atom of `name`, XCB_NONE when it cannot be had.
inline xcb_atom_t xcb_atom(xcb_connection_t* c, std::string_view name) {
  auto r = xcb_take(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_NONE};
}

}  // namespace vostel::test
