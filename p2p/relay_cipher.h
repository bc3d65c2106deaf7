#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace crnat {

// AES-128 (FIPS-197), the cipher direction, one 16-byte block at a time. The key lives only in
// this object and is wiped when it goes; nothing reads it back.
class myAes {
 public:
  using Block = std::array<std::uint8_t, 16>;
  explicit myAes(const Block& key);
  ~myAes();
  myAes(const myAes&) = delete;
  myAes& operator=(const myAes&) = delete;

  // False when the cipher could not run (the block is then not to be sent).
  bool Cipher(const Block& in, Block* out) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace crnat
