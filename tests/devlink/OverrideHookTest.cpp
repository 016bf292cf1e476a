// The override hook: which names a library may take over, how the key is cut from the
// qualified name, what an entry receives, unloading, and the lines the callers trace.
// Also the application's log hooks of the camera facade, which outlive a trace-log reset.
#include "devlink/OverrideHook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "camera/camera.h"

namespace fw {
namespace {

// The operations a library may take over.
const std::vector<std::string> kExpectedNames = {
    "GetASICRegister",   "SetASICRegister",   "GetASICRegister_Leng4", "SetASICRegister_Leng4",
    "GetSensorRegister", "SetSensorRegister", "Get_FlashType",         "Get_FlashSize",
    "Get_FlashTypeName", "Download_FW",       "Write_Sector",          "Upload_Sector",
    "Upload_FW",         "ReworkFW",          "IRLedControl",          "CheckWriteProtected",
    "QuorvanCam_Init",   "QuorvanCam_Init_IC", "QuorvanCam_Init_ID",   "QuorvanCam_Init_Path",
    "QuorvanCam_Init_Hub_Port", "QuorvanCam_UnInit",
};

OverrideEntry Answer(HRESULT hr) {
  return [hr](std::span<const OverrideArg>) { return hr; };
}

class OverrideHookTest : public ::testing::Test {
 protected:
  void SetUp() override { UnloadOverride(); }
  void TearDown() override { UnloadOverride(); }

  test::TempDir dir_;
  test::ScopedProgramFolder folder_{dir_.path()};
  test::LogCapture log_;
};

TEST_F(OverrideHookTest, WithoutLibraryNothingIsOverridden) {
  std::vector<std::string> names(OverridableNames().begin(), OverridableNames().end());
  EXPECT_EQ(names, kExpectedNames);
  EXPECT_FALSE(OverrideLoaded());
  for (const auto& name : names) {
    EXPECT_EQ(OverrideHook("camera::" + name), kNotOverridden) << name;
  }
  EXPECT_EQ(OverrideHook("camera::Reset"), kNotOverridden);
}

TEST_F(OverrideHookTest, LibraryAnswersOnlyForOverridableNames) {
  auto library = std::make_unique<OverrideLibrary>();
  for (std::size_t i = 0; i < kExpectedNames.size(); ++i) {
    library->entries[kExpectedNames[i]] = Answer(static_cast<HRESULT>(1000 + i));
  }
  // Entries a library might carry for names that are never taken over.
  for (const char* key : {"Reset", "Get_ASICType", "Howmany_Quorvan_Camera"}) library->entries[key] = Answer(7);
  InstallOverride(std::move(library));
  ASSERT_TRUE(OverrideLoaded());

  for (std::size_t i = 0; i < kExpectedNames.size(); ++i) {
    const HRESULT expected = kExpectedNames[i] == "QuorvanCam_UnInit" ? kNotOverridden : static_cast<HRESULT>(1000 + i);
    EXPECT_EQ(OverrideHook("camera::" + kExpectedNames[i]), expected) << kExpectedNames[i];
  }
  EXPECT_EQ(OverrideHook("camera::Reset"), kNotOverridden);
  EXPECT_EQ(OverrideHook("camera::Get_ASICType"), kNotOverridden);
  EXPECT_EQ(OverrideHook("m_cam_finder::Howmany_Quorvan_Camera"), kNotOverridden);

  // An overridable name the library has no entry for runs the built-in code.
  auto partial = std::make_unique<OverrideLibrary>();
  partial->entries["Download_FW"] = Answer(0);
  InstallOverride(std::move(partial));
  EXPECT_EQ(OverrideHook("camera::Get_FlashType"), kNotOverridden);
  EXPECT_EQ(OverrideHook("camera::Download_FW"), S_OK);
}

TEST_F(OverrideHookTest, EntryReceivesTheArgumentsHandedOver) {
  std::vector<OverrideArg> seen;
  auto library = std::make_unique<OverrideLibrary>();
  library->entries["GetASICRegister"] = [&](std::span<const OverrideArg> args) {
    seen.assign(args.begin(), args.end());
    *static_cast<std::uint8_t*>(std::get<void*>(args[2])) = 0x5A;
    return S_OK;
  };
  library->entries["QuorvanCam_Init_Path"] = [](std::span<const OverrideArg> args) {
    return args.size() == 1 && std::get<std::string_view>(args[0]) == "\\\\?\\usb#vid_2f1d" ? HRESULT{0x33} : E_FAIL;
  };
  InstallOverride(std::move(library));

  std::uint8_t value = 0;
  const OverrideArg args[] = {std::int64_t{0}, std::int64_t{0x1234}, static_cast<void*>(&value)};
  EXPECT_EQ(OverrideHook("camera::GetASICRegister", args), S_OK);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<std::int64_t>(seen[0]), 0);
  EXPECT_EQ(std::get<std::int64_t>(seen[1]), 0x1234);
  EXPECT_EQ(value, 0x5A);

