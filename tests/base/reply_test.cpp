/*
 * Checks base::Reply and run_blocking. Recorder's Reply stores each Result it is handed under a
 * mutex. Copies of one Reply share a single answer, only one of eight racing answers is recorded,
 * and dropping every copy unanswered delivers kDroppedReplyText as an error. run_blocking is
 * awaited from coroutines on the base runtime; the work runs on another thread, and the coroutine
 * resumes on its strand with the value or the rethrown exception.
 */
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "base/base.hpp"

namespace b = vostel::base;

namespace {
struct Recorder {
  // Guards answers, since answers may arrive from any thread.
  std::mutex mu;
  std::vector<b::Result> answers;
  b::Reply reply() {
    return b::Reply([this](b::Result r) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(r));
    });
  }
};
}  // namespace

TEST(Reply, AnswersExactlyOnceEvenWhenRacing) {
  Recorder rec;
  {
    b::Reply r = rec.reply();
    std::vector<std::thread> threads;
    // Each thread holds its own copy of r, and all eight answer, yet the recorder must see only
    // one answer.
    for (int i = 0; i < 8; ++i) threads.emplace_back([r, i] { r.ok(i); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(r.answered());
  }
  EXPECT_EQ(rec.answers.size(), 1u);
}

TEST(Reply, DroppedWithoutAnswerAnswersAnError) {
  Recorder rec;
  { b::Reply r = rec.reply(); b::Reply copy = r; }
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(rec.answers[0].error(), b::kDroppedReplyText);
}

TEST(RunBlocking, RunsOnThePoolWithValueCapturesIntact) {
  auto shared = std::make_shared<std::string>("payload");
  std::string text(1000, 'x');
  auto fut = b::asio::co_spawn(
      b::runtime(),
      [](std::shared_ptr<std::string> s, std::string t) -> b::asio::awaitable<std::string> {
        auto caller = std::this_thread::get_id();
        auto work = [s, t, caller] {
          return std::make_pair(*s + std::to_string(t.size()), std::this_thread::get_id() == caller);
        };
        auto [value, same_thread] = co_await b::run_blocking(work);
        EXPECT_FALSE(same_thread);
        co_return value;
      }(shared, text),
      b::asio::use_future);
  EXPECT_EQ(fut.get(), "payload1000");
  // Only the test still holds shared once the future is ready, so the coroutine and the work
  // lambda have released their copies.
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(RunBlocking, ResumesOnTheCallersStrandWithTheResultOrTheException) {
  auto strand = b::asio::make_strand(b::runtime());
  auto fut = b::asio::co_spawn(
      strand,
      [strand]() -> b::asio::awaitable<std::string> {
        std::string seen;
        auto make = [] { return std::make_unique<int>(7); };  // a result that can only be moved
        auto value = co_await b::run_blocking(make);
        seen += std::to_string(*value) + (strand.running_in_this_thread() ? " on" : " off");
        auto fail = [] () -> int { throw std::runtime_error("broke"); };
        try {
          (void)co_await b::run_blocking(fail);
          seen += " no exception";
        } catch (const std::runtime_error& e) {
          seen += std::string(" ") + e.what() + (strand.running_in_this_thread() ? " on" : " off");
        }
        co_return seen;
      },
      b::asio::use_future);
  // Both the moved value and the exception come back on the strand.
  EXPECT_EQ(fut.get(), "7 on broke on");
}
