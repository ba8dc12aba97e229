// The `quelma` program under a real X server: what a person sees when a copy cannot run.
// Screenshots of each screen are kept in the build's artifacts folder for review.

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

namespace {

class RunningQuelma {
public:
  // `runtime`: the runtime folder to share with another copy (none: a folder of its own).
  RunningQuelma(const QString& program, const QStringList& environment, const QStringList& arguments = {},
                const QString& runtime = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
    // Its own runtime folder (a temporary folder is the owner's alone): no other copy of the
    // default profile on this machine takes this launch over.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.isEmpty() ? _home.path() : runtime);
    for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(QStringLiteral(QUELMA_BIN_DIR "/") + program, arguments);
  }
  ~RunningQuelma() {
    _process.terminate();
    if (!_process.waitForFinished(5000)) _process.kill();
    _process.waitForFinished(2000);
  }

  // Waits for a line of output that contains `text`; returns everything read so far.
  bool waitForOutput(const QString& text, int milliseconds = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds) {
      _process.waitForReadyRead(100);
      _output += QString::fromUtf8(_process.readAll());
      if (_output.contains(text)) return true;
      if (_process.state() == QProcess::NotRunning) break;
    }
    return false;
  }
  const QString& output() const { return _output; }
  QString runtimeFolder() const { return _home.path(); }
  // The exit code once the program has ended on its own within `milliseconds`; -1 otherwise.
  int exitCode(int milliseconds = 10000) {
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(milliseconds)) return -1;
    _output += QString::fromUtf8(_process.readAll());
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
  }

private:
  QTemporaryDir _home;
  QProcess _process;
  QString _output;
};

// Lets the window map and paint, then keeps a picture of the window's area.
QImage screenshot(const QString& name) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < 1500) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage image = screen->grabWindow(0, 10, 10, 1280, 720).toImage();
  image.save(QStringLiteral(QUELMA_ARTIFACTS_DIR "/") + name + QStringLiteral(".png"));
  return image;
}

// A uniform picture means nothing was drawn.
int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

TEST(Runner, WithoutSettingsShowsTheConfigurationErrorScreen) {
  RunningQuelma quelma(QStringLiteral("quelma"), {QStringLiteral("QUELMA_CONFIG=/nonexistent/dev.json")});
  ASSERT_TRUE(quelma.waitForOutput(QStringLiteral("start-up: Missing backendUrl, publishableKey")))
      << quelma.output().toStdString();
  const QImage image = screenshot(QStringLiteral("config-error-not-configured"));
  EXPECT_GT(distinctColours(image), 3);
}

TEST(Runner, WithoutItsPluginRefusesToRun) {
  QTemporaryDir folder;
  const QString settings = folder.filePath(QStringLiteral("settings.json"));
  QFile file(settings);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"backendUrl": "http://127.0.0.1:9", "publishableKey": "k"})");
  file.close();
  RunningQuelma quelma(QStringLiteral("quelma-without-plugin"), {QStringLiteral("QUELMA_CONFIG=") + settings});
  ASSERT_TRUE(quelma.waitForOutput(QStringLiteral("start-up: the native side is missing")))
      << quelma.output().toStdString();
  const QImage image = screenshot(QStringLiteral("config-error-no-native-side"));
  EXPECT_GT(distinctColours(image), 3);
}

TEST(Runner, ALaterLaunchOfTheSameProfileHandsItsLinkOverAndEnds) {
  const QStringList unconfigured{QStringLiteral("QUELMA_CONFIG=/nonexistent/dev.json")};
  RunningQuelma running(QStringLiteral("quelma"), unconfigured);
  ASSERT_TRUE(running.waitForOutput(QStringLiteral("start-up: Missing"))) << running.output().toStdString();

  RunningQuelma later(QStringLiteral("quelma"), unconfigured, {QStringLiteral("quelma://j/k3m9p2xq7r")},
                      running.runtimeFolder());
  EXPECT_EQ(later.exitCode(), 0) << later.output().toStdString();
  EXPECT_TRUE(running.waitForOutput(QStringLiteral("a later launch handed over a link")))
      << running.output().toStdString();

  // Headless or not, the same profile is the same copy.
  RunningQuelma headless(QStringLiteral("quelma"), unconfigured, {QStringLiteral("--headless")},
                         running.runtimeFolder());
  EXPECT_EQ(headless.exitCode(), 0) << headless.output().toStdString();
  EXPECT_TRUE(running.waitForOutput(QStringLiteral("a later launch handed over\n"))) << running.output().toStdString();
}

}  // namespace
