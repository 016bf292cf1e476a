#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Display.h"
#include "platform/ErrorText.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/UsbStrings.h"

namespace fw {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = ms;
  return t;
}

std::string Text(const LocalTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

// ---- Clock -------------------------------------------------------------------------

TEST(VirtualClock, SleepsAreSummedAndAdvanceIsNotASleep) {
  VirtualClock clock(At(2024, 5, 1, 12, 0, 0, 0));
  const auto t0 = clock.TickMs();
  clock.Sleep(10);
  clock.Sleep(250);
  clock.Advance(1000);
  EXPECT_EQ(clock.SleptMs(), 260u);
  EXPECT_EQ(clock.TickMs() - t0, 1260u);
  EXPECT_EQ(Text(clock.Now()), "2024-05-01 12:00:01.260");
  clock.ResetSlept();
  clock.Sleep(5);
  EXPECT_EQ(clock.SleptMs(), 5u);
}

// Threads working beside each other: each pauses on its own time line, and the clock
// ends at the latest of them, not at their sum.
TEST(VirtualClock, ThreadsOnTimeLinesOfTheirOwn) {
  VirtualClock clock(At(2024, 5, 1, 12, 0, 0, 0));
  clock.Sleep(100);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> ends(3);
  const std::uint64_t fork = clock.TickMs();
  for (std::size_t i = 0; i < ends.size(); ++i) {
    threads.emplace_back([&, i] {
      clock.BeginOwnTimeLine(fork);
      for (std::size_t n = 0; n <= i; ++n) clock.Sleep(1000);
      clock.Advance(5);
      ends[i] = clock.TickMs();
      clock.EndOwnTimeLine();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ends, (std::vector<std::uint64_t>{1105, 2105, 3105}));
  EXPECT_EQ(clock.TickMs(), 3105u);
  EXPECT_EQ(clock.SleptMs(), 100u + 6000u);
  EXPECT_EQ(Text(clock.Now()), "2024-05-01 12:00:03.105");
  RealClock real;
  real.BeginOwnTimeLine(0);  // nothing to do on real time
  real.EndOwnTimeLine();
}

TEST(VirtualClock, WallTimeIsTheSetTimePlusElapsedAcrossMidnight) {
  VirtualClock clock(At(2024, 12, 31, 23, 59, 59, 500));
  clock.Sleep(400);
  EXPECT_EQ(clock.Now().DateNumber(), 20241231);
  clock.Advance(200);
  EXPECT_EQ(Text(clock.Now()), "2025-01-01 00:00:00.100");
  EXPECT_EQ(clock.Now().DateNumber(), 20250101);

  // Setting the wall time after time has passed counts from that moment on.
  clock.SetWallTime(At(2024, 2, 28, 23, 0, 0, 0));
  EXPECT_EQ(Text(clock.Now()), "2024-02-28 23:00:00.000");
  clock.Sleep(3600u * 1000u);
  EXPECT_EQ(Text(clock.Now()), "2024-02-29 00:00:00.000");
}

TEST(VirtualClock, SleepsFromSeveralThreadsAreAllCounted) {
  VirtualClock clock(At(2024, 1, 1, 0, 0, 0, 0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) clock.Sleep(3);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.SleptMs(), 12000u);
  EXPECT_EQ(clock.TickMs(), 12000u);
}

TEST(CurrentClock, IsRealUntilAnotherIsInstalled) {
  EXPECT_NE(dynamic_cast<RealClock*>(&CurrentClock()), nullptr);
  {
    test::ScopedVirtualClock virtual_clock(At(2024, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(&CurrentClock(), &virtual_clock.clock());
    CurrentClock().Sleep(2000);
    EXPECT_EQ(virtual_clock.clock().SleptMs(), 2000u);
  }
  EXPECT_NE(dynamic_cast<RealClock*>(&CurrentClock()), nullptr);
}

TEST(RealClock, SleepsAndReadsLocalTime) {
  RealClock clock;
  const auto t0 = clock.TickMs();
  clock.Sleep(15);
  EXPECT_GE(clock.TickMs() - t0, 15u);

  auto local = [](std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    return std::make_pair(std::int64_t{(parts.tm_year + 1900) * 10000LL + (parts.tm_mon + 1) * 100LL + parts.tm_mday}, parts.tm_hour);
  };
  const auto before = local(std::time(nullptr));
  const LocalTime now = clock.Now();
  const auto after = local(std::time(nullptr));
  const auto read = std::make_pair(std::int64_t{now.DateNumber()}, now.hour);
  EXPECT_TRUE(read == before || read == after) << Text(now);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
}

// ---- Guid --------------------------------------------------------------------------

TEST(Guid, BytesAreMixedEndianAndTextIsBigEndian) {
  const std::vector<std::uint8_t> bytes = Bytes("82066163705AB849B8CCB3855E8D221D");
  const Guid guid = Guid::FromBytes(bytes.data());
  EXPECT_EQ(guid.Data1, 0x63610682u);
  EXPECT_EQ(guid.Data2, 0x5A70u);
  EXPECT_EQ(guid.Data3, 0x49B8u);
  EXPECT_EQ(guid.Data4[0], 0xB8u);
  EXPECT_EQ(guid.Data4[7], 0x1Du);
  const auto round = guid.ToBytes();
  EXPECT_EQ(std::vector<std::uint8_t>(round.begin(), round.end()), bytes);

  EXPECT_EQ(guid.ToString(), "{63610682-5A70-49B8-B8CC-B3855E8D221D}");
  EXPECT_EQ(Guid::Parse("{63610682-5A70-49B8-B8CC-B3855E8D221D}"), guid);
  EXPECT_EQ(Guid::Parse("63610682-5a70-49b8-b8cc-b3855e8d221d"), guid);
}

TEST(Guid, ParseRefusesMalformedText) {
  const char* const bad[] = {
      "",
      "{63610682-5A70-49B8-B8CC-B3855E8D221D",    // one brace
      "63610682-5A70-49B8-B8CC-B3855E8D221D}",    // one brace
      "(63610682-5A70-49B8-B8CC-B3855E8D221D)",   // other brackets
      "636106825-A70-49B8-B8CC-B3855E8D221D",     // hyphen moved
      "63610682-5A70-49B8-B8CC-B3855E8D221",      // short
      "63610682-5A70-49B8-B8CC-B3855E8D221D0",    // long
      "6361068G-5A70-49B8-B8CC-B3855E8D221D",     // not hex
      "63610682-5A70-49B8-B8CC-B3855E8D22 D",     // blank
      "63610682-5A70-49B8-B8CC+B3855E8D221D",     // wrong separator
  };
  for (const char* text : bad) EXPECT_EQ(Guid::Parse(text), std::nullopt) << text;
}

// ---- Error texts -------------------------------------------------------------------

TEST(ErrorText, KnownCodesHaveTheirTextsOthersFallBack) {
  EXPECT_EQ(SystemText(S_OK), "The operation completed successfully.");
  EXPECT_EQ(SystemText(HR_NO_SUCH_DEVICE), "A device which does not exist was specified.");
  EXPECT_EQ(SystemText(HR_GEN_FAILURE), "A device attached to the system is not functioning.");
  EXPECT_EQ(SystemText(HR_NOT_READY), "The device is not ready.");
  EXPECT_EQ(SystemText(E_INVALIDARG), "The parameter is incorrect.");
  EXPECT_EQ(SystemText(87), "The parameter is incorrect.");
  EXPECT_EQ(SystemText(E_FAIL), "Unspecified error");
  // The camera request failures of the Linux UVC driver.
  EXPECT_EQ(SystemText(HR_INVALID_DEVICE_STATE), "The device is not in a valid state to perform this request.");
  EXPECT_EQ(SystemText(HR_BAD_LENGTH), "The program issued a command but the command length is incorrect.");
  EXPECT_EQ(SystemText(HR_NOT_SUPPORTED), "The request is not supported.");
  EXPECT_EQ(SystemText(HR_TIMEOUT), "This operation returned because the timeout period expired.");

  const HRESULT no_space = MakeErrnoResult(ENOSPC);
  EXPECT_TRUE(Failed(no_space));
  EXPECT_TRUE(IsErrnoResult(no_space));
  EXPECT_FALSE(IsErrnoResult(HR_GEN_FAILURE));
  EXPECT_EQ(SystemText(no_space), std::strerror(ENOSPC));

  EXPECT_EQ(SystemText(MakeResult(0x80071234u)), "Unknown error 0x80071234");
}

TEST(ErrorText, ErrnoMapsToTheCodesTheDeviceLibraryTestsFor) {
  struct Case {
    int err;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0u},
      {ENODEV, 0x800701B1u},
      {EIO, 0x8007001Fu},
      {EBUSY, 0x80070015u},
      {EACCES, 0x80070005u},
      {ETIMEDOUT, 0x800705B4u},
      {ENOMEM, 0x8007000Eu},
      {EINVAL, 0x80070057u},
      {ENOSPC, static_cast<std::uint32_t>(MakeErrnoResult(ENOSPC))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(ResultFromErrno(c.err)), c.expected) << std::strerror(c.err);
  }
}

// ---- Crypto ------------------------------------------------------------------------

// NIST SP 800-38A, F.2.3 CBC-AES192.Encrypt.
const char kNistKey[] = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char kNistIv[] = "000102030405060708090a0b0c0d0e0f";
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kNistCipher[] =
    "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
    "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd";

TEST(Crypto, Aes192CbcMatchesThePublishedVector) {
  const auto key = ParseHexKey<24>(kNistKey);
  const auto iv = ParseHexKey<16>(kNistIv);
  ASSERT_TRUE(key && iv);
  const auto cipher = Aes192CbcEncrypt(Bytes(kNistPlain), *key, *iv);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(HexText(*cipher), kNistCipher);
  const auto plain = Aes192CbcDecrypt(Bytes(kNistCipher), *key, *iv);
  ASSERT_TRUE(plain);
  EXPECT_EQ(HexText(*plain), kNistPlain);
}

TEST(Crypto, Aes192CbcRoundTripsAndRefusesPartialBlocks) {
  const auto key = *ParseHexKey<24>(kNistKey);
  std::vector<std::uint8_t> data(4096 + 32);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto cipher = Aes192CbcEncrypt(data, key);  // zero IV
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), data.size());
  EXPECT_NE(*cipher, data);
  EXPECT_EQ(Aes192CbcDecrypt(*cipher, key), data);

  EXPECT_EQ(Aes192CbcEncrypt({}, key), std::vector<std::uint8_t>{});
  for (std::size_t size : {1u, 15u, 17u, 4095u}) {
    const std::vector<std::uint8_t> odd(size, 0xA5);
    EXPECT_EQ(Aes192CbcEncrypt(odd, key), std::nullopt) << size;
    EXPECT_EQ(Aes192CbcDecrypt(odd, key), std::nullopt) << size;
  }
}

TEST(Crypto, Sha256OfKnownTexts) {
  const std::string abc = "abc";
  EXPECT_EQ(HexText(Sha256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexText(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, ParseHexKeyAcceptsExactlyNBytes) {
  const std::string expected = kNistKey;
  const char* const good[] = {
      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
      "8E73B0F7DA0E6452C810F32B809079E562F8EAD2522C6B7B",
      "8e 73 b0 f7 da 0e 64 52 c8 10 f3 2b 80 90 79 e5 62 f8 ea d2 52 2c 6b 7b",
      "  8e:73:b0:f7:da:0e:64:52:c8:10:f3:2b:80:90:79:e5:62:f8:ea:d2:52:2c:6b:7b\t",
  };
  for (const char* text : good) {
    const auto key = ParseHexKey<24>(text);
    ASSERT_TRUE(key) << text;
    EXPECT_EQ(HexText(*key), expected);
  }
  const char* const bad[] = {
      "",
      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b",      // 23 bytes
      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b00",  // 25 bytes
      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7",     // odd digit count
      "8 e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",   // blank inside a byte
      "0x8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
      "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7g",
  };
  for (const char* text : bad) EXPECT_EQ(ParseHexKey<24>(text), std::nullopt) << text;
  EXPECT_TRUE(ParseHexKey<16>(kNistIv));
  EXPECT_FALSE(ParseHexKey<16>(kNistKey));
}

// ---- Paths -------------------------------------------------------------------------

TEST(Paths, JoinPath) {
  struct Case {
    const char* folder;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"/opt/fw", "setting.ini", "/opt/fw/setting.ini"},
      {"/opt/fw/", "setting.ini", "/opt/fw/setting.ini"},
      {"/opt/fw", "\\setting.ini", "/opt/fw/setting.ini"},
      {"/opt/fw", "/extension/a.ini", "/opt/fw/extension/a.ini"},
      {"/", "setting.ini", "/setting.ini"},
      {"", "setting.ini", "setting.ini"},
      {"", "\\setting.ini", "setting.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << c.folder << " + " << c.name;
}

TEST(Paths, ProgramFolderIsTheExecutablesUnlessOverridden) {
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(ProgramFolder(), own);
  SetProgramFolder("/srv/station//");
  EXPECT_EQ(ProgramFolder(), "/srv/station");
  SetProgramFolder("");
  EXPECT_EQ(ProgramFolder(), own);
}

// The display decision on a fake environment: which sockets and ports were asked for,
// and which answers make a display count.
TEST(Display, OnlyAReachableDisplayCounts) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> listening;  // local sockets and "host:port" that answer
    bool expected;
  };
  const Case cases[] = {
      {{}, {}, false},
      // X11 on the local socket, abstract or in the file system; a dead one does not count.
      {{{"DISPLAY", ":0"}}, {"@/tmp/.X11-unix/X0"}, true},
      {{{"DISPLAY", ":1.0"}}, {"/tmp/.X11-unix/X1"}, true},
      {{{"DISPLAY", "unix:2"}}, {"/tmp/.X11-unix/X2"}, true},
      {{{"DISPLAY", ":99"}}, {"/tmp/.X11-unix/X0"}, false},
      {{{"DISPLAY", "garbage"}}, {"/tmp/.X11-unix/X0"}, false},
      // X11 over TCP: port 6000 + n of the host.
      {{{"DISPLAY", "station:3"}}, {"station:6003"}, true},
      {{{"DISPLAY", "station:3"}}, {}, false},
      // Wayland: the socket under XDG_RUNTIME_DIR, or an absolute one.
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {"/run/user/7/wayland-0"}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, {}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland-0"}, false},
      {{{"WAYLAND_DISPLAY", "/srv/wl"}}, {"/srv/wl"}, true},
      // A dead Wayland name does not hide a live X11 display.
      {{{"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", ":0"}},
       {"/tmp/.X11-unix/X0"},
       true},
      // QT_QPA_PLATFORM: the named platforms only; offscreen needs no session.
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, true},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, {}, false},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, {"/tmp/.X11-unix/X5"}, true},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":5"}}, {"/tmp/.X11-unix/X5"}, true},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":5"}}, {"/tmp/.X11-unix/X5"}, false},
  };
  for (const Case& c : cases) {
    DisplayProbe probe;
    probe.env = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    const auto listens = [&](const std::string& what) {
      return std::find(c.listening.begin(), c.listening.end(), what) != c.listening.end();
    };
    probe.local_socket = listens;
    probe.tcp = [&](const std::string& host, int port) { return listens(host + ":" + std::to_string(port)); };
    std::string names;
    for (const auto& [k, v] : c.env) names += k + "=" + v + " ";
    EXPECT_EQ(DisplayAvailable(probe), c.expected) << names;
  }
}

