#include "platform/builtin_origin.hpp"

namespace platform {

bool is_builtin_page(const url::Url& page) {
  // Our scheme is not special, so its host is an opaque host, compared as written.
  return page.scheme == kBuiltinScheme && page.host && url::serialize_host(*page.host) == kBuiltinHost &&
         !page.port && !page.includes_credentials();
}

}  // namespace platform
