#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/fwm.h"
#include "firmware/spk_file.h"
#include "testsupport/machine_root.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

using Bytes = std::vector<BYTE>;

const std::string kDir = "C:\\WINNT\\system32\\drivers\\";

void Put(const std::string& path, const Bytes& bytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  CloseHandle(f);
}

Bytes Get(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  Bytes b(GetFileSize(f, nullptr));
  DWORD got = 0;
  ReadFile(f, b.data(), static_cast<DWORD>(b.size()), &got, nullptr);
  CloseHandle(f);
  b.resize(got);
  return b;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

Bytes Image(size_t n) {
  Bytes b;
  for (size_t i = 0; b.size() < n; ++i) {
    std::string s = "@(#)ISDN Q931 VERSION 3." + std::to_string(i % 7) + " ON K510 ";
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(static_cast<BYTE>(i));
  }
  b.resize(n);
  return b;
}

SPK_FILE Record(const std::string& source, DWORD overwrite = 0) {
  SPK_FILE r{};
  std::strncpy(r.SourcePath, source.c_str(), MAX_PATH - 1);
  r.Overwrite = overwrite;
  return r;
}

class SpkFile : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
};

TEST_F(SpkFile, CompressAndExpandKeepNameContentsAndTimes) {
  Bytes image = Image(100000);
  std::string bin = kDir + "CVNPPR.BIN";
  Put(bin, image);
  FILETIME when{0x12345678, 0x01C00000};
  HANDLE f = CreateFileA(bin.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &when));
  CloseHandle(f);

  static DWORD lastProgress = 0;
  SPK_FILE c = Record(bin);
  c.Progress = [](DWORD, DWORD done) { lastProgress = done; };
  ASSERT_EQ(SPKCompressFile(&c), 0u);
  EXPECT_STREQ(c.OutputPath, (kDir + "CVNPPR.~IN").c_str());
  EXPECT_EQ(c.Header.Method, SPK_METHOD_LZHUF);
  EXPECT_EQ(c.Header.Size, image.size());
  EXPECT_EQ(c.SourceCrc, c.Header.Crc);
  EXPECT_EQ(lastProgress, image.size());
  EXPECT_LT(Get(c.OutputPath).size(), image.size() / 4);

  DeleteFileA(bin.c_str());
  SPK_FILE x = Record(kDir + "CVNPPR.~IN");
  ASSERT_TRUE(SPKIsContainer(&x));
  EXPECT_STREQ(x.OutputPath, bin.c_str());
  ASSERT_EQ(SPKExpandFile(&x), 0u);
  EXPECT_EQ(Get(bin), image);
  EXPECT_EQ(x.OutputCrc, x.Header.Crc);
  FILETIME created{}, accessed{}, written{};
  f = CreateFileA(bin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  GetFileTime(f, &created, &accessed, &written);
  CloseHandle(f);
  EXPECT_EQ(written.dwLowDateTime, when.dwLowDateTime);
  EXPECT_EQ(written.dwHighDateTime, when.dwHighDateTime);
}

TEST_F(SpkFile, EmptyFileMakesAHeaderOnlyContainerThatIsRecognised) {
  Put(kDir + "FW", {});
  SPK_FILE c = Record(kDir + "FW");
  ASSERT_EQ(SPKCompressFile(&c), 0u);
  EXPECT_EQ(Get(kDir + "FW.~").size(), SPK_HEADER_SIZE);
  EXPECT_EQ(c.Header.Method, SPK_METHOD_STORED);
  SPK_FILE x = Record(kDir + "FW.~", 1);
  ASSERT_TRUE(SPKIsContainer(&x));
  EXPECT_EQ(x.Header.Size, 0u);
  ASSERT_EQ(SPKExpandFile(&x), 0u);
  EXPECT_TRUE(Exists(kDir + "FW"));
  EXPECT_TRUE(Get(kDir + "FW").empty());

  // Shorter than a header, missing, or a directory: no container.
  Bytes header = Get(kDir + "FW.~");
  Put(kDir + "SHORT.~IN", Bytes(header.begin(), header.end() - 1));
  SPK_FILE s = Record(kDir + "SHORT.~IN");
  EXPECT_FALSE(SPKIsContainer(&s));
  SPK_FILE m = Record(kDir + "MISSING.~IN");
  EXPECT_FALSE(SPKIsContainer(&m));
  SPK_FILE d = Record("C:\\WINNT\\system32");
  EXPECT_FALSE(SPKIsContainer(&d));
}