  const OverrideArg path[] = {std::string_view("\\\\?\\usb#vid_2f1d")};
  EXPECT_EQ(OverrideHook("camera::QuorvanCam_Init_Path", path), 0x33);
}

TEST_F(OverrideHookTest, KeyIsTheSecondColonSeparatedPartOfTheFirst259Characters) {
  auto library = std::make_unique<OverrideLibrary>();
  library->entries["Get_FlashType"] = Answer(0x21);
  InstallOverride(std::move(library));

  const std::string key = "::Get_FlashType";
  const std::string fits = std::string(259 - key.size(), 'x') + key;
  const std::string cut = std::string(260 - key.size(), 'x') + key;
  struct Case {
    std::string name;
    bool overridden;
  };
  const std::vector<Case> cases = {
      {"camera::Get_FlashType", true},   {"Core_062::Get_FlashType", true},
      {"camera:Get_FlashType", true},    {"camera::Get_FlashType::more", true},
      {"Get_FlashType", false},          {"::Get_FlashType", false},
      {"camera::Get_FlashTypeName", false}, {"camera::Get_Flash", false},
      {fits, true},                      {cut, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OverrideHook(c.name), c.overridden ? 0x21 : kNotOverridden) << c.name;
  }
}

TEST_F(OverrideHookTest, UnInitUnloadsTheLibrary) {
  std::vector<int> uninit_calls;
  int entry_calls = 0;
  auto make_library = [&] {
    auto library = std::make_unique<OverrideLibrary>();
    library->entries["GetASICRegister"] = [&](std::span<const OverrideArg>) {
      ++entry_calls;
      return S_OK;
    };
    library->uninit = [&](int value) { uninit_calls.push_back(value); };
    return library;
  };

  InstallOverride(make_library());
  EXPECT_EQ(OverrideHook("camera::QuorvanCam_UnInit"), kNotOverridden);
  EXPECT_EQ(uninit_calls, std::vector<int>{0});
  EXPECT_FALSE(OverrideLoaded());
  EXPECT_EQ(OverrideHook("camera::GetASICRegister"), kNotOverridden);
  EXPECT_EQ(entry_calls, 0);

  // UnloadOverride does the same once; replacing a library unloads the old one.
  InstallOverride(make_library());
  InstallOverride(make_library());
  EXPECT_EQ(uninit_calls, (std::vector<int>{0, 0}));
  UnloadOverride();
  UnloadOverride();
  EXPECT_EQ(uninit_calls, (std::vector<int>{0, 0, 0}));
  EXPECT_FALSE(OverrideLoaded());

  // A library without an un-initialisation entry stays loaded.
  auto plain = std::make_unique<OverrideLibrary>();
  plain->entries["GetASICRegister"] = Answer(0x44);
  InstallOverride(std::move(plain));
  EXPECT_EQ(OverrideHook("camera::QuorvanCam_UnInit"), kNotOverridden);
  EXPECT_TRUE(OverrideLoaded());
  EXPECT_EQ(OverrideHook("camera::GetASICRegister"), 0x44);
}

TEST_F(OverrideHookTest, OffersTraceTheAnswerAtLevel64) {
  auto library = std::make_unique<OverrideLibrary>();
  library->entries["Download_FW"] = Answer(E_FAIL);
  InstallOverride(std::move(library));

  EXPECT_EQ(OfferOverride("camera::Reset"), kNotOverridden);
  EXPECT_EQ(OfferOverride("camera::Download_FW"), E_FAIL);
  EXPECT_EQ(OfferInitOverride("camera::QuorvanCam_Init_ID"), kNotOverridden);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[TRACE] [PATCH] run camera::Reset (0xD988)\r\n",
                              "[TRACE] [PATCH] run camera::Download_FW (0x80004005)\r\n",
                              "[TRACE] [PATCH_INIT] camera::QuorvanCam_Init_ID (0xD988)\r\n",
                          }));

  log_.Clear();
  CDebugMessage::GetInstance()->SetLogLevel(0xFFFFFFFFu & ~LOG_TRACE);
  OfferOverride("camera::Reset");
  OfferInitOverride("camera::QuorvanCam_UnInit");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(OverrideHookTest, OverrideMayGoThroughTheHookItself) {
  auto library = std::make_unique<OverrideLibrary>();
  library->entries["Get_FlashType"] = Answer(3);
  library->entries["Download_FW"] = [](std::span<const OverrideArg>) {
    return OfferOverride("Core_062::Get_FlashType") + 1;
  };
  InstallOverride(std::move(library));
  EXPECT_EQ(OverrideHook("camera::Download_FW"), 4);

  // An un-initialisation entry may look at the hook while it is being unloaded.
  auto second = std::make_unique<OverrideLibrary>();
  bool loaded_during_uninit = true;
  second->uninit = [&](int) { loaded_during_uninit = OverrideLoaded(); };
  InstallOverride(std::move(second));
  EXPECT_EQ(OverrideHook("camera::QuorvanCam_UnInit"), kNotOverridden);
  EXPECT_FALSE(loaded_during_uninit);
}

