/*
 * Copies of a Reply share one State that holds the delivery callback and a done flag; answer and
 * the State's destructor both flip the flag, so only the first of them delivers.
 */
#include "base/base.hpp"

namespace vostel::base {

struct Reply::State {
  Deliver deliver;
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && deliver) {
      try {
        deliver(std::unexpected(std::string(kDroppedReplyText)));
      } catch (...) {
      }
    }
  }
};

Reply::Reply(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Reply::answer(Result result) const {
  // A Reply without State, or one already answered, drops the result; anything deliver throws is
  // swallowed.
  if (!state_ || state_->done.exchange(true)) return;
  try {
    state_->deliver(std::move(result));
  } catch (...) {
  }
}

bool Reply::answered() const { return state_ && state_->done.load(); }

}  // namespace vostel::base
