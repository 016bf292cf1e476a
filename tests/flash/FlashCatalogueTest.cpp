// The flash catalogue, identification, extension files (cipher, name rule, private
// deciphered copies, INI fields), size and name reports, the image class patch, and
// interoperation of extension files with `fwtool extension` and the openssl command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SimCameraFixture.h"
#include "TestSupport.h"
#include "flash/ExtensionFiles.h"
#include "flash/FlashCatalogue.h"
#include "flash/MyCoreExtBase.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"

namespace fw {
namespace {

using test::ReadFileText;
using test::RunCommand;
using test::ScopedProgramFolder;
using test::TempDir;
using test::WriteFileBytes;
using test::WriteFileText;
using ::testing::HasSubstr;
using Id = std::array<std::uint8_t, 3>;

constexpr const char* kCustomKeyHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7";
constexpr const char* kZeroIv = "00000000000000000000000000000000";

// The plain text of an extension file for one identification.
std::string ExtensionText(const std::string& name, const std::string& manu, const std::string& instruction,
                          const std::string& device, const std::string& size = "80000") {
  return "[EXTENSION_TYPE]\nNAME=" + name + "\nCUSTOM_FLASH=1\n[FLASH_ID]\nMANU_ID=" + manu +
         "\nINSTRUCTION=" + instruction + "\nDEVICE_ID=" + device +
         "\n[FLASH_COMMAND]\nREAD=03\nFAST_READ=0B\nRDSR=05\nWREN=06\nWRDI=04\nSECTOR_ERASE=20\nBLOCK_ERASE=D8\n"
         "CHIP_ERASE=60\nPAGE_PROGRAM=02\nAAI_PROGRAM=FF\nEWSR=FF\nWRSR=01\nPP32=0\n[OTHERS]\nFLASH_SIZE=" +
         size + "\nREGISTER_STATUS_COUNT=2\n";
}

std::vector<std::uint8_t> Encipher(const std::string& text, const Aes192Key& key = DefaultExtensionKey()) {
  std::vector<std::uint8_t> plain(text.begin(), text.end());
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  return *Aes192CbcEncrypt(plain, key);
}

// A program folder with an "extension" folder, and a family object working in it.
class ExtensionTest : public ::testing::Test {
 protected:
  ExtensionTest() {
    std::filesystem::create_directory(ExtensionFolder());
    ext.OwnChannel();
  }

  std::string ExtensionFolder() const { return dir_.File("extension"); }
  void AddFile(const std::string& name, const std::string& text) {
    WriteFileBytes(JoinPath(ExtensionFolder(), name), Encipher(text));
  }

  TempDir dir_;
  ScopedProgramFolder folder_{dir_.path()};
  MyCoreExtBase ext;
};

TEST(FlashCatalogue, EveryIdentificationSelectsItsOwnCode) {
  ASSERT_EQ(FlashCatalogue().size(), 84u);
  std::set<std::pair<std::uint8_t, Id>> seen;
  for (const FlashCatalogueEntry& entry : FlashCatalogue()) {
    EXPECT_EQ(FindFlashCatalogueEntry(entry.code), &entry);
    for (const auto& [opcode, id] : {std::pair{std::uint8_t{0x9F}, entry.id_9f}, std::pair{std::uint8_t{0x90}, entry.id_90},
                                     std::pair{std::uint8_t{0xAB}, entry.id_ab}}) {
      if (!id) continue;
      EXPECT_TRUE(seen.insert({opcode, *id}).second) << "code " << int(entry.code) << " shares an identification";
      EXPECT_EQ(LookUpFlashId(*id, opcode), entry.code);
    }
  }
  EXPECT_EQ(FindFlashCatalogueEntry(0), nullptr);
  EXPECT_EQ(FindFlashCatalogueEntry(85), nullptr);
}

TEST(FlashCatalogue, LookUpFlashId) {
  struct Case {
    Id id;
    std::uint8_t opcode;
    std::uint8_t code;
  };
  const Case cases[] = {
      {{0xC8, 0x40, 0x12}, 0x9F, 32},  // never 37
      {{0xC2, 0x20, 0x10}, 0x9F, 70},  // never 1
      {{0x9D, 0x05, 0x7F}, 0x90, 75}, {{0x9D, 0x05, 0xC4}, 0x90, 8},  {{0x9D, 0x7B, 0x7F}, 0xAB, 77},
      {{0xC2, 0x05, 0xC2}, 0xAB, 0},   // an AB reply other than 77's
      {{0x00, 0x62, 0x06}, 0x9F, 33},  {{0x42, 0x05, 0xC2}, 0x90, 84}, {{0xBF, 0x48, 0xBF}, 0x90, 74},
      {{0xC2, 0x05, 0xC2}, 0x9F, 0},   // a 90 identification read with 9F
      {{0xEF, 0x30, 0x11}, 0x05, 0},   // not an identification opcode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpFlashId(c.id, c.opcode), c.code)
        << std::hex << int(c.id[0]) << " " << int(c.id[1]) << " " << int(c.id[2]) << " op " << int(c.opcode);
  }
}

TEST(FlashCatalogue, ParseHexField) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {" 1F", 0x1F},      {"1G", 0x10001},  {"", 0},           {"ff", 0xFF},       {"80000", 0x80000},
      {"0x2", 0x10001},   {"1 ", 0x10},     {"-1", 0x10001},   {"\t1", 0x10001},
      {std::string(20, '0') , 0}, {std::string(19, '0') + "7", 7}, {std::string(21, '0'), 0x10000},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseHexField(text), value) << "'" << text << "'";
}

