#pragma once
// The tests' own Wayland client (colour_window.cpp) run on the desktop, with the lines it prints.
// They are read only while events run: wait for what a line says with runEventsUntil, and look
// for it among all the lines, not as the next one.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace quelma::testing {

class ColourWindow {
public:
  explicit ColourWindow(const QString& program) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "wayland");
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
      while (_process.canReadLine()) lines.push_back(QString::fromUtf8(_process.readLine()).trimmed());
    });
    _process.start(program, QStringList{});
  }
  ~ColourWindow() {
    _process.kill();
    _process.waitForFinished(3000);
  }
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;

  // The first line that begins with `prefix`, after `from` lines.
  std::optional<QStringList> find(const QString& prefix, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].startsWith(prefix + " ")) return lines[i].split(' ');
    }
    return std::nullopt;
  }
  // Whether a press reached the window within `tolerance` pixels of (x, y), after `from` lines.
  bool pressedNear(double x, double y, double tolerance, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i) {
      const QStringList fields = lines[i].split(' ');
      if (fields.size() >= 3 && fields[0] == "press" && std::abs(fields[1].toInt() - x) <= tolerance &&
          std::abs(fields[2].toInt() - y) <= tolerance)
        return true;
    }
    return false;
  }
  // The presses seen after `from` lines, for a failure's message.
  std::string presses(std::size_t from = 0) const {
    QString seen;
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].startsWith("press ")) seen += lines[i] + "; ";
    return seen.toStdString();
  }
  // The characters typed so far ("key" lines run together).
  QString typed() const {
    QString text;
    for (const auto& line : lines) {
      if (line.startsWith("key ")) text += line.mid(4);
    }
    return text;
  }

  std::vector<QString> lines;

private:
  QProcess _process;
};

}  // namespace quelma::testing
