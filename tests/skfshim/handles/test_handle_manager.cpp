// The handle manager's operations on its lists: device listing, application records and their
// use counts, shim handles and their translation, removal, allocation failure and destruction.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "handle_manager.h"

namespace {

using kova_shim::FailAllocationForTest;
using kova_shim::LiveAllocationsForTest;

// Turns a small number into a distinct fake device value, for example Dev(1) is 0xD001; the tests
// only pass and compare these values.
DEVHANDLE Dev(std::uintptr_t n) { return reinterpret_cast<DEVHANDLE>(0xD000 + n); }
// Fake driver application values sit in a separate block from the device values, so DrvApp(1) is
// 0xA001 and never equals Dev(1).
HAPPLICATION DrvApp(std::uintptr_t n) { return reinterpret_cast<HAPPLICATION>(0xA000 + n); }

// Each test gets a fresh manager, and the allocation counter is checked at teardown so that
// anything the test left allocated fails that test.
class HandleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The snapshot is taken before the manager is built, so the teardown check covers the
    // manager's own allocations as well as every record and list it made.
    live_ = LiveAllocationsForTest();
    // With nothrow new, a failed allocation gives a null pointer instead of an exception, and the
    // ASSERT then stops the test.
    mgr_.reset(new (std::nothrow) CHandleManager());
    ASSERT_TRUE(mgr_);
  }
  void TearDown() override {
    // This disarms any allocation failure a test armed and did not clear, for example when an
    // ASSERT returned early, before the manager is destroyed.
    FailAllocationForTest(0);
    mgr_.reset();
    // The manager is gone by this point, so any difference from the snapshot means memory it
    // allocated was not freed.
    EXPECT_EQ(live_, LiveAllocationsForTest()) << "records or lists leaked";
  }

  // Opens an application record with one shim handle, as a successful driver open does.
  HAPPLICATION Open(DEVHANDLE dev, const char* name, HAPPLICATION drv) {
    HAPPLICATION h = nullptr;
    // A failed RecordApp is reported but the test goes on, and the helper then returns null.
    EXPECT_TRUE(mgr_->RecordApp(dev, name, drv, &h));
    return h;
  }
  // Another shim handle for the listed record of (dev, name).
  HAPPLICATION Share(DEVHANDLE dev, const char* name) {
    AppRef ref;
    // FindApp yields the last matching record, so a shared handle always joins the newest record
    // of that device and name.
    EXPECT_TRUE(mgr_->FindApp(dev, name, ref));
    HAPPLICATION h = nullptr;
    EXPECT_TRUE(mgr_->AddAppHandle(ref, &h));
    return h;
  }

  std::vector<DEVHANDLE> Devices() {
    // The helpers read the manager's lists directly, so they hold its mutex for the whole copy.
    CNSAutoLock hold(&mgr_->Mutex());
    std::vector<DEVHANDLE> out;
    // The items are copied into a std::vector so that EXPECT_EQ can compare a whole list with its
    // order in one step.
    for (std::size_t i = 0; i < mgr_->Devices().Size(); ++i) out.push_back(mgr_->Devices()[i]);
    return out;
  }
  std::vector<HAPPLICATION> AppDriverHandles() {
    CNSAutoLock hold(&mgr_->Mutex());
    std::vector<HAPPLICATION> out;
    for (std::size_t i = 0; i < mgr_->Apps().Size(); ++i)
      out.push_back(mgr_->Apps()[i]->hDriverApp);
    return out;
  }
  std::vector<HAPPLICATION> ShimHandles() {
    CNSAutoLock hold(&mgr_->Mutex());
    std::vector<HAPPLICATION> out;
    for (std::size_t i = 0; i < mgr_->Handles().Size(); ++i)
      out.push_back(mgr_->Handles()[i]->hApp);
    return out;
  }

  long live_ = 0;
  std::unique_ptr<CHandleManager> mgr_;
};

