// The window's tests run offscreen: no display is needed.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// The sound server client that Qt Multimedia starts with its device list keeps a context
// the server refused until the process ends; it is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
