#pragma once
// AES-128 (FIPS-197), forward direction, one 16-byte block at a time (ECB):
// libcrypto does the work.

#include <array>
#include <cstdint>

struct evp_cipher_ctx_st;

class CAesCipher {
 public:
  static constexpr int kBlockSize = 16;
  using Key = std::array<uint8_t, 16>;

  explicit CAesCipher(const Key& key);
  ~CAesCipher();
  CAesCipher(const CAesCipher&) = delete;
  CAesCipher& operator=(const CAesCipher&) = delete;

  bool IsValid() const { return ctx_ != nullptr; }
  // Encrypts one block alone; bytes in FIPS-197 order. False on a libcrypto failure.
  bool EncryptBlock(const uint8_t* input, uint8_t* output);

 private:
  evp_cipher_ctx_st* ctx_ = nullptr;
};
