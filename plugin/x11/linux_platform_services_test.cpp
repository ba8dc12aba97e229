// The Linux desktop services against a real X server (Xvfb) with a tray host (trayer).
#include "plugin/x11/linux_platform_services.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWindow>

#include "app/base/testing/run_task.h"
#include "channels/messenger.h"
#include "plugin/core/null_input_system.h"
#include "plugin/quelma_native_plugin.h"
#include "plugin/x11/desktop_entry.h"
#include "runner/main_window.h"

namespace quelma::plugin {
namespace {

using testing::runEventsUntil;

class ClipboardProbe {
public:
  explicit ClipboardProbe(const QStringList& arguments) {
    _process.start(QStringLiteral(QUELMA_CLIPBOARD_PROBE), arguments);
  }
  ~ClipboardProbe() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(5000)) _process.kill();
  }
  bool waitForOwnership() {
    return runEventsUntil([&] {
      _process.waitForReadyRead(10);
      _output += _process.readAllStandardOutput();
      return _output.contains("owned");
    });
  }
  bool finished() const { return _process.state() == QProcess::NotRunning; }
  QByteArray output() { return _output + _process.readAllStandardOutput(); }

private:
  QProcess _process;
  QByteArray _output;
};

TEST(LinuxClipboard, TextTravelsBothWaysBetweenTwoProcessesAndTheCounterMoves) {
  LinuxPlatformServices services(nullptr);
  const std::int64_t before = services.clipboardChangeCount();

  EXPECT_EQ(services.clipboardWrite("from quelma ✓"), std::nullopt);
  ClipboardProbe reader({QStringLiteral("read")});
  // The probe asks this process for the text: keep serving the X selection until it is done.
  ASSERT_TRUE(runEventsUntil([&] { return reader.finished(); }));
  EXPECT_EQ(QString::fromUtf8(reader.output()), QStringLiteral("from quelma ✓"));

  ClipboardProbe writer({QStringLiteral("write"), QStringLiteral("from elsewhere")});
  ASSERT_TRUE(writer.waitForOwnership());
  ASSERT_TRUE(runEventsUntil([&] { return services.clipboardChangeCount() > before + 1; }));
  EXPECT_EQ(services.clipboardRead(), ClipboardReadResult(std::optional<std::string>("from elsewhere")));
}

TEST(LinuxClipboard, PasswordManagerSecretsAreNotRead) {
  LinuxPlatformServices services(nullptr);
  const std::int64_t before = services.clipboardChangeCount();
  ClipboardProbe writer({QStringLiteral("write-secret"), QStringLiteral("hunter2")});
  ASSERT_TRUE(writer.waitForOwnership());
  ASSERT_TRUE(runEventsUntil([&] { return services.clipboardChangeCount() > before; }))
      << "the counter moves even for content that is withheld";
  EXPECT_EQ(services.clipboardRead(), ClipboardReadResult(std::optional<std::string>()));
}

// The desktop entry's keys and values, in order.
QStringList entryLines(const QString& text) { return text.split('\n', Qt::SkipEmptyParts); }

TEST(LinuxAutostart, EntryIsWrittenReadBackAndRemoved) {
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  LinuxPlatformServices services(nullptr);
  EXPECT_FALSE(services.launchAtLogin());
  EXPECT_EQ(services.setLaunchAtLogin(false), std::nullopt) << "removing a missing entry succeeds";
  EXPECT_EQ(services.setLaunchAtLogin(true), std::nullopt);
  EXPECT_TRUE(services.launchAtLogin());
  QFile entry(config.filePath(QStringLiteral("autostart/quelma.desktop")));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + "\" %u\n"))
      << text.toStdString();
  EXPECT_EQ(services.setLaunchAtLogin(false), std::nullopt);
  EXPECT_FALSE(services.launchAtLogin());
  qunsetenv("XDG_CONFIG_HOME");
}