TEST_F(OverrideHookTest, CallsOnSeveralThreadsWhileTheLibraryComesAndGoes) {
  std::atomic<int> running{2};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        const HRESULT hr = OverrideHook("camera::GetASICRegister");
        if (hr != 0x11 && hr != kNotOverridden) ++unexpected;
      }
      --running;
    });
  }
  // Libraries come and go (through both ways of unloading) for as long as the callers run.
  for (int i = 0; running.load() > 0; ++i) {
    auto library = std::make_unique<OverrideLibrary>();
    library->entries["GetASICRegister"] = Answer(0x11);
    library->uninit = [](int) {};
    InstallOverride(std::move(library));
    if (i % 2 == 0) {
      UnloadOverride();
    } else {
      OverrideHook("camera::QuorvanCam_UnInit");
    }
  }
  for (auto& thread : callers) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// The application's log hooks, remembered by the camera facade, come back after the trace
// log was reset.
TEST(CameraLogSettings, SurviveATraceLogResetWhenReapplied) {
  test::TempDir dir;
  test::ScopedProgramFolder folder(dir.path());
  test::LogCapture log;

  camera::SetLogCallback(&test::LogCapture::Collect);
  camera::SetLogLevel(LOG_ERR);
  EXPECT_EQ(camera::RememberedLogCallback(), &test::LogCapture::Collect);
  EXPECT_EQ(camera::RememberedLogLevel(), LOG_ERR);
  FW_ERR("before\r\n");
  FW_DBG("hidden\r\n");

  CDebugMessage::Release();
  FW_ERR("lost\r\n");

  camera::ReapplyLogSettings();
  FW_ERR("after\r\n");
  FW_DBG("hidden\r\n");  // the level came back too (the trace log's own default shows DBG)

  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ERR] before\r\n", "[ERR] after\r\n"}));

  camera::SetLogCallback(nullptr);
  camera::SetLogLevel(LOG_DBG | LOG_ERR);
}

}  // namespace
}  // namespace fw