TEST(FlashCatalogue, CHKInputFlashType) {
  const std::pair<std::uint32_t, int> cases[] = {{0, 1}, {84, 1}, {85, 1}, {86, 0}, {255, 0}, {0x155, 1}, {0x1FF, 0}};
  for (const auto& [code, ok] : cases) EXPECT_EQ(MyCoreExtBase::CHKInputFlashType(code), ok) << code;
}

TEST_F(ExtensionTest, GetFlashSizeAndNameOfCatalogueCodes) {
  struct Case {
    std::uint32_t code;
    HRESULT hr;
    std::string name;
    std::uint32_t size;
  };
  const Case cases[] = {
      {1, S_OK, "MX25L512", 0x10000},       {28, S_OK, "GD25LQ128", 16 << 20},   {57, S_OK, "EN25Q80C-104GIP2A", 1 << 20},
      {84, S_OK, "AMICA25LS512", 0x10000},  {33, E_NOINTERFACE, "UNDEFINED", 0x20000},
      {86, E_NOINTERFACE, "UNDEFINED", 0x20000}, {0x101, E_NOINTERFACE, "UNDEFINED", 0x20000},
  };
  for (const Case& c : cases) {
    std::uint32_t size = 0;
    std::string name = "old";
    EXPECT_EQ(ext.GetFlashSizeAndName(c.code, &size, &name), c.hr) << c.code;
    EXPECT_EQ(name, c.name) << c.code;
    EXPECT_EQ(size, c.size) << c.code;
  }
  std::uint32_t size = 0;
  EXPECT_EQ(ext.GetFlashSizeAndName(76, &size, nullptr), S_OK);
  EXPECT_EQ(size, 0x8000u);
}

TEST_F(ExtensionTest, GetFlashSizeAndNameOfTheCustomFlash) {
  AddFile("abc.dat", ExtensionText("ABC", "C8", "41", "13"));
  AddFile("long.dat", ExtensionText("A-very-long-custom-flash-part-name", "C8", "41", "14"));
  std::uint32_t size = 0;
  std::string name;

  // Nothing identified yet: the placeholder identification read fails.
  EXPECT_EQ(ext.GetFlashSizeAndName(85, &size, &name), E_NOTIMPL);
  EXPECT_EQ(name, "UNDEFINED");
  EXPECT_EQ(size, 0x20000u);

  ext.sf_id = {0xC8, 0x41, 0x13};
  EXPECT_EQ(ext.GetFlashSizeAndName(85, &size, &name), S_OK);
  EXPECT_EQ(name, "*ABC");
  EXPECT_EQ(size, 0x80000u);

  // The name fits the caller's 30-character buffer.
  ext.sf_id = {0xC8, 0x41, 0x14};
  EXPECT_EQ(ext.GetFlashSizeAndName(0, &size, &name), S_OK);
  EXPECT_EQ(name, "*A-very-long-custom-flash-par");

  ext.sf_id = {0xC8, 0x41, 0x15};
  EXPECT_EQ(ext.GetFlashSizeAndName(85, &size, &name), E_NOINTERFACE);
  EXPECT_EQ(name, "UNDEFINED");
}

