#pragma once
// A running SHA-256 (OpenSSL), fed chunk by chunk.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quelma {

class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void add(std::span<const std::uint8_t> bytes);
  // 64 lower-case hexadecimal digits. The running hash is finished by this call.
  std::string hexDigest();

  static std::string of(std::span<const std::uint8_t> bytes);

private:
  struct Context;
  std::unique_ptr<Context> _context;
};

}  // namespace quelma
