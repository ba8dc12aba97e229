#include "app/base/log.h"

#include <QDateTime>
#include <QString>
#include <cstdio>

namespace quelma {

namespace {

void writeToStandardError(std::string_view line) {
#ifdef QUELMA_RELEASE
  (void)line;
#else
  const QByteArray time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8();
  std::string text;
  text.reserve(line.size() + 16);
  text.append(time.constData(), static_cast<std::size_t>(time.size()));
  text.push_back(' ');
  text.append(line);
  text.push_back('\n');
  // One write per line, so lines of concurrent processes and threads do not interleave mid-line.
  std::fwrite(text.data(), 1, text.size(), stderr);
#endif
}

LogSink& currentSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void appLog(std::string_view line) {
  if (const LogSink& sink = currentSink()) {
    sink(line);
  } else {
    writeToStandardError(line);
  }
}

void appLog(const QString& line) { appLog(std::string_view(line.toUtf8().toStdString())); }

LogSink setAppLogSink(LogSink sink) { return std::exchange(currentSink(), std::move(sink)); }

}  // namespace quelma
