// Parses every WPT URL test input (against its base, when it has one) per iteration.
// Compare with bench/url_parse_node.js; bench/README.md has the numbers.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.hpp"

namespace {

// One WPT test record: the input text, its base when the record has a non-null one, and the
// record's failure flag, which defaults to false.
struct Case {
  std::string input;
  std::optional<std::string> base;
  bool failure = false;
};

// Loads the JSON data file once, on the first call, and every later call returns the same vector.
// A missing or unreadable file yields an empty vector, which run reports as an error; items that
// are not JSON objects are skipped.
const std::vector<Case>& wpt_cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    std::ifstream file(VEMRA_WPT_URL_DATA);
    if (!file) return out;
    for (const auto& item : nlohmann::json::parse(file)) {
      if (!item.is_object()) continue;
      // at() throws when "input" or "base" is absent, while a missing "failure" reads as false.
      Case c{item.at("input").get<std::string>(), std::nullopt, item.value("failure", false)};
      if (!item.at("base").is_null()) c.base = item.at("base").get<std::string>();
      out.push_back(std::move(c));
    }
    return out;
  }();
  return cases;
}

// As `new URL(input, base)` does: the base string is parsed again for every input.
std::optional<platform::url::Url> parse_case(const Case& c) {
  return c.base ? platform::url::parse(c.input, *c.base) : platform::url::parse(c.input);
}

// kValidOnly skips the cases flagged as failures; kHref also serializes each URL that parsed, so
// the cost of href is part of the time.
template <bool kValidOnly, bool kHref>
void run(benchmark::State& state) {
  const auto& cases = wpt_cases();
  if (cases.empty()) {
    state.SkipWithError("cannot read " VEMRA_WPT_URL_DATA);
    return;
  }
  std::size_t per_pass = 0;
  // Counts the cases one pass parses, so the reported item rate matches the work done.
  for (const auto& c : cases) per_pass += !kValidOnly || !c.failure;
  for (auto _ : state) {
    for (const auto& c : cases) {
      if (kValidOnly && c.failure) continue;
      auto url = parse_case(c);
      if constexpr (kHref) {
        // A failed parse leaves nothing to serialize; for it only the parse itself is timed.
        if (url) {
          auto href = url->href();
          benchmark::DoNotOptimize(href);
        }
      }
      benchmark::DoNotOptimize(url);
    }
  }
  // Items are iterations times per_pass; for example, 1000 iterations over 800 counted cases
  // report 800000 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_pass));
}

void BM_ParseAllWpt(benchmark::State& state) { run<false, false>(state); }
void BM_ParseAllWptWithHref(benchmark::State& state) { run<false, true>(state); }
void BM_ParseValidWptWithHref(benchmark::State& state) { run<true, true>(state); }

}  // namespace

BENCHMARK(BM_ParseAllWpt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAllWptWithHref)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseValidWptWithHref)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
