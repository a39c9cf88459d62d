// Co-installer routines: the quiet scope and the two passes with their record.
#include "setuplib/coi.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

// Two devices in one set: the first installs quietly, the second does not.
class QuietInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"ROOT\\QUIET\\0000", "ROOT\\LOUD\\0000"}) {
      HKEY k = nullptr;
      ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string("System\\CurrentControlSet\\Enum\\") + id).c_str(), &k),
                0);
      RegCloseKey(k);
    }
    set_ = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(set_, "ROOT\\QUIET\\0000", nullptr, 0, &quiet_));
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(set_, "ROOT\\LOUD\\0000", nullptr, 0, &loud_));
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    ASSERT_TRUE(SetupDiGetDeviceInstallParamsA(set_, &quiet_, &params));
    params.Flags |= DI_QUIETINSTALL;
    ASSERT_TRUE(SetupDiSetDeviceInstallParamsA(set_, &quiet_, &params));
  }
  void TearDown() override {
    if (set_ != nullptr) SetupDiDestroyDeviceInfoList(set_);
  }

  orb::test::TempMachineRoot root_;
  HDEVINFO set_ = nullptr;
  SP_DEVINFO_DATA quiet_{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  SP_DEVINFO_DATA loud_{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
};

TEST_F(QuietInstall, TheDevicesFlagDecides) {
  EXPECT_TRUE(COIIsQuiet(set_, &quiet_));
  EXPECT_FALSE(COIIsQuiet(set_, &loud_));
  EXPECT_FALSE(COIIsQuiet(nullptr, &quiet_)) << "parameters that cannot be read";
}

TEST_F(QuietInstall, AScopeGivesBackTheFlagItFound) {
  bool flag = false;
  {
    const COIQuietScope outer(flag, set_, &quiet_);
    EXPECT_TRUE(flag);
    {
      const COIQuietScope inner(flag, set_, &loud_);
      EXPECT_FALSE(flag);
    }
    EXPECT_TRUE(flag) << "the outer installation is still quiet";
  }
  EXPECT_FALSE(flag);
  flag = true;
  {
    const COIQuietScope scope(flag, set_, &loud_);
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(flag);
}

// A record that counts the ones alive, to see each freed once.
struct Record {
  Record() { ++alive; }
  ~Record() { --alive; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  static inline int alive = 0;
  int value = 0;
};

TEST(CoInstallerPasses, TheRecordLivesFromThePrePassToThePostPass) {
  struct Case {
    const char* what;
    DWORD preResult;     // what the pre-pass step returns
    DWORD installResult;  // the installation's result at the post-pass
    DWORD want;           // the function's result of the last pass run
    bool postRuns;
  };
  const Case cases[] = {
      {"an installation that succeeds", 0, 0, 0, true},
      {"an installation that failed after the pre-pass", 0, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, false},
      {"a pre-pass that fails", ERROR_FILE_NOT_FOUND, 0, ERROR_FILE_NOT_FOUND, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record::alive = 0;
    int seen = -1;
    auto pre = [&](Record* r) {
      r->value = 7;
      return c.preResult;
    };
    auto post = [&](Record* r) { seen = r->value; };
    COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
    DWORD result = COIPasses<Record>(&context, pre, post);
    if (c.preResult != 0) {
      EXPECT_EQ(result, c.want);
      EXPECT_EQ(context.PrivateData, nullptr);
    } else {
      ASSERT_EQ(result, ERROR_DI_POSTPROCESSING_REQUIRED);
      ASSERT_NE(context.PrivateData, nullptr);
      EXPECT_EQ(Record::alive, 1);
      context.PostProcessing = TRUE;
      context.InstallResult = c.installResult;
      result = COIPasses<Record>(&context, pre, post);
      EXPECT_EQ(result, c.want);
      EXPECT_EQ(context.PrivateData, nullptr) << "the record is taken from the context";
    }
    EXPECT_EQ(Record::alive, 0) << "the record is freed";
    EXPECT_EQ(seen, c.postRuns ? 7 : -1);
  }
}

TEST(CoInstallerPasses, APostPassWithoutARecordGivesTheResult) {
  bool ran = false;
  COINSTALLER_CONTEXT_DATA context{TRUE, 0, nullptr};
  EXPECT_EQ(COIPasses<Record>(&context, [](Record*) { return DWORD{0}; }, [&](Record*) { ran = true; }), 0u);
  EXPECT_FALSE(ran);
}

}  // namespace
