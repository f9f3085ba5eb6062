// The system's strong random generator (see random_source.h).
#include <windows.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include "random_source.h"

namespace kova_probe {

namespace {

class SystemRandom final : public RandomSource {
 public:
  bool Fill(std::uint8_t* bytes, std::size_t length) override {
    if (length > 0xFFFFFFFFu) return false;
    return BCryptGenRandom(/*hAlgorithm=*/nullptr, bytes, static_cast<ULONG>(length),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
  }
};

}  // namespace

std::unique_ptr<RandomSource> MakeSystemRandom() { return std::make_unique<SystemRandom>(); }

}  // namespace kova_probe