TEST(LinuxAutostart, EntryIsThePackagedEntryWithTheAutostartKeyAdded) {
  // The package's copy: the template with the program found on the path.
  QFile templateFile(QStringLiteral(QUELMA_DESKTOP_TEMPLATE));
  ASSERT_TRUE(templateFile.open(QIODevice::ReadOnly));
  QStringList packaged = entryLines(QString::fromUtf8(templateFile.readAll()));
  const QStringList autostart = entryLines(autostartEntry(QStringLiteral("/usr/bin/quelma")));
  ASSERT_EQ(autostart.size(), packaged.size() + 1);
  for (qsizetype i = 0; i < packaged.size(); ++i) {
    QString expected = packaged[i];
    expected.replace(QStringLiteral("@QUELMA_EXEC@"), QStringLiteral("\"/usr/bin/quelma\""));
    expected.replace(QStringLiteral("@QUELMA_TRY_EXEC@"), QStringLiteral("/usr/bin/quelma"));
    EXPECT_EQ(autostart[i], expected);
  }
  EXPECT_EQ(autostart.back(), QStringLiteral("X-GNOME-Autostart-enabled=true"));
  EXPECT_TRUE(autostart.contains(QStringLiteral("MimeType=x-scheme-handler/quelma;")))
      << "links open the program that starts at login";
}

// The entry starts the copy that asked for it: with the profile and settings file it runs with, as
// the desktop's own launcher (gio) runs it.
TEST(LinuxAutostart, EntryStartsTheProgramWithTheSettingsOfTheCopyThatSetIt) {
  QTemporaryDir folder;
  const QString program = folder.filePath(QStringLiteral("my build/quelma"));
  const QString started = folder.filePath(QStringLiteral("started"));
  QDir().mkpath(QFileInfo(program).absolutePath());
  {
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$QUELMA_PROFILE\" \"$QUELMA_CONFIG\" >'" + started +
                  ".new'\nmv '" + started + ".new' '" + started + "'\n")
                     .toUtf8());
  }
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString settings = folder.filePath(QStringLiteral("settings with space.json"));
  const QString entryPath = folder.filePath(QStringLiteral("quelma.desktop"));
  {
    QFile entry(entryPath);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(autostartEntry(program, {{QStringLiteral("QUELMA_PROFILE"), QStringLiteral("a'b $x")},
                                         {QStringLiteral("QUELMA_CONFIG"), settings}})
                    .toUtf8());
  }
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {entryPath});
  ASSERT_TRUE(validate.waitForFinished(10000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

  QProcess launch;
  launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), entryPath});
  ASSERT_TRUE(launch.waitForFinished(10000));
  ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
  ASSERT_TRUE(runEventsUntil([&] { return QFile::exists(started); }, std::chrono::seconds(10)));
  QFile record(started);
  ASSERT_TRUE(record.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(record.readAll()), QStringLiteral("0\na'b $x\n") + settings + "\n");
}

