/*
 * Encrypts single blocks with one libcrypto context that the constructor keys once; if any setup
 * step fails, the context is freed and left null, which IsValid reports and EncryptBlock answers
 * with false.
 */
#include "AesCipher.h"

#include <openssl/evp.h>

CAesCipher::CAesCipher(const Key& key) {
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ == nullptr) return;
  if (EVP_EncryptInit_ex(ctx_, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

CAesCipher::~CAesCipher() {
  EVP_CIPHER_CTX_free(ctx_);  // clears the key schedule as well
}

bool CAesCipher::EncryptBlock(const uint8_t* input, uint8_t* output) {
  if (ctx_ == nullptr) return false;
  int written = 0;
  return EVP_EncryptUpdate(ctx_, output, &written, input, kBlockSize) == 1 && written == kBlockSize;
}