TEST_F(ExtensionTest, IdentificationFallsBackToTheExtensionFiles) {
  AddFile("custom.dat", ExtensionText("Custom", "C8", "41", "13"));
  AddFile("marker.dat", "[EXTENSION_TYPE]\nNAME=Marker\nCUSTOM_FLASH=0\n");

  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x40, 0x12}, 0x9F), 32);
  EXPECT_FALSE(ext.extension_list) << "a catalogue part needs no extension files";
  EXPECT_EQ(ext.sf_id, (Id{0xC8, 0x40, 0x12}));

  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x13}, 0x9F), 85);
  ASSERT_TRUE(ext.extension_list);
  EXPECT_EQ(ext.extension_list->Paths().size(), 2u);
  EXPECT_EQ(ext.sf_id, (Id{0xC8, 0x41, 0x13}));

  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x13}, 0x90), 85) << "the files match whatever the opcode";
  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x14}, 0x9F), 0);
  // The marker identification: the custom flash, and the marker file matches it.
  EXPECT_EQ(ext.Get_FlashType_By_ID({0x30, 0x64, 0x78}, 0x9F), 85);
  EXPECT_EQ(ext.Get_FlashType_By_ID({0x30, 0x64, 0x11}, 0x9F), 0);
  EXPECT_EQ(ext.extension_list->Paths().size(), 2u) << "a filled list is not filled again";
}

TEST_F(ExtensionTest, MarkerIdentificationIsCustomWithoutFiles) {
  EXPECT_EQ(ext.Get_FlashType_By_ID({0x30, 0x64, 0x78}, 0xAB), 85);
  ASSERT_TRUE(ext.extension_list);
  EXPECT_TRUE(ext.extension_list->Empty());
  ExtensionFlashRecord record;
  EXPECT_EQ(ext.ExtensionFlashCommandExplore(0x30, 0x64, 0x78, &record, &ext.extension_list), E_NOTIMPL);
  EXPECT_EQ(ext.ExtensionFlashCommandExplore(0x30, 0x64, 0x78, &record, nullptr), 110);
  ExtensionList none;
  EXPECT_EQ(ext.ExtensionFlashCommandExplore(0x30, 0x64, 0x78, &record, &none), 110);
  EXPECT_EQ(record.name, "xUnknown Flashx");
  EXPECT_EQ(record.id, kMarkerFlashId);
}

TEST_F(ExtensionTest, SearchTakesTheFirstMatchInNameOrder) {
  AddFile("b.dat", ExtensionText("Second", "EF", "40", "18"));
  AddFile("a.dat", ExtensionText("First", "EF", "40", "18"));
  AddFile("c.dat", ExtensionText("Last", "EF", "40", "19", "100000"));
  ExtensionList list;
  EXPECT_EQ(ext.GetListAndDecrypt(&list), S_OK);
  ExtensionFlashRecord record;
  EXPECT_EQ(ext.ExtensionFlashCommandExplore(0xEF, 0x40, 0x18, &record, &list), S_OK);
  EXPECT_EQ(record.name, "First");
  EXPECT_EQ(record.commands, (FlashCommandSet{0x03, 0x0B, 0x05, 0x06, 0x04, 0x20, 0xD8, 0x60, 0x02, 0xFF, 0xFF, 0x01, 0}));
  EXPECT_EQ(ext.ExtensionFlashCommandExplore(0xEF, 0x40, 0x20, &record, &list), E_NOINTERFACE);
  EXPECT_EQ(record.name, "Last") << "no match leaves the last file read";
  EXPECT_EQ(record.flash_size, 0x100000u);
}