TEST_F(SpkFile, OutputThatExistsNeedsOverwrite) {
  Put(kDir + "FW.C", Image(3000));
  Put(kDir + "FW.~C", {'o', 'l', 'd'});
  SPK_FILE c = Record(kDir + "FW.C");
  EXPECT_EQ(SPKCompressFile(&c), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get(kDir + "FW.~C"), (Bytes{'o', 'l', 'd'}));
  SPK_FILE o = Record(kDir + "FW.C", 1);
  EXPECT_EQ(SPKCompressFile(&o), 0u);
  SPK_FILE x = Record(kDir + "FW.~C");
  EXPECT_EQ(SPKExpandFile(&x), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Get(kDir + "FW.C"), Image(3000));
}

TEST_F(SpkFile, RefusalsAndDamage) {
  // A container is not compressed again, and nothing is written.
  Put(kDir + "A.BIN", Image(5000));
  SPK_FILE a = Record(kDir + "A.BIN");
  ASSERT_EQ(SPKCompressFile(&a), 0u);
  MoveFileA((kDir + "A.~IN").c_str(), (kDir + "B.BIN").c_str());
  SPK_FILE b = Record(kDir + "B.BIN");
  EXPECT_EQ(SPKCompressFile(&b), static_cast<DWORD>(SPK_ERR_IS_CONTAINER));
  EXPECT_FALSE(Exists(kDir + "B.~IN"));

  SPK_FILE missing = Record(kDir + "NONE.BIN");
  EXPECT_EQ(SPKCompressFile(&missing), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SPKExpandFile(&missing), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // An image that is no container.
  Put(kDir + "C.~IN", Image(2000));
  SPK_FILE c = Record(kDir + "C.~IN");
  EXPECT_EQ(SPKExpandFile(&c), static_cast<DWORD>(SPK_ERR_NOT_CONTAINER));
  EXPECT_FALSE(Exists(kDir + "C.BIN"));

  // A payload that ends early leaves no output.
  Bytes container = Get(kDir + "B.BIN");
  Put(kDir + "D.~IN", Bytes(container.begin(), container.begin() + container.size() / 2));
  SPK_FILE d = Record(kDir + "D.~IN");
  EXPECT_EQ(SPKExpandFile(&d), static_cast<DWORD>(SPK_ERR_DAMAGED));
  EXPECT_FALSE(Exists(kDir + "D.BIN"));

  // A CRC mismatch keeps the expanded file.
  container[13] ^= 0x5A;
  Put(kDir + "E.~IN", container);
  SPK_FILE e = Record(kDir + "E.~IN");
  EXPECT_EQ(SPKExpandFile(&e), static_cast<DWORD>(SPK_ERR_CRC));
  EXPECT_EQ(Get(kDir + "E.BIN"), Image(5000));

  // An extension field that would leave the folder.
  container[13] ^= 0x5A;
  std::memcpy(&container[5], "..\\", 4);
  Put(kDir + "F.~IN", container);
  SPK_FILE fx = Record(kDir + "F.~IN");
  EXPECT_TRUE(SPKIsContainer(&fx));
  EXPECT_STREQ(fx.OutputPath, "");
  EXPECT_EQ(SPKExpandFile(&fx), static_cast<DWORD>(SPK_ERR_DAMAGED));
}

}  // namespace

namespace {

TEST_F(SpkFile, FirmwareIdentifiedFromTheCardsImageFile) {
  std::string text = "xxxx@(#)ISDN Q931 VERSION 3.1 ON K510";
  Bytes image(text.begin(), text.end());
  image.push_back(0);
  Put(kDir + "CVNCARD1.BIN", image);

  DWORD variant = 0, changed = 0;
  FWM_LIST modules{};
  FWMFreeList(&modules);
  FWM_CARD card{};
  card.Slot = 1;
  card.Running = 1;
  card.TypeIndex = 2;
  card.FirmwareDirectory = "C:\\WINNT\\system32\\drivers";
  card.FirmwareFile = "CVNCARD1.BIN";
  card.LineVariant = &variant;
  card.Changed = &changed;
  card.Modules = &modules;

  // A freshly written file has its archive attribute.
  ASSERT_TRUE(FWMReadFirmware(&card, nullptr, nullptr, 0));
  EXPECT_EQ(modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_CHANGED));
  ASSERT_NE(FWMFind(modules.First, 0x0010), nullptr);

  ASSERT_TRUE(SetFileAttributesA((kDir + "CVNCARD1.BIN").c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(FWMReadFirmware(&card, "", "", 0));
  EXPECT_EQ(modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_RUNNING));

  // Another directory and name; a file that is missing gives an empty list.
  Put("C:\\FW.BIN", image);
  ASSERT_TRUE(FWMReadFirmware(&card, "C:\\", "FW.BIN", 0));
  EXPECT_FALSE(FWMReadFirmware(&card, "C:\\", "NONE.BIN", 0));
  EXPECT_EQ(modules.First, nullptr);
  EXPECT_EQ(modules.FirmwareState, static_cast<DWORD>(FWM_NOT_IMAGE));
  FWMFreeList(&modules);
}

}  // namespace