// The platforms Qt is told to try: the user's choice as it stands, else the sessions that
// answer, Wayland first.
TEST(Display, QtTriesTheReachableSessionsWaylandFirst) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> listening;
    std::string expected;
  };
  const std::map<std::string, std::string> both = {
      {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/7"}, {"DISPLAY", ":0"}};
  const Case cases[] = {
      {both, {"/run/user/7/wayland-0", "/tmp/.X11-unix/X0"}, "wayland;xcb"},
      {both, {"/run/user/7/wayland-0"}, "wayland"},
      {both, {"/tmp/.X11-unix/X0"}, "xcb"},
      {both, {}, ""},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "/srv/wl"}}, {"/srv/wl"}, "xcb"},
  };
  for (const Case& c : cases) {
    DisplayProbe probe;
    probe.env = [&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    probe.local_socket = [&](const std::string& what) {
      return std::find(c.listening.begin(), c.listening.end(), what) != c.listening.end();
    };
    probe.tcp = [](const std::string&, int) { return false; };
    EXPECT_EQ(QtPlatformsToTry(probe), c.expected) << c.listening.size();
  }
}

// The real probe connects: a listening socket counts, a path without a listener does not.
TEST(Display, RealProbeConnectsToTheSocket) {
  test::TempDir dir;
  const std::string path = dir.File("wl-test");
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  DisplayProbe probe = SystemDisplayProbe();
  std::string wayland = path;
  probe.env = [&](const char* name) { return std::string(name) == std::string("WAYLAND_DISPLAY") ? wayland : std::string(); };
  EXPECT_TRUE(DisplayAvailable(probe));
  ::close(server);
  wayland = dir.File("nobody-listens");
  EXPECT_FALSE(DisplayAvailable(probe));
}