TEST_F(ExtensionTest, ListingKeepsFilesByTheNameRuleInAPrivateFolder) {
  TempDir temp;
  const char* old_tmpdir = std::getenv("TMPDIR");
  const std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv("TMPDIR", temp.path().c_str(), 1);

  const std::string text = ExtensionText("Listed", "C8", "41", "13");
  for (const char* name : {"a.dat", "b.xdat1", "c.DAT", ".hidden.dat", "noext", "e.bin"}) AddFile(name, text);
  std::filesystem::create_directory(JoinPath(ExtensionFolder(), "d.dat"));
  WriteFileText(JoinPath(ExtensionFolder(), "d.dat/inner.dat"), "not listed");

  std::string folder;
  {
    ExtensionList list;
    ASSERT_EQ(ext.GetListAndDecrypt(&list), S_OK);
    ASSERT_EQ(list->Paths().size(), 2u);
    folder = std::filesystem::path(list->Paths()[0]).parent_path().string();
    EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), temp.path());
    EXPECT_EQ(list->Paths()[0], folder + "/a.dat");
    EXPECT_EQ(list->Paths()[1], folder + "/b.xdat1");
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "deciphered descriptions are private to the user";

    // Deciphered as text: line feeds become CR LF, the zero padding stays.
    const std::string deciphered = ReadFileText(list->Paths()[0]);
    EXPECT_EQ(deciphered.substr(0, 18), "[EXTENSION_TYPE]\r\n");
    EXPECT_EQ(deciphered.size() % 16 == 0 ? 0u : 1u, 1u);

    // Filling again rewrites the files without listing them twice; a copy shares them.
    ASSERT_EQ(ext.GetListAndDecrypt(&list), S_OK);
    EXPECT_EQ(list->Paths().size(), 2u);
    ExtensionList copy = list;
    list.reset();
    EXPECT_TRUE(std::filesystem::exists(copy->Paths()[1]));
  }
  EXPECT_FALSE(std::filesystem::exists(folder)) << "the last list removes its deciphered files";
  if (old_tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(ExtensionTest, ReadExtensionFlashIniFields) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    Id id;
    std::uint8_t read, fast_read, pp32;
    std::uint32_t size, status_count;
  };
  const Case cases[] = {
      {"defaults", "[EXTENSION_TYPE]\nCUSTOM_FLASH=1\n", "Unknown Flash", {0x30, 0x64, 0x78}, 0, 0, 0, 0x20000, 1},
      {"not custom: marker, nothing more read",
       "[EXTENSION_TYPE]\nNAME=N\nCUSTOM_FLASH=2\n[FLASH_ID]\nMANU_ID=C8\n[OTHERS]\nFLASH_SIZE=1000\n", "N",
       {0x30, 0x64, 0x78}, 0, 0, 0, 0, 1},
      {"fields cut to their buffers",
       "[EXTENSION_TYPE]\nNAME=Cut\nCUSTOM_FLASH=1\n[FLASH_ID]\nMANU_ID=0x20\nINSTRUCTION=1F4\nDEVICE_ID= 7\n"
       "[FLASH_COMMAND]\nREAD=3\nFAST_READ=zz\nPP32=2\n[OTHERS]\nFLASH_SIZE=123456789\nREGISTER_STATUS_COUNT=3\n",
       "Cut", {0x01, 0xF4, 0x07}, 0x03, 0x01, 0x02, 0x1234567, 3},
      {"last line without a line break, then the zero padding",
       std::string("[extension_type]\r\nname = Lower\r\ncustom_flash=1\r\n[others]\r\nflash_size=40000") +
           std::string(7, '\0'),
       "Lower", {0x30, 0x64, 0x78}, 0, 0, 0, 0x40000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("plain.ini");
    WriteFileText(path, c.text);
    ExtensionFlashRecord record;
    record.flash_size = 0;
    EXPECT_EQ(MyCoreExtBase::ReadExtensionFlashIni(path, &record), S_OK);
    EXPECT_EQ(record.name, c.name);
    EXPECT_EQ(record.id, c.id);
    EXPECT_EQ(record.commands[0], c.read);
    EXPECT_EQ(record.commands[1], c.fast_read);
    EXPECT_EQ(record.commands[12], c.pp32);
    EXPECT_EQ(record.flash_size, c.size);
    EXPECT_EQ(record.status_register_count, c.status_count);
  }
}

TEST_F(ExtensionTest, KeyComesFromTheSettings) {
  EXPECT_EQ(ConfiguredExtensionKey(), DefaultExtensionKey());
  WriteFileText(dir_.File("setting.ini"), "[SETTING]\nExtensionKey=0011\n");
  EXPECT_EQ(ConfiguredExtensionKey(), DefaultExtensionKey()) << "a malformed key falls back to the default";
  WriteFileText(dir_.File("setting.ini"), std::string("[Setting]\nextensionkey=") + kCustomKeyHex + "\n");
  const Aes192Key custom = *ParseHexKey<24>(kCustomKeyHex);
  EXPECT_EQ(ConfiguredExtensionKey(), custom);

  // Only files made with the key in force describe their part.
  WriteFileBytes(JoinPath(ExtensionFolder(), "default.dat"), Encipher(ExtensionText("D", "C8", "41", "13")));
  WriteFileBytes(JoinPath(ExtensionFolder(), "custom.dat"), Encipher(ExtensionText("C", "C8", "41", "14"), custom));
  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x13}, 0x9F), 0);
  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x14}, 0x9F), 85);
}