TEST(LinuxAutostart, ProgramPathsAreQuotedAndEscapedForTheExecKey) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Inside the quotes ", `, $ and \ get a backslash and % is doubled; then every backslash is
  // doubled again by the string escapes that a reader undoes first.
  const Case cases[] = {
      {"/usr/bin/quelma", R"("/usr/bin/quelma")"},
      {"/home/a b/quelma", R"("/home/a b/quelma")"},
      {R"(/opt/a "b"/$c`d\e%f)", R"("/opt/a \\"b\\"/\\$c\\`d\\\\e%%f")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(execArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec)) << c.path;
  }

  // What the desktop's own checker says of the entry for the most awkward path.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("quelma.desktop"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(autostartEntry(QString::fromUtf8(cases[2].path)).toUtf8());
  file.close();
  QProcess validate;
  validate.start(QStringLiteral("desktop-file-validate"), {path});
  ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate is installed by scripts/setup";
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
}

// A real window with the plug-in's window delegate, as the runner sets them up.
class KeepRunningTest : public ::testing::Test {
protected:
  void SetUp() override {
    trayHost.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--width"), QStringLiteral("10")});
    // A tray host makes the icon and its menu testable; without one the plug-in still hides the
    // window on close (and logs that the icon could not be shown).
    trayAvailable = trayHost.waitForStarted(5000) &&
                    runEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, std::chrono::seconds(5));

    auto [appEnd, pluginEnd] = channels::InProcessMessenger::createLinkedPair();
    app = std::move(appEnd);
    pluginSide = std::move(pluginEnd);
    window = std::make_unique<runner::MainWindow>();
    registrar =
        std::make_unique<channels::SimplePluginRegistrar>(*pluginSide, reinterpret_cast<void*>(window->winId()));
    window->setRegistrar(registrar.get());
    auto ownedServices = std::make_unique<LinuxPlatformServices>(reinterpret_cast<void*>(window->winId()));
    services = ownedServices.get();
    auto plugin = std::make_unique<QuelmaNativePlugin>(registrar.get(), std::move(ownedServices),
                                                       std::make_unique<plugin::NullInputSystem>());
    plugin_ = plugin.get();
    registrar->addPlugin(std::move(plugin));
    window->setContent(std::make_unique<QWidget>());
    ASSERT_TRUE(runEventsUntil([&] { return window->isVisible(); }));
  }
  void TearDown() override {
    if (window) window->setRegistrar(nullptr);
    registrar.reset();
    window.reset();
    trayHost.terminate();
    trayHost.waitForFinished(3000);
  }
  void call(const char* method, channels::EncodableValue arguments = {}) {
    auto result = std::make_unique<channels::FunctionMethodResult>([](channels::MethodReply) {});
    plugin_->HandleMethodCall(channels::MethodCall{method, std::move(arguments)}, std::move(result));
  }
  static channels::EncodableValue flag(const char* key, bool value) {
    channels::EncodableMap map;
    map.emplace(channels::EncodableValue(key), channels::EncodableValue(value));
    return channels::EncodableValue(map);
  }

  QProcess trayHost;
  bool trayAvailable = false;
  std::unique_ptr<channels::InProcessMessenger> app;
  std::unique_ptr<channels::InProcessMessenger> pluginSide;
  std::unique_ptr<runner::MainWindow> window;
  std::unique_ptr<channels::SimplePluginRegistrar> registrar;
  LinuxPlatformServices* services = nullptr;
  QuelmaNativePlugin* plugin_ = nullptr;
};

TEST_F(KeepRunningTest, CloseHidesToTheTrayAndTheTrayMenuBringsTheWindowBack) {
  call("setKeepRunning", flag("keepRunning", true));
  EXPECT_EQ(plugin_->trayShown(), trayAvailable);
  window->close();
  if (trayAvailable) {
    EXPECT_FALSE(window->isVisible()) << "hidden, not closed";
  } else {
    EXPECT_TRUE(runEventsUntil([&] { return window->isMinimized(); })) << "minimised (no tray to come back from)";
  }

  if (trayAvailable) {
    ASSERT_NE(services->trayMenu(), nullptr);
    QAction* open = nullptr;
    for (QAction* action : services->trayMenu()->actions()) {
      if (action->text() == QStringLiteral("Open Quelma")) open = action;
    }
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_TRUE(runEventsUntil([&] { return window->isVisible(); }));
    call("setKeepRunning", flag("keepRunning", false));
  } else {
    // Turning keep-running off while hidden brings the window back.
    call("setKeepRunning", flag("keepRunning", false));
    EXPECT_TRUE(runEventsUntil([&] { return window->isVisible(); }));
  }

  // Without keep-running there is no icon, and a close really closes.
  EXPECT_FALSE(plugin_->trayShown());
  window->close();
  EXPECT_FALSE(window->isVisible());
}

// Sharing keeps the window above the others without making a new one: the same native window, shown
// as it was, before, during and after.
TEST_F(KeepRunningTest, AlwaysOnTopKeepsTheSameWindow) {
  const WId before = window->winId();
  call("setAlwaysOnTop", flag("onTop", true));
  ASSERT_NE(window->windowHandle(), nullptr);
  EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window->winId(), before);
  EXPECT_TRUE(window->isVisible());
  call("setAlwaysOnTop", flag("onTop", false));
  EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(window->winId(), before);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(KeepRunningTest, QuitClosesForRealEvenWithKeepRunning) {
  call("setKeepRunning", flag("keepRunning", true));
  call("quit");
  EXPECT_TRUE(plugin_->quitting());
  // The close is posted; once it arrives, the window closes instead of hiding to the tray.
  EXPECT_TRUE(runEventsUntil([&] { return !window->isVisible(); }));
  EXPECT_FALSE(plugin_->trayShown());
}

}  // namespace
}  // namespace quelma::plugin
