// Two handles are one object exactly when they are open on one file or folder, whatever name
// each was opened by; bad handles are never the same as anything.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "same_object.h"
#include "test_util.h"
#include "unique_resource.h"

namespace {

kova::UniqueFile Open(const std::string& path) {
  return kova::UniqueFile(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

TEST(SameObject, TellsOneObjectFromAnotherByWhatTheHandlesHold) {
  kova_test::TempDir dir("same");
  const std::string file = dir / "file.txt";
  const std::string twin = dir / "twin.txt";  // the same bytes, another file
  const std::string link = dir / "link.txt";  // a second name of file
  const std::string folder = dir / "folder";
  ASSERT_TRUE(kova_test::WriteFileBytes(file, "bytes"));
  ASSERT_TRUE(kova_test::WriteFileBytes(twin, "bytes"));
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), file.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();

  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {file, file, true},  {file, link, true},    {folder, folder + "\\", true},
      {file, twin, false}, {folder, file, false}, {dir.path(), folder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const kova::UniqueFile a = Open(c.a);
    const kova::UniqueFile b = Open(c.b);
    ASSERT_TRUE(a && b) << GetLastError();
    EXPECT_EQ(c.same, kova::SameObject(a.get(), b.get()));
    EXPECT_EQ(c.same, kova::SameObject(b.get(), a.get()));
  }
}

TEST(SameObject, AHandleThatIsNoOpenObjectIsNeverTheSame) {
  kova_test::TempDir dir("same");
  const std::string file = dir / "file.txt";
  ASSERT_TRUE(kova_test::WriteFileBytes(file, "bytes"));
  const kova::UniqueFile open = Open(file);
  ASSERT_TRUE(open);
  const kova::UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), event.get()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kova::SameObject(bad, open.get()));
    EXPECT_FALSE(kova::SameObject(open.get(), bad));
    EXPECT_FALSE(kova::SameObject(bad, bad));
  }
}

}  // namespace
