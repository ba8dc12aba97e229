#pragma once
// One headless copy of `quelma` driven over its standard input and read line by line from its
// standard output; what the end-to-end tests and the session benchmark run. Each has its own
// settings folder; its log goes to <home>/<profile>.log and its output to <home>/<profile>.out.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quelma::testing {

using namespace std::chrono_literals;

// An owner-only runtime folder under `home` (created when missing).
inline QString ownRuntimeFolder(const QString& home) {
  const QString folder = home + "/run";
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return folder;
}

class Headless {
public:
  // `ownHome`: HOME is `home` too (received files then land in `home`/Downloads/Quelma).
  // `driver`: the program is the test driver (synthetic screen, traced input), not `quelma` itself.
  // `overrides`: variables set last (a desktop's own runtime folder, for one).
  // `launcher`: a command that runs the program in its own place (nsenter into a network namespace).
  Headless(const QString& program, const std::string& profile, const std::string& settings, const QString& home,
           QStringList extra = {}, bool ownHome = false, bool driver = true,
           const QProcessEnvironment& overrides = QProcessEnvironment(), const QStringList& launcher = {}) {
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (ownHome) {
      // GStreamer keeps its plug-in registry under HOME: keep using the shared one.
      if (!env.contains("GST_REGISTRY") && env.contains("HOME")) {
        env.insert("GST_REGISTRY", env.value("HOME") + "/.cache/gstreamer-1.0/registry.x86_64.bin");
      }
      env.insert("HOME", home);
    }
    env.insert("QUELMA_CONFIG", QString::fromStdString(settings));
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    // One running copy per profile and runtime folder: each copy has a folder of its own, so that
    // tests running side by side (each with its "a" and "b") never meet.
    env.insert("XDG_RUNTIME_DIR", ownRuntimeFolder(home));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const QString& name : overrides.keys()) env.insert(name, overrides.value(name));
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.setStandardErrorFile(home + "/" + QString::fromStdString(profile) + ".log", QIODevice::Append);
    _transcript = (home + "/" + QString::fromStdString(profile) + ".out").toStdString();
    QStringList arguments{"--headless", "--profile", QString::fromStdString(profile)};
    if (driver) arguments += {"--synthetic", "--trace"};
    arguments += extra;
    if (launcher.isEmpty()) {
      _process.start(program, arguments);
    } else {
      _process.start(launcher.front(), launcher.mid(1) + QStringList{program} + arguments);
    }
    _process.waitForStarted();
  }
  ~Headless() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(5000);
    }
    std::ofstream transcript(_transcript, std::ios::app);
    for (const auto& line : _lines) transcript << line << "\n";
  }

  // Waits for a line containing `text` (after those already matched); the line, or nothing.
  std::optional<std::string> waitFor(const std::string& text, std::chrono::milliseconds limit = 30s) {
    QDeadlineTimer deadline(limit.count());
    while (true) {
      for (; _seen < _lines.size(); ++_seen) {
        if (_lines[_seen].find(text) != std::string::npos) return _lines[_seen++];
      }
      if (deadline.hasExpired() || _process.state() == QProcess::NotRunning) return std::nullopt;
      _process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 200)));
      while (_process.canReadLine()) {
        std::string line = _process.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        _lines.push_back(line);
      }
    }
  }
  std::size_t count(const std::string& text) const {
    return static_cast<std::size_t>(std::count_if(
        _lines.begin(), _lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  // The first line printed so far that contains `text`, matched or not.
  std::optional<std::string> lineWith(const std::string& text) const {
    for (const auto& line : _lines) {
      if (line.find(text) != std::string::npos) return line;
    }
    return std::nullopt;
  }
  bool printed(const std::string& text) const {
    for (const auto& line : _lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void send(const std::string& line) {
    _process.write((line + "\n").c_str());
    _process.waitForBytesWritten(1000);
  }
  // True when the program ended on its own within `limit`.
  bool waitForExit(std::chrono::milliseconds limit) {
    return _process.state() == QProcess::NotRunning || _process.waitForFinished(static_cast<int>(limit.count()));
  }
  void terminate() {
    _process.terminate();
    _process.waitForFinished(10000);
  }
  void kill() {
    _process.kill();
    _process.waitForFinished(5000);
  }
  int exitCode() const { return _process.exitCode(); }
  qint64 processId() const { return _process.processId(); }
  std::string computerId() {
    auto line = waitFor("computer-id ");
    return line ? line->substr(std::string("computer-id ").size()) : std::string();
  }

private:
  QProcess _process;
  std::vector<std::string> _lines;
  std::size_t _seen = 0;
  std::string _transcript;
};

}  // namespace quelma::testing
