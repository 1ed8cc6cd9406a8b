#pragma once
// An HttpClient that answers from a script: one handler per URL, every request recorded. Safe to
// use from several threads; a handler may block (to hold a response back).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.hpp"

namespace fake {

class ScriptedHttp {
 public:
  using Handler = std::function<platform::Result<platform::HttpResponse>(const platform::HttpRequest&,
                                                                         platform::HttpFailure*)>;

  // An answer with that status and body.
  static Handler respond(long status, std::string body,
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [=](const platform::HttpRequest&, platform::HttpFailure*) -> platform::Result<platform::HttpResponse> {
      return platform::HttpResponse{status, headers, body};
    };
  }
  // A failure of that kind, as the curl client reports it.
  static Handler fail(platform::HttpFailure kind) {
    return [=](const platform::HttpRequest&, platform::HttpFailure* out) -> platform::Result<platform::HttpResponse> {
      if (out) *out = kind;
      return platform::fail("scripted failure");
    };
  }

  void on(const std::string& url, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[url] = std::move(handler);
  }
  [[nodiscard]] std::vector<platform::HttpRequest> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  [[nodiscard]] std::size_t count(const std::string& url) const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    for (const auto& r : state_->requests) n += r.url == url;
    return n;
  }

  // A client that serves this script; it may outlive the script object.
  [[nodiscard]] std::unique_ptr<platform::HttpClient> client() const { return std::make_unique<Client>(state_); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<platform::HttpRequest> requests;
  };

  class Client : public platform::HttpClient {
   public:
    explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
    platform::Result<platform::HttpResponse> send(const platform::HttpRequest& request,
                                                  platform::HttpFailure* failure) override {
      if (failure) *failure = platform::HttpFailure::None;
      Handler handler;
      {
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(request);
        if (auto it = state_->handlers.find(request.url); it != state_->handlers.end()) handler = it->second;
      }
      if (!handler) handler = fail(platform::HttpFailure::Connect);
      return handler(request, failure);  // outside the lock: it may block
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fake
