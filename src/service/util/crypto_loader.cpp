// The libcrypto functions the service calls (SHA-256 of downloads), defined here with
// OpenSSL's own prototypes and forwarded to libcrypto, which is opened on the first call.
// The executable does not link libcrypto, so a start that hashes nothing (and `--help`,
// `--version`) does not load and relocate it. Code that links libcrypto itself (the test
// fixtures) still works: the functions are looked up in libcrypto's own handle.

#include <openssl/evp.h>

#include <mutex>

#include "service/util/shared_library.hpp"

namespace {

#if defined(__APPLE__)
constexpr const char* k_libcrypto = "libcrypto.3.dylib";
#else
constexpr const char* k_libcrypto = "libcrypto.so.3";
#endif

#define KIVO_CRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new)              \
  X(EVP_MD_CTX_free)             \
  X(EVP_DigestInit_ex)           \
  X(EVP_DigestUpdate)            \
  X(EVP_DigestFinal_ex)          \
  X(EVP_sha256)

struct Crypto {
#define KIVO_MEMBER(name) decltype(&::name) name;
  KIVO_CRYPTO_FUNCTIONS(KIVO_MEMBER)
#undef KIVO_MEMBER
};

const Crypto& crypto() {
  static std::once_flag once;
  static Crypto api;
  std::call_once(once, [] {
    void* handle = kivo::open_library(k_libcrypto);
#define KIVO_RESOLVE(name) \
  api.name = reinterpret_cast<decltype(&::name)>(kivo::library_symbol(handle, k_libcrypto, #name));
    KIVO_CRYPTO_FUNCTIONS(KIVO_RESOLVE)
#undef KIVO_RESOLVE
  });
  return api;
}

}  // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new(void) { return crypto().EVP_MD_CTX_new(); }

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { crypto().EVP_MD_CTX_free(ctx); }

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  return crypto().EVP_DigestInit_ex(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) { return crypto().EVP_DigestUpdate(ctx, d, cnt); }

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  return crypto().EVP_DigestFinal_ex(ctx, md, s);
}

const EVP_MD* EVP_sha256(void) { return crypto().EVP_sha256(); }

}  // extern "C"
