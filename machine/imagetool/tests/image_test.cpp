// Images written by the image tool, read back the way the setup reads them:
// the identification texts and the "SPK0" container.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "board/image.h"
#include "firmware/fwm.h"
#include "firmware/spk.h"
#include "testsupport/machine_root.h"

namespace orb::board {
namespace {

using Bytes = std::vector<UCHAR>;

// A stopped card slot of a BRI card type (no line variants to choose).
struct Card {
  DWORD lineVariant = 0;
  DWORD changed = 0;
  FWM_LIST modules{};
  FWM_CARD card{};
  Card() {
    card.TypeIndex = 2;
    card.LineVariant = &lineVariant;
    card.Changed = &changed;
    card.Modules = &modules;
    FWMFreeList(&modules);
  }
  ~Card() { FWMFreeList(&modules); }
  std::vector<WORD> Ids() const {
    std::vector<WORD> ids;
    for (FWM_NODE* n = modules.First; n; n = n->Next) ids.push_back(n->Protocol.ModuleId);
    return ids;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (FWM_NODE* n = modules.First; n; n = n->Next) texts.push_back(n->Protocol.Text);
    return texts;
  }
};

const std::string k127(127, 'Z');

ImageDescription Described() {
  ImageDescription d;
  d.serial = 0x00ABCDEF;
  d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane", "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NET3",
              "FR LINK V 1.0", k127};
  return d;
}

TEST(ImageIdentification, TheSetupReadsTheImagesTextsFromTheMachinesFile) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(WriteImage(DefaultImagePath(1), Described()));
  Card c;
  ASSERT_TRUE(FWMReadFirmware(&c.card, "C:\\WINNT\\system32\\drivers", "CVNCARD1.BIN", 0));
  EXPECT_EQ(c.modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_STOPPED));
  // In the module table's order; the text of no known module comes last.
  EXPECT_EQ(c.Ids(), (std::vector<WORD>{0x001B, 0x0010, 0x8020, 0xFFFF}));
  FWM_NODE* isdn = FWMFind(c.modules.First, 0x0010);
  ASSERT_NE(isdn, nullptr);
  EXPECT_STREQ(isdn->Protocol.Field[0], "ISDN Q931");
  EXPECT_STREQ(isdn->Protocol.Field[1], "2.1");
  EXPECT_STREQ(isdn->Protocol.Field[2], "K510");
  EXPECT_STREQ(isdn->Protocol.Field[3], "ORBOS");
  EXPECT_STREQ(isdn->Protocol.Field[4], "NET3");
  FWM_NODE* os = FWMFind(c.modules.First, 0x8020);
  ASSERT_NE(os, nullptr);
  EXPECT_STREQ(os->Protocol.Field[5], "Corvane");
  // The longest text the tool writes is read whole.
  EXPECT_EQ(c.Texts().back(), k127);
}

TEST(ImageIdentification, TheDefaultImageNamesKnownModules) {
  Bytes image = BuildImage({});
  Card c;
  ASSERT_TRUE(FWMReadFirmwareImage(&c.card, image.data(), image.size(), 0, FALSE));
  EXPECT_EQ(c.Ids(), (std::vector<WORD>{0x0015, 0x0010, 0x8020}));
}

TEST(ImageIdentification, AnImageWithoutTextsIsNoFirmwareImage) {
  ImageDescription d;
  d.idents.clear();
  Bytes image = BuildImage(d);
  Card c;
  EXPECT_FALSE(FWMReadFirmwareImage(&c.card, image.data(), image.size(), 0, FALSE));
  EXPECT_EQ(c.modules.FirmwareState, static_cast<DWORD>(FWM_NOT_IMAGE));
  EXPECT_EQ(c.modules.First, nullptr);
}

class ImageTool : public ::testing::Test {
 protected:
  orb::test::TempDir dir;

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::ifstream(Path(name)).good(); }
  int Run(const std::string& args) const {
    std::string cmd = std::string("'") + IMAGETOOL_PROGRAM + "' " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

TEST_F(ImageTool, TheContainerExpandsToTheImageTheToolDescribes) {
  ASSERT_EQ(Run("'" + Path("CVNCARD0.BIN") +
                "' --host --container --serial 0xABCDEF --ident 'ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane'"
                " --ident 'ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NET3' --ident 'FR LINK V 1.0'"
                " --ident " +
                k127),
            0);
  EXPECT_FALSE(Exists("CVNCARD0.BIN"));
  Bytes packed = Read("CVNCARD0.~IN");
  std::vector<BYTE> image;
  SPK_HEADER header{};
  ASSERT_EQ(SPKExpand(packed.data(), packed.size(), &image, &header), 0u);
  EXPECT_STREQ(header.Extension, "BIN");
  EXPECT_EQ(header.Method, SPK_METHOD_LZHUF);  // the image's zero runs and texts code well
  EXPECT_LT(packed.size(), image.size());
  EXPECT_EQ(Bytes(image.begin(), image.end()), BuildImage(Described()));
  Card c;
  ASSERT_TRUE(FWMReadFirmwareImage(&c.card, image.data(), image.size(), 0, FALSE));
  EXPECT_EQ(c.Ids(), (std::vector<WORD>{0x001B, 0x0010, 0x8020, 0xFFFF}));
}

TEST_F(ImageTool, ThePlainImageAndRefusedNames) {
  ASSERT_EQ(Run("'" + Path("FW.BIN") + "' --host --serial 0xABCDEF"), 0);
  ImageDescription d;
  d.serial = 0xABCDEF;
  EXPECT_EQ(Read("FW.BIN"), BuildImage(d));
  // An extension the container's header has no room for.
  EXPECT_EQ(Run("'" + Path("FW.IMAGE") + "' --host --container"), 1);
  EXPECT_FALSE(Exists("FW.IMAGE"));
  EXPECT_EQ(Run("'" + Path("FW.BIN") + "' --host --ident " + k127 + "Z"), 2);
  EXPECT_EQ(Run("'" + Path("FW.BIN") + "' --host --modules 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"), 2);
}

}  // namespace
}  // namespace orb::board