TEST_F(ExtensionTest, ChangeSFType) {
  struct Case {
    std::array<char, 2> chip;
    std::uint32_t code;
    std::size_t offset;
    std::uint8_t value;
  };
  const Case cases[] = {
      {{'k', 'k'}, 74, 2, 1},      {{'k', 'k'}, 85, 2, 0x46},   {{'j', 'j'}, 1, 2, 4},
      {{'m', 'm'}, 72, 2, 5},      {{'f', 'f'}, 76, 0xC006, 4}, {{'g', 'g'}, 84, 0xC006, 6},
      {{'h', 'h'}, 78, 0x501F, 3}, {{'i', 'i'}, 0, 0x6010, 1},  {{'i', 'i'}, 85, 0x6010, 1},
      {{'i', 'i'}, 80, 0x6010, 6},
  };
  std::vector<std::uint8_t> image(0x10000, 0xEE);
  // Off unless the setting asks for it.
  ext.pExt->chip = {'k', 'k'};
  EXPECT_EQ(ext.ChangeSFType(image.data(), image.size(), 74), 1);
  EXPECT_EQ(image, std::vector<std::uint8_t>(0x10000, 0xEE));

  WriteFileText(dir_.File("setting.ini"), "[SETTING]\nChangeSFType=1\n");
  for (const Case& c : cases) {
    std::vector<std::uint8_t> patched(0x10000, 0xEE);
    ext.pExt->chip = c.chip;
    EXPECT_EQ(ext.ChangeSFType(patched.data(), patched.size(), c.code), 1);
    std::vector<std::uint8_t> expected(0x10000, 0xEE);
    expected[c.offset] = c.value;
    EXPECT_EQ(patched, expected) << c.chip[0] << " code " << c.code;
  }
  // Other chips, and an image too short for the place, are left alone.
  for (const std::array<char, 2> chip : {std::array{'n', 'n'}, std::array{'q', 't'}, std::array{'f', 'f'}}) {
    ext.pExt->chip = chip;
    std::vector<std::uint8_t> small(0x1000, 0xEE);
    EXPECT_EQ(ext.ChangeSFType(small.data(), small.size(), 74), 1);
    EXPECT_EQ(small, std::vector<std::uint8_t>(0x1000, 0xEE)) << chip[0];
  }
}

// A family object gives its owning record a copy of the identification and the list.
class IdentificationOnRecordTest : public test::SimCameraFixture {};

TEST_F(IdentificationOnRecordTest, OwningRecordGetsACopy) {
  LoadOneCamera("kk", "W25X10CL");
  Open('k');
  std::filesystem::create_directory(dir_.File("extension"));
  WriteFileBytes(dir_.File("extension/x.dat"), Encipher(ExtensionText("X", "C8", "41", "13")));
  MyCoreExtBase& family = *record().core058;
  EXPECT_EQ(family.Get_FlashType_By_ID({0xC8, 0x41, 0x13}, 0x9F), 85);
  EXPECT_EQ(record().sf_id, (Id{0xC8, 0x41, 0x13}));
  ASSERT_TRUE(record().extension_list);
  EXPECT_EQ(record().extension_list, family.extension_list);
}

// The 90 and AB replies a flash gives on the bench: a part whose replies are fixed (the
// PM25LD parts) answers the bench's FlashId90/FlashIdAB once they are given.
TEST_F(IdentificationOnRecordTest, BenchIdentificationOverridesFixedReplies) {
  auto reply = [](sim::SpiNorFlash& flash, std::uint8_t opcode) {
    flash.Select();
    for (int i = 0; i < 4; ++i) flash.Transfer(i == 0 ? opcode : 0);
    Id id{};
    for (std::uint8_t& byte : id) byte = flash.Transfer(0);
    flash.Deselect();
    return id;
  };
  LoadOneCamera("kk", "PM25LD512");
  EXPECT_EQ(reply(sim_camera().Flash(), 0x90), (Id{0x9D, 0x05, 0x7F}));
  LoadOneCamera("kk", "PM25LD512", "FlashId90=C212\nFlashIdAB=34");
  EXPECT_EQ(reply(sim_camera().Flash(), 0x90), (Id{0xC2, 0x12, 0xC2}));
  EXPECT_EQ(reply(sim_camera().Flash(), 0xAB), (Id{0x34, 0x34, 0x34}));
}