// Private memory: smaps_rollup's private pages, else statm's resident less shared pages.
TEST(System, PrivateMemoryFromProcFiles) {
  test::TempDir dir;
  test::WriteFileText(dir.File("smaps_rollup"),
            "00400000-7fff rw-p 00000000 00:00 0  [rollup]\nRss:  9000 kB\nShared_Clean: 500 kB\n"
            "Private_Clean:   1200 kB\nPrivate_Dirty:   11145 kB\nSwap: 0 kB\n");
  EXPECT_EQ(ReadPrivateMemoryKb(dir.path()), 12345u);
  std::filesystem::remove(dir.File("smaps_rollup"));
  test::WriteFileText(dir.File("statm"), "5000 3000 1000 10 0 900 0\n");
  EXPECT_EQ(ReadPrivateMemoryKb(dir.path()), 2000u * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024);
  std::filesystem::remove(dir.File("statm"));
  EXPECT_EQ(ReadPrivateMemoryKb(dir.path()), 0u);
  // This process has private pages of its own.
  EXPECT_GT(LinuxSystem().PrivateMemoryKb(), 0u);
}

TEST(Paths, ProgramFolderRule) {
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  {
    test::ScopedEnv named(kProgramFolderVariable, "/srv/line/");
    EXPECT_EQ(ProgramFolder(), "/srv/line");
    SetProgramFolder("/srv/option");  // the option wins over the environment
    EXPECT_EQ(ProgramFolder(), "/srv/option");
    SetProgramFolder("");
  }
  {
    test::ScopedEnv named(kProgramFolderVariable, "");
    EXPECT_EQ(ProgramFolder(), own);
  }
  // Not writable: the per-user data folder.
  struct Case {
    const char* data_home;
    const char* home;
    bool writable;
    const char* expected;
  };
  const Case cases[] = {
      {"", "/home/op", true, "/opt/fw"},
      {"", "/home/op", false, "/home/op/.local/share/flashwright"},
      {"/data/", "/home/op", false, "/data/flashwright"},
      {"relative", "/home/op", false, "/home/op/.local/share/flashwright"},
      {"", "", false, "/opt/fw"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv data("XDG_DATA_HOME", c.data_home);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultProgramFolder("/opt/fw", c.writable), c.expected) << c.data_home << " " << c.home;
  }
}

