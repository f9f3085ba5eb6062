// The system's own MD5 through BCrypt (see system_md5.h).
#include "system_md5.h"

#include <bcrypt.h>
#include <gtest/gtest.h>

#include <cstdio>

// When no MD5 provider opens, alg_ stays null, so ok() reports false and every Digest call returns
// false.
SystemMd5::SystemMd5() {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0) alg_ = alg;
}

SystemMd5::~SystemMd5() {
  if (alg_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg_), 0);
}

bool SystemMd5::Digest(const void* data, ULONG length, unsigned char digest[16]) const {
  if (!alg_) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Each call makes its own hash object, so Digest keeps no state between calls and one provider
  // serves many digests.
  if (BCryptCreateHash(static_cast<BCRYPT_ALG_HANDLE>(alg_), &hash, nullptr, 0, nullptr, 0, 0) != 0)
    return false;
  bool ok = BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), length, 0) == 0 &&
            BCryptFinishHash(hash, digest, 16, 0) == 0;
  // The hash object is destroyed whether or not hashing and finishing succeeded.
  BCryptDestroyHash(hash);
  return ok;
}

std::string DigestHex(const unsigned char digest[16]) {
  char hex[33] = {};
  // Each call writes two digits and a terminator, and the next call overwrites that terminator.
  // For example, byte 0x0a at i=3 becomes "0a" at hex[6..7], and hex[32] stays the final
  // terminator.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

std::string CutMarker(const std::string& bytes) {
  SystemMd5 md5;
  unsigned char digest[16] = {};
  // If Digest fails, the digest stays all zeros and the marker is still built, but the test is
  // already marked failed.
  EXPECT_TRUE(md5.Digest(bytes.data(), static_cast<ULONG>(bytes.size()), digest));
  return "...[cut: " + std::to_string(bytes.size()) + " bytes, md5 " + DigestHex(digest) + "]";
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}