// AddDevice keeps duplicates and insertion order, and HasDevice is true only for a value that is
// listed, never for null.
TEST_F(HandleManagerTest, DevicesAreListedInOrderWithDuplicates) {
  EXPECT_FALSE(mgr_->HasDevice(Dev(1)));
  EXPECT_TRUE(mgr_->AddDevice(Dev(1)));
  EXPECT_TRUE(mgr_->AddDevice(Dev(2)));
  EXPECT_TRUE(mgr_->AddDevice(Dev(1)));
  EXPECT_EQ((std::vector<DEVHANDLE>{Dev(1), Dev(2), Dev(1)}), Devices());
  EXPECT_TRUE(mgr_->HasDevice(Dev(1)));
  EXPECT_TRUE(mgr_->HasDevice(Dev(2)));
  EXPECT_FALSE(mgr_->HasDevice(Dev(3)));
  EXPECT_FALSE(mgr_->HasDevice(nullptr));
}

// Record A's count comes from its listing plus a1 and a2, which makes 3. Removing Dev(1) must drop
// that record, record C and their three shim handles, while Dev(2)'s record and handles stay.
TEST_F(HandleManagerTest, RemoveDeviceDropsOneListingButEveryRecordOfTheDevice) {
  mgr_->AddDevice(Dev(1));
  mgr_->AddDevice(Dev(2));
  mgr_->AddDevice(Dev(1));
  HAPPLICATION a1 = Open(Dev(1), "A", DrvApp(1));
  HAPPLICATION b1 = Open(Dev(2), "B", DrvApp(2));
  HAPPLICATION a2 = Share(Dev(1), "A");
  HAPPLICATION c1 = Open(Dev(1), "C", DrvApp(3));
  HAPPLICATION b2 = Share(Dev(2), "B");
  AppRef recordA;
  ASSERT_TRUE(mgr_->FindApp(Dev(1), "A", recordA));
  EXPECT_EQ(3, recordA->useCount);

  // Only the first Dev(1) listing goes, so the remaining order is Dev(2), Dev(1).
  EXPECT_EQ(0u, mgr_->RemoveDevice(Dev(1)));

  EXPECT_EQ((std::vector<DEVHANDLE>{Dev(2), Dev(1)}), Devices());
  EXPECT_TRUE(mgr_->HasDevice(Dev(1)));
  EXPECT_EQ((std::vector<HAPPLICATION>{DrvApp(2)}), AppDriverHandles());
  EXPECT_EQ((std::vector<HAPPLICATION>{b1, b2}), ShimHandles());
  EXPECT_EQ(0, recordA->useCount) << "two handles and the listing were each one count";
  AppRef ignored;
  EXPECT_FALSE(mgr_->FindApp(Dev(1), "A", ignored));
  // The removed shim handles no longer translate, so GetDriverAppHandle hands each one back
  // unchanged.
  for (HAPPLICATION gone : {a1, a2, c1}) EXPECT_EQ(gone, mgr_->GetDriverAppHandle(gone));
  EXPECT_EQ(DrvApp(2), mgr_->GetDriverAppHandle(b1));
  EXPECT_EQ(DrvApp(2), mgr_->GetDriverAppHandle(b2));

  // The second listing of Dev(1) goes now, and there are no records of it left to drop.
  EXPECT_EQ(0u, mgr_->RemoveDevice(Dev(1)));
  EXPECT_FALSE(mgr_->HasDevice(Dev(1)));
  EXPECT_EQ(0u, mgr_->RemoveDevice(Dev(9)));  // never listed: nothing changes
  EXPECT_EQ((std::vector<DEVHANDLE>{Dev(2)}), Devices());
  EXPECT_EQ(2u, ShimHandles().size());
}