TEST(Paths, PathInFolderTakesAbsoluteNamesAsTheyStand) {
  EXPECT_EQ(PathInFolder("/opt/fw", "sf.bin"), "/opt/fw/sf.bin");
  EXPECT_EQ(PathInFolder("/opt/fw", "img/sf.bin"), "/opt/fw/img/sf.bin");
  EXPECT_EQ(PathInFolder("/opt/fw", "/srv/img/sf.bin"), "/srv/img/sf.bin");
}

TEST(Paths, TempFolderComesFromTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("TMPDIR", "/var/tmp/fw/", 1);
  EXPECT_EQ(TempFolder(), "/var/tmp/fw");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(TempFolder(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(TempFolder(), "/tmp");
  if (restore) setenv("TMPDIR", restore->c_str(), 1);
}

TEST(Paths, FileExists) {
  test::TempDir dir;
  test::WriteFileText(dir.File("a.bin"), "x");
  EXPECT_TRUE(FileExists(dir.File("a.bin")));
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.File("b.bin")));
}

TEST(UsbStringsTest, BuildEncodesUtf16LeWithinTheDescriptorLimit) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
  struct Case {
    std::string text;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"", {2, 3}},
      {"A\xC3\xBC", {6, 3, 'A', 0, 0xFC, 0}},
      {smile, {6, 3, 0x3D, 0xD8, 0x00, 0xDE}},
      {"\xC3", {4, 3, 0xFD, 0xFF}},                  // cut short
      {"\xC0\xAF", {6, 3, 0xFD, 0xFF, 0xFD, 0xFF}},  // overlong
      {"\xED\xA0\x80", {8, 3, 0xFD, 0xFF, 0xFD, 0xFF, 0xFD, 0xFF}},  // a surrogate in UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(BuildStringDescriptor(c.text), c.expected) << c.text;

  EXPECT_EQ(BuildStringDescriptor(std::string(300, 'a')).size(), 254u);
  // 125 units and a pair that would need two more than the 126 that fit: the pair stays out.
  const auto cut = BuildStringDescriptor(std::string(125, 'a') + smile);
  EXPECT_EQ(cut.size(), 252u);
  EXPECT_EQ(cut[0], 252);
}

