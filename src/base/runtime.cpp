#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "base/base.hpp"

namespace vostel::base {
namespace {

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  Runtime() {
    unsigned n = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i) std::thread([this] { io.run(); }).detach();
  }
};

}  // namespace

// Both live until the process ends: their threads are detached and tasks may still be running when
// main returns, so destroying them at exit would race with those tasks.
asio::io_context& runtime() {
  static Runtime* rt = new Runtime;
  return rt->io;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(8);
  return *pool;
}

// The game client answers on loopback within its short time-outs; a poll every 100 ms from the
// page never needs more threads than these.
asio::thread_pool& client_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(6);
  return *pool;
}

asio::thread_pool& service_pool() {
  static asio::thread_pool* pool = new asio::thread_pool(8);
  return *pool;
}

Places& service_backlog() {
  static auto* places = new Places(kServiceBacklog);  // outlives the requests that hold its places
  return *places;
}

}  // namespace vostel::base