// AddApp starts the count at 1 for the listing, and each AddAppHandle adds one: 1, then 2, then 3.
// Removing h1 then reports the count after the decrement, which is 2.
TEST_F(HandleManagerTest, UseCountIsOnePlusTheShimHandles) {
  AppRef ref;
  ASSERT_TRUE(mgr_->AddApp(Dev(1), "A", DrvApp(1), ref));
  EXPECT_EQ(1, ref->useCount);
  EXPECT_STREQ("A", ref->appName);
  EXPECT_EQ(Dev(1), ref->hDev);
  HAPPLICATION h1 = nullptr, h2 = nullptr;
  ASSERT_TRUE(mgr_->AddAppHandle(ref, &h1));
  EXPECT_EQ(2, ref->useCount);
  ASSERT_TRUE(mgr_->AddAppHandle(ref, &h2));
  EXPECT_EQ(3, ref->useCount);
  EXPECT_NE(h1, h2);
  EXPECT_NE(DrvApp(1), h1);
  EXPECT_EQ(DrvApp(1), mgr_->GetDriverAppHandle(h1));
  EXPECT_EQ(DrvApp(1), mgr_->GetDriverAppHandle(h2));

  HAPPLICATION out = nullptr;
  LONG count = -7;
  // True means the value is looked up as a shim handle. The outputs receive the record's driver
  // handle and its remaining count.
  ASSERT_TRUE(mgr_->RemoveApp(true, h1, &out, &count));
  EXPECT_EQ(DrvApp(1), out);
  EXPECT_EQ(2, count);
  EXPECT_EQ((std::vector<HAPPLICATION>{h2}), ShimHandles());
  EXPECT_EQ(h1, mgr_->GetDriverAppHandle(h1)) << "a removed handle no longer translates";
}

// With false the value is matched against driver handles, and only the first of the two records
// holding DrvApp(7) is unlisted. Its count falls from 2 to 1 because its shim handle still holds
// it.
TEST_F(HandleManagerTest, RemoveByDriverHandleUnlistsTheFirstMatchWhateverItsCount) {
  HAPPLICATION first = Open(Dev(1), "A", DrvApp(7));
  Open(Dev(2), "B", DrvApp(7));  // a second record that shares the driver value
  Open(Dev(3), "C", DrvApp(8));
  HAPPLICATION out = nullptr;
  LONG count = 0;
  ASSERT_TRUE(mgr_->RemoveApp(false, DrvApp(7), &out, &count));
  EXPECT_EQ(DrvApp(7), out);
  EXPECT_EQ(1, count) << "listing and one handle made 2; unlisting takes one";
  EXPECT_EQ((std::vector<HAPPLICATION>{DrvApp(7), DrvApp(8)}), AppDriverHandles());
  AppRef ref;
  EXPECT_FALSE(mgr_->FindApp(Dev(1), "A", ref));
  EXPECT_TRUE(mgr_->FindApp(Dev(2), "B", ref));
  // The shim handle of the unlisted record stays listed and still translates.
  EXPECT_EQ(3u, ShimHandles().size());
  EXPECT_EQ(DrvApp(7), mgr_->GetDriverAppHandle(first));
}

// Each output starts as a sentinel value, so any write made by a failed removal shows up as a
// changed value.
TEST_F(HandleManagerTest, RemoveThatFindsNothingLeavesItsOutputsUntouched) {
  HAPPLICATION h = Open(Dev(1), "A", DrvApp(1));
  struct Case {
    bool byShimHandle;
    HAPPLICATION handle;
  };
  const Case cases[] = {
      {true, DrvApp(1)},  // a driver handle is no shim handle
      {true, reinterpret_cast<HAPPLICATION>(0x1234)},
      {true, nullptr},
      {false, h},  // a shim handle is no driver handle
      {false, DrvApp(2)},
      {false, nullptr},
  };
  for (const Case& c : cases) {
    HAPPLICATION out = reinterpret_cast<HAPPLICATION>(0x5555);
    LONG count = 4242;
    EXPECT_FALSE(mgr_->RemoveApp(c.byShimHandle, c.handle, &out, &count)) << c.handle;
    EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x5555), out);
    EXPECT_EQ(4242, count);
  }
  EXPECT_EQ((std::vector<HAPPLICATION>{h}), ShimHandles());
  EXPECT_EQ(1u, AppDriverHandles().size());
}