TEST(UsbStringsTest, TextIsReadBackWithinItsLimits) {
  const std::string smile = "\xF0\x9F\x98\x80";
  EXPECT_EQ(StringDescriptorText(BuildStringDescriptor("Cam " + smile)), "Cam " + smile);
  // A character that does not fit whole is left out with everything after it.
  EXPECT_EQ(StringDescriptorText(BuildStringDescriptor("ab" + smile + "c"), 5), "ab");
  // An unpaired surrogate reads as U+FFFD; a zero unit ends the text; bLength longer than
  // the bytes at hand reads what is there.
  EXPECT_EQ(StringDescriptorText(std::vector<std::uint8_t>{8, 3, 'x', 0, 0x00, 0xD8, 'y', 0}), "x\xEF\xBF\xBDy");
  EXPECT_EQ(StringDescriptorText(std::vector<std::uint8_t>{8, 3, 'x', 0, 0, 0, 'y', 0}), "x");
  EXPECT_EQ(StringDescriptorText(std::vector<std::uint8_t>{40, 3, 'z', 0}), "z");
  EXPECT_FALSE(ParseStringDescriptor(std::vector<std::uint8_t>{40, 3, 'z', 0}).has_value());
  EXPECT_FALSE(ParseStringDescriptor(std::vector<std::uint8_t>{4, 2, 'z', 0}).has_value());
  EXPECT_EQ(ParseStringDescriptor(BuildLanguageList(std::vector<std::uint16_t>{0x0409})), "\xD0\x89");
}

}  // namespace
}  // namespace fw
