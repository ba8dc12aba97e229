// GoogleTest main for tests that need Qt: a QApplication on the offscreen platform unless the
// environment chooses another (the X11 tests run under Xvfb with QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
