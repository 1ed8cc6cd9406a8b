#pragma once
// Counts the update checks that reach an updater built by a FakeApp, so a test can see that a
// background check ran (and wait for it, so the check never outlives the app it was given).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "fake_app.hpp"
#include "platform/updater.hpp"

namespace fake {

class UpdateChecks {
 public:
  // Makes `app` look configured for updates and hands out updaters that count here.
  static std::shared_ptr<UpdateChecks> install(FakeApp& app) {
    auto checks = std::make_shared<UpdateChecks>();
    app.set_context("1.0.0", {{"updater", {{"endpoints", {"https://feed/desktop/latest.json"}}, {"pubkey", "k"}}}});
    app.set_updater_factory([checks]() -> platform::Result<std::unique_ptr<platform::Updater>> {
      return std::unique_ptr<platform::Updater>(std::make_unique<Counting>(checks));
    });
    return checks;
  }

  // Waits until at least `n` checks ran; the count then.
  int wait_for(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
    return count_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  class Counting : public platform::Updater {
   public:
    explicit Counting(std::shared_ptr<UpdateChecks> checks) : checks_(std::move(checks)) {}
    platform::Result<std::optional<platform::UpdateRecord>> check() override {
      {
        std::lock_guard lock(checks_->mutex_);
        ++checks_->count_;
      }
      checks_->cv_.notify_all();
      return std::optional<platform::UpdateRecord>{};
    }
    platform::Result<std::string> download(const platform::UpdateRecord&) override { return platform::fail("unused"); }
    platform::Result<void> install(const std::string&) override { return platform::fail("unused"); }
    platform::Result<void> restart() override { return platform::fail("unused"); }

   private:
    std::shared_ptr<UpdateChecks> checks_;
  };

  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace fake
