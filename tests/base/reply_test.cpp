#include <gtest/gtest.h>

#include <thread>

#include "base/base.hpp"

namespace b = vostel::base;

namespace {
struct Recorder {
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