// Two Dev(1) records are named "App", so the later one (DrvApp(2)) must win. Matching is exact and
// case-sensitive over the whole name, and a null or empty name never matches.
TEST_F(HandleManagerTest, FindAppYieldsTheLastMatchOfTheDeviceWithTheExactName) {
  Open(Dev(1), "App", DrvApp(1));
  Open(Dev(1), "App", DrvApp(2));
  Open(Dev(2), "App", DrvApp(3));
  Open(Dev(1), "app", DrvApp(4));
  Open(Dev(1), "Application", DrvApp(5));
  struct Case {
    DEVHANDLE dev;
    const char* name;
    HAPPLICATION expected;  // null: no match
  };
  const Case cases[] = {
      {Dev(1), "App", DrvApp(2)},         {Dev(2), "App", DrvApp(3)}, {Dev(1), "app", DrvApp(4)},
      {Dev(1), "APP", nullptr},           {Dev(1), "Ap", nullptr},    {Dev(1), "App ", nullptr},
      {Dev(3), "App", nullptr},           {Dev(1), "", nullptr},      {Dev(1), nullptr, nullptr},
      {Dev(1), "Application", DrvApp(5)},
  };
  for (const Case& c : cases) {
    AppRef sentinel;
    // A fresh Dev(99) sentinel record is added on each pass so that ref starts out non-empty. A
    // miss must leave ref pointing at that sentinel. Its device is never searched, so it cannot
    // match any case.
    ASSERT_TRUE(mgr_->AddApp(Dev(99), "sentinel", DrvApp(99), sentinel));
    AppRef ref = sentinel;
    const bool found = mgr_->FindApp(c.dev, c.name, ref);
    EXPECT_EQ(c.expected != nullptr, found) << (c.name ? c.name : "(null)");
    EXPECT_EQ(c.expected ? c.expected : DrvApp(99), ref->hDriverApp)
        << (c.name ? c.name : "(null)") << ": a miss must leave ref as it was";
  }
}

TEST_F(HandleManagerTest, TranslationPassesUnknownValuesThrough) {
  HAPPLICATION h = Open(Dev(1), "A", DrvApp(1));
  // Only a live shim handle translates. Null, a driver value, extreme values and an address 8
  // bytes into h's value all come back as they went in.
  for (HAPPLICATION v :
       {static_cast<HAPPLICATION>(nullptr), DrvApp(1), reinterpret_cast<HAPPLICATION>(1),
        reinterpret_cast<HAPPLICATION>(~std::uintptr_t{0}),
        static_cast<HAPPLICATION>(static_cast<char*>(h) + 8)}) {
    EXPECT_EQ(v, mgr_->GetDriverAppHandle(v));
  }
  EXPECT_EQ(DrvApp(1), mgr_->GetDriverAppHandle(h));
}

TEST_F(HandleManagerTest, ManyHandlesKeepOrderAndTranslateUntilRemoved) {
  // Enough handles to grow the lists and the index several times; removal in random order.
  const int kApps = 50, kPerApp = 40;
  std::vector<HAPPLICATION> issued;
  std::vector<HAPPLICATION> driverOf;
  for (int a = 0; a < kApps; ++a) {
    char name[16];
    wsprintfA(name, "app%d", a);
    issued.push_back(Open(Dev(1), name, DrvApp(a)));
    driverOf.push_back(DrvApp(a));
    for (int i = 1; i < kPerApp; ++i) {
      issued.push_back(Share(Dev(1), name));
      driverOf.push_back(DrvApp(a));
    }
  }
  // The handle list must be in issue order, which is the order of `issued`.
  EXPECT_EQ(issued, ShimHandles());
  std::vector<std::size_t> order(issued.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A fixed seed gives the same removal order on every run, so a failure can be repeated.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<bool> removed(issued.size(), false);
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::size_t k = order[step];
    HAPPLICATION out = nullptr;
    LONG count = 0;
    ASSERT_TRUE(mgr_->RemoveApp(true, issued[k], &out, &count));
    ASSERT_EQ(driverOf[k], out);
    removed[k] = true;
    // A full check costs 2000 translations, so it runs only at steps 0, 97, … 1940, which is 21
    // checks. Removed handles must pass through unchanged and the survivors must keep their order.
    if (step % 97 == 0) {
      std::vector<HAPPLICATION> expected;
      for (std::size_t i = 0; i < issued.size(); ++i) {
        if (!removed[i]) expected.push_back(issued[i]);
        ASSERT_EQ(removed[i] ? issued[i] : driverOf[i], mgr_->GetDriverAppHandle(issued[i]));
      }
      ASSERT_EQ(expected, ShimHandles());
    }
  }
  EXPECT_TRUE(ShimHandles().empty());
  // Every record is left with its listing's count alone.
  CNSAutoLock hold(&mgr_->Mutex());
  // Every shim handle is gone, so each record's count is back to the 1 its listing holds.
  for (std::size_t i = 0; i < mgr_->Apps().Size(); ++i) EXPECT_EQ(1, mgr_->Apps()[i]->useCount);
}

