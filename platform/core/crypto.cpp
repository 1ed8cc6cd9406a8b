#include "platform/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/c_handle.hpp"

namespace platform::crypto {
namespace {

using MdCtx = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Md = CHandle<EVP_MD, EVP_MD_free>;

// OpenSSL fails here only when it is itself broken (no provider, no entropy, no memory). A made-up
// digest or bytes from a weaker source would be worse than stopping.
[[noreturn]] void die(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  const Md md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  const MdCtx ctx(EVP_MD_CTX_new());
  Sha256Digest digest{};
  unsigned int length = 0;
  if (!md || !ctx || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    die("vemra: SHA-256 is unavailable from OpenSSL");
  }
  return digest;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

void random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes an int length; larger requests go in pieces.
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) die("vemra: the system random generator failed");
    out = out.subspan(chunk);
  }
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

}  // namespace platform::crypto