// Interoperation with the openssl command line, through fwtool.
class ExtensionToolTest : public ExtensionTest {
 protected:
  void SetUp() override {
    fwtool_ = test::FwtoolCommand();
    ASSERT_FALSE(fwtool_.empty()) << "FWTOOL names no fwtool binary (run through ctest)";
    ASSERT_TRUE(FileExists(test::kOpensslPath)) << "no " << test::kOpensslPath;
    WriteFileText(dir_.File("setting.ini"), std::string("[SETTING]\nExtensionKey=") + kCustomKeyHex + "\n");
  }

  test::CommandResult Tool(const std::string& args) { return RunCommand(fwtool_ + " " + args + " 2>&1"); }
  test::CommandResult Openssl(const std::string& args) {
    return RunCommand(std::string(test::kOpensslPath) + " enc -aes-192-cbc -nopad -K " + kCustomKeyHex + " -iv " + kZeroIv +
                      " " + args);
  }

  std::string fwtool_;
};

TEST_F(ExtensionToolTest, WrittenFileDeciphersWithOpenssl) {
  const std::string text = ExtensionText("Tool part", "C8", "41", "13");
  WriteFileText(dir_.File("plain.ini"), text);
  const std::string file = JoinPath(ExtensionFolder(), "tool.dat");
  const test::CommandResult written =
      Tool("extension write " + test::ShellQuote(dir_.File("plain.ini")) + " " + test::ShellQuote(file) + " --folder " + test::ShellQuote(dir_.path()));
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_THAT(written.output, HasSubstr("identification: C8 41 13"));

  const test::CommandResult plain = Openssl("-d -in " + test::ShellQuote(file));
  ASSERT_EQ(plain.status, 0);
  std::string padded = text;
  padded.resize((padded.size() + 15) / 16 * 16, '\0');
  EXPECT_EQ(plain.output, padded);
  // And the product reads the part from it.
  EXPECT_EQ(ext.Get_FlashType_By_ID({0xC8, 0x41, 0x13}, 0x9F), 85);
}

TEST_F(ExtensionToolTest, OpensslFileIsAccepted) {
  std::string padded = ExtensionText("Openssl part", "EF", "41", "16", "400000");
  padded.resize((padded.size() + 15) / 16 * 16, '\0');
  WriteFileText(dir_.File("plain.bin"), padded);
  const std::string file = JoinPath(ExtensionFolder(), "openssl.dat");
  ASSERT_EQ(Openssl("-e -in " + test::ShellQuote(dir_.File("plain.bin")) + " -out " + test::ShellQuote(file)).status, 0);

  const test::CommandResult read = Tool("extension read " + test::ShellQuote(file) + " --folder " + test::ShellQuote(dir_.path()));
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, ExtensionText("Openssl part", "EF", "41", "16", "400000"));
  const test::CommandResult shown = Tool("extension show " + test::ShellQuote(file) + " --folder " + test::ShellQuote(dir_.path()));
  EXPECT_THAT(shown.output, HasSubstr("flash size: 0x400000 (4096 KiB)"));
  // Without the installation's key the file is no text.
  EXPECT_EQ(Tool("extension read " + test::ShellQuote(file) + " --folder " + test::ShellQuote(ExtensionFolder())).status, 1);

  ext.sf_id = {0xEF, 0x41, 0x16};
  std::uint32_t size = 0;
  std::string name;
  EXPECT_EQ(ext.GetFlashSizeAndName(85, &size, &name), S_OK);
  EXPECT_EQ(name, "*Openssl part");
  EXPECT_EQ(size, 0x400000u);
}

TEST_F(ExtensionToolTest, FlashPartsListsTheCatalogue) {
  const test::CommandResult parts = Tool("flash-parts");
  ASSERT_EQ(parts.status, 0) << parts.output;
  EXPECT_THAT(parts.output, HasSubstr("75    PM25LD512"));
  EXPECT_THAT(parts.output, HasSubstr("7F 9D 20  9D 05 7F  -"));
  EXPECT_THAT(parts.output, HasSubstr("(none: UNDEFINED)"));
  EXPECT_EQ(Tool("flash-parts extra").status, 2);
  EXPECT_EQ(Tool("extension frobnicate").status, 2);
}

}  // namespace
}  // namespace fw
