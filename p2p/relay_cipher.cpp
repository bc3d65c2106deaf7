#include "p2p/relay_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace crnat {

// One context keyed once; ECB without padding is exactly one block cipher call per block.
struct myAes::Context {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

myAes::myAes(const Block& key) : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_CIPHER_CTX_new();
  if (context_->ctx == nullptr) return;
  if (EVP_EncryptInit_ex(context_->ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context_->ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(context_->ctx);
    context_->ctx = nullptr;
  }
}

myAes::~myAes() = default;  // EVP_CIPHER_CTX_free wipes the key schedule

bool myAes::Cipher(const Block& in, Block* out) const {
  if (context_->ctx == nullptr || out == nullptr) return false;
  int written = 0;
  if (EVP_EncryptUpdate(context_->ctx, out->data(), &written, in.data(),
                        static_cast<int>(in.size())) != 1 ||
      written != static_cast<int>(in.size())) {
    OPENSSL_cleanse(out->data(), out->size());
    return false;
  }
  return true;
}

}  // namespace crnat