// Record A starts at 3 (listing, h1, h2). Releasing h1 leaves 2 and the record stays listed.
// Releasing h2 leaves 1, and at that point the record is unlisted.
TEST_F(HandleManagerTest, ReleasingTheLastSharedHandleUnlistsItsRecordAtOnce) {
  HAPPLICATION h1 = Open(Dev(1), "A", DrvApp(1));
  HAPPLICATION h2 = Share(Dev(1), "A");
  // This second record has the same device and name, so FindApp would now find it instead of A.
  // Only the released handle's own record may be unlisted.
  HAPPLICATION other = Open(Dev(1), "A", DrvApp(2));  // a later record of the same name
  HAPPLICATION out = nullptr;
  LONG count = 0;
  ASSERT_TRUE(mgr_->ReleaseAppHandle(h1, &out, &count));
  EXPECT_EQ(DrvApp(1), out);
  EXPECT_EQ(2, count);
  EXPECT_EQ((std::vector<HAPPLICATION>{DrvApp(1), DrvApp(2)}), AppDriverHandles());

  ASSERT_TRUE(mgr_->ReleaseAppHandle(h2, &out, &count));
  EXPECT_EQ(DrvApp(1), out);
  EXPECT_EQ(1, count);
  EXPECT_EQ((std::vector<HAPPLICATION>{DrvApp(2)}), AppDriverHandles())
      << "the very record of the released handle leaves, not another one";
  EXPECT_EQ((std::vector<HAPPLICATION>{other}), ShimHandles());

  out = reinterpret_cast<HAPPLICATION>(0x77);
  count = 77;
  // h2 is already released and DrvApp(2) is no shim handle at all, so both calls fail and leave
  // the sentinel outputs as they were.
  EXPECT_FALSE(mgr_->ReleaseAppHandle(h2, &out, &count));
  EXPECT_FALSE(mgr_->ReleaseAppHandle(DrvApp(2), &out, &count));
  EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x77), out);
  EXPECT_EQ(77, count);
}

// A null name still makes a record. A null handle variable or an empty AppRef makes AddAppHandle
// fail, and a null handle variable makes RecordApp fail without listing a record.
TEST_F(HandleManagerTest, NullOutputsAndNullHandleVariableAreRefused) {
  AppRef ref;
  ASSERT_TRUE(mgr_->AddApp(Dev(1), nullptr, DrvApp(1), ref));  // a nameless record is kept
  EXPECT_EQ(nullptr, ref->appName);
  EXPECT_FALSE(mgr_->AddAppHandle(ref, nullptr));
  EXPECT_FALSE(mgr_->AddAppHandle(AppRef(), nullptr));
  HAPPLICATION h = reinterpret_cast<HAPPLICATION>(0x99);
  EXPECT_FALSE(mgr_->AddAppHandle(AppRef(), &h));
  EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x99), h);
  EXPECT_EQ(1, ref->useCount);
  EXPECT_FALSE(mgr_->RecordApp(Dev(1), "B", DrvApp(2), nullptr));
  EXPECT_EQ((std::vector<HAPPLICATION>{DrvApp(1)}), AppDriverHandles());
  ASSERT_TRUE(mgr_->AddAppHandle(ref, &h));
  // RemoveApp accepts null outputs and still removes the handle and lowers the count from 2 back
  // to 1.
  EXPECT_TRUE(mgr_->RemoveApp(true, h, nullptr, nullptr));
  EXPECT_EQ(1, ref->useCount);
}

