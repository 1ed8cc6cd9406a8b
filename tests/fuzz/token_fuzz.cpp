// The token endpoint's body on arbitrary input. A body that reads gives string id and access
// tokens (empty strings are the token check's business, not this reader's) and writes back to a
// body that reads the same; every refusal is the one fixed text, which carries nothing of the body.
#include <cstdint>

#include "auth/service.hpp"
#include "auth_fuzz.hpp"
#include "platform/json.hpp"

namespace {

using vemra::fuzz::require;

std::string write_back(const vemra::auth::TokenResponse& response) {
  platform::json::Json body;
  body["id_token"] = response.id_token;
  body["access_token"] = response.access_token;
  if (response.refresh_token) body["refresh_token"] = *response.refresh_token;
  return platform::json::dump_compact(body);
}

bool same(const vemra::auth::TokenResponse& a, const vemra::auth::TokenResponse& b) {
  return a.id_token == b.id_token && a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = vemra::fuzz::text_of(data, size);
  const auto response = vemra::auth::parse_token_response(body);
  if (!response) {
    require(response.message() == vemra::auth::kInvalidResponse, "a token body error is the fixed text");
    return 0;
  }
  // The reader keeps exactly what the body says: the same fields, read by the generic JSON reader.
  const auto json = platform::json::parse_strict(body);
  require(json && json->is_object(), "a token body that reads is one JSON object");
  const auto id_token = platform::json::get_string(*json, "id_token");
  const auto access_token = platform::json::get_string(*json, "access_token");
  require(id_token && *id_token == response->id_token, "id_token kept as sent");
  require(access_token && *access_token == response->access_token, "access_token kept as sent");

  const auto again = vemra::auth::parse_token_response(write_back(*response));
  require(again && same(*again, *response), "a token response writes back to a body that reads the same");
  return 0;
}
