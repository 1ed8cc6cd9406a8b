/*
 * Turns the compiled-in Data into a platform::Context and builds it at start-up on its own thread.
 * build checks the version, checks that the plugin settings are a JSON object, checks the icon's
 * pixel count, and builds the permission authority, stopping at the first failure.
 * create_on_thread runs a Builder on a pthread with an 8 MiB stack and joins it at once. Any
 * failure ends the process with one line on stderr and status 101. Job carries the builder in and
 * the context or error text out.
 */
#include "app_context.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/acl.hpp"
#include "platform/json.hpp"
#include "platform/semver.hpp"

namespace vemra::app_context {
namespace {

constexpr int kFailureStatus = 101;
// Linux keeps 15 bytes of a thread name; pthread_setname_np refuses anything longer.
constexpr std::size_t kThreadNameBytes = 15;

// Written only by the worker thread and read only after pthread_join, so it needs no lock.
struct Job {
  const Builder* builder = nullptr;
  std::optional<platform::Context> context;
  std::string error;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // "context-creation" is 16 bytes, so the thread is named "context-creatio".
  std::string name(kThreadName.substr(0, kThreadNameBytes));
  pthread_setname_np(pthread_self(), name.c_str());
  // Nothing may escape a thread's start routine: an exception there would abort the process
  // instead of ending it with a message and status 101.
  try {
    platform::Result<platform::Context> result = (*job->builder)();
    if (result) {
      job->context.emplace(std::move(result).value());
    } else {
      job->error = result.message();
    }
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must unwind through
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown exception";
  }
  return nullptr;
}

// Line breaks in the message become spaces, so the failure always prints as a single line.
[[noreturn]] void die(std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  std::exit(kFailureStatus);
}

}  // namespace

platform::Result<platform::Context> build(const Data& data) {
  platform::Context context;
  context.product_name = data.product_name;
  context.identifier = data.identifier;
  context.version_text = data.version;
  std::optional<platform::semver::Version> version = platform::semver::parse(data.version);
  if (!version) {
    return platform::fail("version \"" + std::string(data.version) + "\" is not a semantic version");
  }
  context.version = std::move(*version);
  context.package_name = kPackageName;
  context.csp = data.csp;

  platform::Result<platform::json::Json> plugins = platform::json::parse_strict(data.plugins_json);
  if (!plugins) return platform::fail("plugin settings: " + plugins.message());
  if (!plugins->is_object()) return platform::fail("plugin settings: not a JSON object");
  context.plugins = std::move(plugins).value();

  const platform::RgbaImage& icon = data.default_window_icon;
  // Four bytes per pixel: a 16×16 icon needs exactly 1024 bytes. The product is formed in
  // std::size_t.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return platform::fail("default window icon: size does not match its pixels");
  }
  context.default_window_icon = icon;
  context.assets = data.assets;

  platform::Result<platform::acl::Authority> authority = platform::acl::Authority::build(
      {data.manifests.begin(), data.manifests.end()},
      {data.capabilities.begin(), data.capabilities.end()});
  if (!authority) return platform::fail("permission table: " + authority.message());
  context.authority = std::make_shared<platform::acl::Authority>(std::move(authority).value());
  return context;
}

platform::Context create_on_thread(const Builder& builder) {
  Job job;
  job.builder = &builder;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kThreadStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // rc comes from either the stack-size call or pthread_create, whichever failed first.
    die("unable to create thread with 8MiB stack: " + std::generic_category().message(rc));
  }
  // job lives on this stack, and the join keeps it alive until the worker has finished with it.
  pthread_join(thread, nullptr);

  // An empty context means the builder returned an error or threw, and job.error holds its text.
  if (!job.context) {
    die("the generated application context failed during creation: " + job.error);
  }
  return std::move(*job.context);
}

platform::Context create() {
  return create_on_thread([] { return build(generated()); });
}

}  // namespace vemra::app_context