// Each operation that needs memory, with every one of its allocations failing in turn: a failure
// reports false and changes nothing; once no allocation fails, the operation succeeds.
TEST_F(HandleManagerTest, AllocationFailureAnywhereChangesNothing) {
  // Fill the lists and the index to the brink of growth (8 entries each).
  for (int i = 0; i < 8; ++i) mgr_->AddDevice(Dev(i));
  // Seven Open calls and one Share give 8 shim handles. With pre8 added without a handle, there
  // are 8 records.
  for (int i = 0; i < 7; ++i) Open(Dev(0), "pre", DrvApp(100 + i));
  AppRef pre;
  // This finds the last "pre" record, the one holding DrvApp(106). Its count is then watched while
  // AddAppHandle is made to fail.
  ASSERT_TRUE(mgr_->FindApp(Dev(0), "pre", pre));
  Share(Dev(0), "pre");
  ASSERT_EQ(8u, ShimHandles().size());
  ASSERT_EQ(7u, AppDriverHandles().size());
  AppRef pre8;
  ASSERT_TRUE(mgr_->AddApp(Dev(0), "pre8", DrvApp(107), pre8));
  ASSERT_EQ(8u, AppDriverHandles().size());
  const HAPPLICATION kUntouched = reinterpret_cast<HAPPLICATION>(0xBAD);

  struct Op {
    const char* name;
    bool (*run)(CHandleManager&, AppRef& pre, HAPPLICATION* h);
  };
  const Op ops[] = {
      {"AddDevice", [](CHandleManager& m, AppRef&, HAPPLICATION*) { return m.AddDevice(Dev(50)); }},
      {"AddApp",
       [](CHandleManager& m, AppRef&, HAPPLICATION*) {
         AppRef r;
         return m.AddApp(Dev(0), "added", DrvApp(50), r);
       }},
      {"AddAppHandle",
       [](CHandleManager& m, AppRef& p, HAPPLICATION* h) { return m.AddAppHandle(p, h); }},
      {"RecordApp", [](CHandleManager& m, AppRef&,
                       HAPPLICATION* h) { return m.RecordApp(Dev(0), "rec", DrvApp(51), h); }},
  };
  for (const Op& op : ops) {
    bool succeeded = false;
    // Attempt nth fails the nth allocation the operation makes, counting from 1. The loop stops at
    // the first attempt that makes no failing allocation and so succeeds, with 19 attempts at
    // most.
    for (long nth = 1; nth < 20 && !succeeded; ++nth) {
      // The state is captured again before each attempt, because the checks compare against the
      // state just before that attempt.
      const auto devices = Devices();
      const auto apps = AppDriverHandles();
      const auto handles = ShimHandles();
      const LONG preCount = pre->useCount;
      const long live = LiveAllocationsForTest();
      HAPPLICATION h = kUntouched;
      FailAllocationForTest(nth);
      succeeded = op.run(*mgr_, pre, &h);
      FailAllocationForTest(0);
      // A successful run is expected to change the lists, so it skips the unchanged-state checks.
      if (succeeded) break;
      SCOPED_TRACE(std::string(op.name) + " failing allocation " + std::to_string(nth));
      EXPECT_EQ(devices, Devices());
      EXPECT_EQ(apps, AppDriverHandles());
      EXPECT_EQ(handles, ShimHandles());
      EXPECT_EQ(preCount, pre->useCount);
      EXPECT_EQ(kUntouched, h);
      // An equal allocation count means the failed attempt freed everything it had allocated
      // before the failure.
      EXPECT_EQ(live, LiveAllocationsForTest());
    }
    EXPECT_TRUE(succeeded) << op.name;
  }
  // Only AddDevice adds a device, which makes 8 + 1.
  EXPECT_EQ(9u, Devices().size());
  EXPECT_EQ(10u, AppDriverHandles().size());  // 8 + "added" + "rec"
  EXPECT_EQ(10u, ShimHandles().size());       // 8 + AddAppHandle + RecordApp
}

