#pragma once
// Counts the update checks that reach an updater built by a FakeApp, so a test can see that a
// background check ran (once the fake's background tasks have run).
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
      return std::optional<platform::UpdateRecord>{};
    }
    platform::Result<void> check_replaceable() override { return platform::fail("unused"); }
    platform::Result<std::string> download(const platform::UpdateRecord&) override { return platform::fail("unused"); }
    platform::Result<void> install(const std::string&) override { return platform::fail("unused"); }
    platform::Result<void> remove_leftovers() override { return {}; }
    platform::Result<void> restart() override { return platform::fail("unused"); }

   private:
    std::shared_ptr<UpdateChecks> checks_;
  };

  std::mutex mutex_;
  int count_ = 0;
};

}  // namespace fake
