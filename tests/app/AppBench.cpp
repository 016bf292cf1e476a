/*
 * Builds bench and settings text out of examples/bench-images.ini and runs the application
 * in-process on it. ExampleCamera cuts one camera's section from the example bench and moves it to
 * a port. LoadExampleCameras places such sections on ports 1, 2, … behind a fixed bench header and
 * loads them. DeviceTableFor writes a DEVICE table that pairs each chip's product id with its
 * example image. Run starts the application with a console writing to a temporary file, and keeps
 * the log in log_.
 */
#include "AppBench.h"

#include <regex>

#include "app/Console.h"
#include "app/LaunchOptions.h"
#include "platform/Files.h"

namespace fw::test {

namespace {
const std::string kExamples = FW_EXAMPLES_DIR;
}

std::string AppBenchTest::Image(const std::string& chip) { return kExamples + "/images/" + chip + ".bin"; }

std::string AppBenchTest::ExampleCamera(const std::string& chip, int port, const std::string& extra) {
  std::string bench;
  bench = ReadFileText(kExamples + "/bench-images.ini");
  const std::size_t at = bench.find("[Camera cam-" + chip + "]");
  EXPECT_NE(at, std::string::npos) << chip;
  std::size_t end = bench.find("\n[", at);
  // The section runs up to the next line starting with '[' and keeps its newline: with the section
  // at 100 and "\n[" at 180 it is substr(100, 81). The last section runs to the end of the file.
  std::string section = bench.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  section = std::regex_replace(section, std::regex("Port=\\d+"), "Port=" + std::to_string(port));
  // The example's relative image paths are made absolute, because the bench text is loaded from
  // elsewhere.
  section = std::regex_replace(section, std::regex("Image=images/"), "Image=" + kExamples + "/images/");
  return section + extra + (extra.empty() ? "" : "\n");
}

void AppBenchTest::LoadExampleCameras(const std::vector<std::string>& chips, const std::string& extra_for_first) {
  std::string bench = "[Bench]\nRequestUs=1000\nByteUs=1\nRestartDelayMs=1500\n[Controller 0]\nPorts=16\n";
  for (std::size_t i = 0; i < chips.size(); ++i) {
    bench += ExampleCamera(chips[i], static_cast<int>(i) + 1, i == 0 ? extra_for_first : "");
  }
  LoadBench(bench);
}

std::string AppBenchTest::DeviceTableFor(const std::vector<std::string>& chips) {
  std::string bench;
  bench = ReadFileText(kExamples + "/bench-images.ini");
  std::string table = "[DEVICE]\nDeviceSetCount=" + std::to_string(chips.size()) + "\n";
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const std::size_t at = bench.find("[Camera cam-" + chips[i] + "]");
    // The product id is taken as the four characters after "ProductId=" (10 characters) found from
    // that camera's section on.
    const std::size_t pid = bench.find("ProductId=", at) + 10;
    const std::string n = std::to_string(i + 1);
    table += "VID_" + n + "=2F1D\nPID_" + n + "=" + bench.substr(pid, 4) + "\nBCD_" + n + "=####\nBIN_" + n + "=" +
             Image(chips[i]) + "\n";
  }
  return table;
}

app::AppResult AppBenchTest::Run(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back("/nolock");
  std::FILE* out = std::tmpfile();
  app::AppResult result = 0;
  {
    // The console and application live in this scope, so both are gone before out is closed below.
    app::Console console(out, nullptr, false);
    app::Application app(app::ParseLaunchOptions(all), system_, &console);
    result = app.Run();
    log_ = app.log().Text();
  }
  std::fclose(out);
  return result;
}

}  // namespace fw::test
