// The policy's decision over every way a read of LogBodies can end: only a missing value or a
// plain 1 logs bodies.
#include <gtest/gtest.h>

#include "log_bodies.h"

TEST(LogBodiesDecision, OnlyNoValueOrAPlainOneLogsBodies) {
  struct Case {
    LSTATUS status;
    DWORD type;
    DWORD value;
    LogBodiesMode mode;
  } const cases[] = {
      {ERROR_FILE_NOT_FOUND, REG_NONE, 0, LogBodiesMode::kLogged},
      {ERROR_SUCCESS, REG_DWORD, 1, LogBodiesMode::kLogged},
      {ERROR_SUCCESS, REG_DWORD, 0, LogBodiesMode::kDigestOnly},
      {ERROR_SUCCESS, REG_DWORD, 0xFFFFFFFF, LogBodiesMode::kDigestOnly},
      {ERROR_SUCCESS, REG_SZ, 1, LogBodiesMode::kDigestOnly},
      {ERROR_SUCCESS, REG_BINARY, 1, LogBodiesMode::kDigestOnly},
      {ERROR_ACCESS_DENIED, REG_NONE, 0, LogBodiesMode::kDigestOnly},
      {ERROR_MORE_DATA, REG_SZ, 0, LogBodiesMode::kDigestOnly},
      {ERROR_INVALID_DATA, REG_DWORD, 1, LogBodiesMode::kDigestOnly},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mode, DecideLogBodies(c.status, c.type, c.value))
        << "status " << c.status << " type " << c.type << " value " << c.value;
  }
}

// The marker of a body not logged (known MD5 vectors), the form that ends a body cut for length.
TEST(LogBodiesDecision, MarkerGivesTheLengthAndTheMd5OfEveryByte) {
  EXPECT_EQ("[cut: 0 bytes, md5 d41d8cd98f00b204e9800998ecf8427e]", LogDigestMarker("", 0));
  EXPECT_EQ("[cut: 3 bytes, md5 900150983cd24fb0d6963f7d28e17f72]", LogDigestMarker("abc", 3));
}
