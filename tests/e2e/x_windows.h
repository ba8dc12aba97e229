#pragma once
// Windowed copies of the program on X displays, as the windowed end-to-end tests drive them:
// programs in the background with their output read line by line, an X server of the test's own,
// xdotool, and grabs of a screen.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace quelma::testing {

using namespace std::chrono_literals;

// A program run in the background with its output read line by line.
class Background {
public:
  // With a `log`, the standard error goes there, and so does the output unless `readOutput`.
  Background(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
             const QString& log = {}, bool readOutput = true) {
    _process.setProcessEnvironment(env);
    if (!log.isEmpty()) {
      _process.setStandardErrorFile(log, QIODevice::Append);
      if (!readOutput) _process.setStandardOutputFile(log, QIODevice::Append);
    }
    _process.start(program, arguments);
    _process.waitForStarted();
  }
  ~Background() {
    if (_process.state() != QProcess::NotRunning) {
      _process.terminate();
      if (!_process.waitForFinished(10000)) {
        _process.kill();
        _process.waitForFinished(5000);
      }
    }
  }
  qint64 pid() const { return _process.processId(); }
  // Waits for the program to end on its own; its exit code, or nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(static_cast<int>(limit.count())))
      return std::nullopt;
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
  }

  // Waits for an output line containing `text` (after those already matched); the line, or nothing.
  std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds limit = 30s) {
    QDeadlineTimer deadline(limit.count());
    while (true) {
      for (; _seen < _lines.size(); ++_seen) {
        if (_lines[_seen].find(text) != std::string::npos) return _lines[_seen++];
      }
      if (deadline.hasExpired() || _process.state() == QProcess::NotRunning) return std::nullopt;
      lines(std::chrono::milliseconds(std::min<qint64>(deadline.remainingTime(), 200)));
    }
  }
  // Every output line so far, after reading for at most `wait`.
  const std::vector<std::string>& lines(std::chrono::milliseconds wait) {
    _process.waitForReadyRead(static_cast<int>(wait.count()));
    while (_process.canReadLine()) {
      std::string line = _process.readLine().toStdString();
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      _lines.push_back(line);
    }
    return _lines;
  }

private:
  QProcess _process;
  std::vector<std::string> _lines;
  std::size_t _seen = 0;
};

inline QProcessEnvironment onDisplay(const QString& display) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  return env;
}

// One windowed `quelma` on `display`, with its own settings folder; its log goes to <home>/<profile>.log.
inline QProcessEnvironment windowEnvironment(const QString& display, const std::string& profile,
                                             const std::string& settings, const QString& home) {
  QDir().mkpath(home);
  QProcessEnvironment env = onDisplay(display);
  env.insert("QUELMA_CONFIG", QString::fromStdString(settings));
  env.insert("QUELMA_PROFILE", QString::fromStdString(profile));
  env.insert("HOME", home);
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  // One running copy per profile and runtime folder: a folder of its own, so that tests running
  // side by side never meet.
  const QString runtime = home + "/run";
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert("XDG_RUNTIME_DIR", runtime);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");
  // An X client only, whatever desktop the test itself runs on.
  env.remove("WAYLAND_DISPLAY");
  env.insert("XDG_SESSION_TYPE", "x11");
  return env;
}

// Runs a helper program to its end on `display`; its standard output, or nothing when it failed.
inline std::optional<std::string> run(const QString& display, const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(onDisplay(display));
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    std::cerr << program.toStdString() << " " << arguments.join(' ').toStdString()
              << " failed: " << process.readAllStandardError().toStdString() << "\n";
    process.kill();
    process.waitForFinished(5000);
    return std::nullopt;
  }
  return process.readAllStandardOutput().trimmed().toStdString();
}

// Points in a 1280x720 window at the screen's top left (no window manager, so no frame): the home
// page's Computer ID field, the request dialog's Accept button, the remote view's Disconnect button.
constexpr int kIdField[] = {413, 440};
constexpr int kAccept[] = {822, 491};
constexpr int kDisconnect[] = {1217, 62};

inline QStringList clickAt(const std::string& window, const int (&point)[2]) {
  const QString x = QString::number(point[0]);
  const QString y = QString::number(point[1]);
  return {"mousemove", "--sync", "--window", QString::fromStdString(window), x, y, "click", "1"};
}

// An X server of the test's own (1920x1080); its display name, or empty when it did not start.
// Xvfb names the display it picked on the descriptor given to -displayfd: its standard output.
inline QString startXvfb(std::unique_ptr<Background>& xvfb, const QString& log) {
  xvfb = std::make_unique<Background>(
      "Xvfb",
      QStringList{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-nolisten", "unix-abstract"},
      QProcessEnvironment::systemEnvironment(), log);
  const auto number = xvfb->waitFor("", 30s);
  return number && !number->empty() ? ":" + QString::fromStdString(*number) : QString();
}

// One screen as a PNG under `path`; empty when it could not be taken.
inline QImage grab(const QString& display, const QString& path) {
  run(display, "gst-launch-1.0",
      {"-q", "ximagesrc", "display-name=" + display, "num-buffers=1", "use-damage=false", "!", "videoconvert", "!",
       "pngenc", "!", "filesink", "location=" + path});
  return QImage(path);
}

// The visible top-level window of process `pid` on `display`, placed at the screen's top left in
// 1280x720, where the windowed tests' points are.
inline std::string placeWindowOf(const QString& display, qint64 pid) {
  const auto windows = run(display, "xdotool", {"search", "--sync", "--onlyvisible", "--pid", QString::number(pid)});
  if (!windows || windows->empty()) return {};
  const QString window = QString::fromStdString(windows->substr(0, windows->find('\n')));
  if (!run(display, "xdotool", {"windowsize", "--sync", window, "1280", "720"}) ||
      !run(display, "xdotool", {"windowmove", "--sync", window, "0", "0"})) {
    return {};
  }
  return window.toStdString();
}

}  // namespace quelma::testing
