// Runs a fuzz target over files without libFuzzer: each argument is a file or a folder
// whose regular files are all run, in name order. Used by the ordinary (g++) build to
// run every target over its seed corpus as a test; a finding aborts like under libFuzzer.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  constexpr fw::FileKind kInput{"a fuzz input", 64u << 20};
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    if (fs::is_directory(argv[i], error)) {
      for (const auto& entry : fs::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file()) files.push_back(entry.path().string());
      }
    } else {
      files.emplace_back(argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs: give files or folders of inputs\n");
    return 2;
  }
  for (const std::string& file : files) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (fw::ReadWholeFile(file, kInput, &bytes, &error) != fw::S_OK) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs run\n", files.size());
  return 0;
}
