// The probe's seam over randomness: the handshake's key and each frame's masking key must be
// unpredictable (RFC 6455), so the real source is the system's strong generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kova_probe {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `length` bytes; false when the source cannot.
  virtual bool Fill(std::uint8_t* bytes, std::size_t length) = 0;
};

// BCryptGenRandom with the system's preferred generator.
std::unique_ptr<RandomSource> MakeSystemRandom();

}  // namespace kova_probe