TEST_F(HandleManagerTest, DestroyingTheManagerFreesEveryRecord) {
  const long before = LiveAllocationsForTest();
  {
    // The manager is a local here, so its destructor runs at the closing brace. It must free 30
    // records and 60 shim handles on its own, with nothing removed first.
    CHandleManager local;
    local.AddDevice(Dev(1));
    HAPPLICATION h = nullptr;
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(local.RecordApp(Dev(1), "A", DrvApp(i), &h));
    AppRef ref;
    ASSERT_TRUE(local.FindApp(Dev(1), "A", ref));
    // FindApp yields the last of the 30 "A" records, so all 30 extra handles go to that one
    // record.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(local.AddAppHandle(ref, &h));
    EXPECT_GT(LiveAllocationsForTest(), before);
  }
  EXPECT_EQ(before, LiveAllocationsForTest());
}

// What the exports hand the driver for a value a caller passes: the driver's handle for a live
// shim handle, any value outside the handle range unchanged, and nothing (false, output
// untouched) for a value of the range that is not live.
TEST_F(HandleManagerTest, ResolveRefusesValuesOfTheRangeThatAreNotLive) {
  // Three handles are made: one stays live, one is closed through RemoveApp, and one dies when its
  // device is removed.
  const HAPPLICATION live = Open(Dev(1), "A", DrvApp(1));
  const HAPPLICATION closed = Open(Dev(1), "B", DrvApp(2));
  const HAPPLICATION disconnected = Open(Dev(2), "C", DrvApp(3));
  ASSERT_TRUE(mgr_->RemoveApp(true, closed, nullptr, nullptr));
  mgr_->RemoveDevice(Dev(2));
  // IsShimHandleValue tests whether a value belongs to the range, not whether it is live, so the
  // closed handle still counts as a range value.
  EXPECT_TRUE(mgr_->IsShimHandleValue(closed));
  EXPECT_FALSE(mgr_->IsShimHandleValue(DrvApp(1)));
  // Offsets from a live value give values in the range that are not live: one is inside its slot
  // and one is seven strides on.
  char* const base = static_cast<char*>(live);
  struct Case {
    const char* what;
    HAPPLICATION value;
    bool resolves;
    HAPPLICATION expected;
  };
  const Case cases[] = {
      {"live", live, true, DrvApp(1)},
      {"closed", closed, false, nullptr},
      {"disconnected", disconnected, false, nullptr},
      {"inside a live value's slot", base + 1, false, nullptr},
      {"never issued", base + 7 * kova_shim::HandleRange::kStride, false, nullptr},
      {"null", nullptr, true, nullptr},
      {"one", reinterpret_cast<HAPPLICATION>(1), true, reinterpret_cast<HAPPLICATION>(1)},
      {"a driver handle", DrvApp(1), true, DrvApp(1)},
      {"all ones", reinterpret_cast<HAPPLICATION>(~std::uintptr_t{0}), true,
       reinterpret_cast<HAPPLICATION>(~std::uintptr_t{0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HAPPLICATION out = reinterpret_cast<HAPPLICATION>(0x5555);
    // ResolveAppHandle differs from GetDriverAppHandle for range values that are not live. It
    // returns false and leaves the output untouched instead of passing the value through. Null is
    // outside the range, so it resolves to null.
    EXPECT_EQ(c.resolves, mgr_->ResolveAppHandle(c.value, &out));
    EXPECT_EQ(c.resolves ? c.expected : reinterpret_cast<HAPPLICATION>(0x5555), out);
  }
}

// Values are issued round the whole range before one comes back, skipping values still live, so
// that a stale value stays unissued as long as possible.
TEST_F(HandleManagerTest, ValuesComeBackOnlyAfterEveryOtherValueOfTheRange) {
  // A range of four values is used. `held` stays live for the whole test, and each other handle is
  // freed right after it is issued.
  CHandleManager small(/*handleSlots=*/4);
  AppRef ref;
  ASSERT_TRUE(small.AddApp(Dev(1), "A", DrvApp(1), ref));
  HAPPLICATION held = nullptr;
  ASSERT_TRUE(small.AddAppHandle(ref, &held));
  std::vector<HAPPLICATION> issued;
  for (int i = 0; i < 7; ++i) {
    HAPPLICATION h = nullptr;
    ASSERT_TRUE(small.AddAppHandle(ref, &h));
    EXPECT_TRUE(small.IsShimHandleValue(h));
    ASSERT_TRUE(small.RemoveApp(true, h, nullptr, nullptr));
    issued.push_back(h);
  }
  const std::set<HAPPLICATION> firstRound(issued.begin(), issued.begin() + 3);
  EXPECT_EQ(3u, firstRound.size()) << "three free values, each issued once";
  EXPECT_EQ(0u, firstRound.count(held)) << "a live value is skipped";
  // Only three values are free, so the sequence repeats with period 3. For example, with held in
  // one slot the other three come round as x, y, z, x, y, z, x.
  for (std::size_t i = 3; i < issued.size(); ++i) EXPECT_EQ(issued[i - 3], issued[i]) << i;
  EXPECT_EQ(DrvApp(1), small.GetDriverAppHandle(held));
}

// A range with every value live (or none at all, when nothing could be reserved) issues
// nothing: the operation reports false and changes nothing. A value freed is issued again.
TEST_F(HandleManagerTest, AFullRangeIssuesNothingAndChangesNothing) {
  // Slots 0, 1 and 3 are tried. With 0 the range has no values at all, so even the first handle
  // fails. With the others, the range is filled with live handles first.
  for (const std::size_t slots : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("slots " + std::to_string(slots));
    CHandleManager small(slots);
    AppRef ref;
    ASSERT_TRUE(small.AddApp(Dev(1), "A", DrvApp(1), ref));
    std::vector<HAPPLICATION> live;
    for (std::size_t i = 0; i < slots; ++i) {
      HAPPLICATION h = nullptr;
      ASSERT_TRUE(small.AddAppHandle(ref, &h));
      live.push_back(h);
    }
    const LONG count = ref->useCount;
    HAPPLICATION h = reinterpret_cast<HAPPLICATION>(0xBAD);
    EXPECT_FALSE(small.AddAppHandle(ref, &h));
    // RecordApp needs a shim handle too, so it fails as well and must not leave its record listed.
    EXPECT_FALSE(small.RecordApp(Dev(1), "B", DrvApp(2), &h));
    EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0xBAD), h);
    EXPECT_EQ(count, ref->useCount);
    AppRef other;
    EXPECT_FALSE(small.FindApp(Dev(1), "B", other)) << "a failed RecordApp leaves no record";
    // With no slots there is nothing to free, so the reissue check is skipped.
    if (slots == 0) continue;
    ASSERT_TRUE(small.RemoveApp(true, live.front(), nullptr, nullptr));
    ASSERT_TRUE(small.AddAppHandle(ref, &h));
    // Freeing one value makes it the only free value in a full range, so the next handle must be
    // exactly that value.
    EXPECT_EQ(live.front(), h);
  }
}

// This test has no fixture, so it checks and restores the global g_handleManager itself.
TEST(HandleManagerInstance, CreatesOnceAndOnlyWhenMissing) {
  ASSERT_EQ(nullptr, g_handleManager) << "no other test may leave a manager behind";
  const long live = LiveAllocationsForTest();
  // The armed failure hits the first allocation Instance makes, which leaves the global null. The
  // next call is not failed, so it creates the manager.
  FailAllocationForTest(1);
  EXPECT_EQ(nullptr, CHandleManager::Instance()) << "no memory: no manager";
  EXPECT_EQ(nullptr, g_handleManager);
  CHandleManager* made = CHandleManager::Instance();
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(made, g_handleManager);
  // Once the global is set, Instance returns it again and does not create another.
  EXPECT_EQ(made, CHandleManager::Instance());
  // The test deletes the global and clears it so that later tests see no manager and the
  // allocation count returns to its starting value.
  delete g_handleManager;
  g_handleManager = nullptr;
  EXPECT_EQ(live, LiveAllocationsForTest());
}

}  // namespace
