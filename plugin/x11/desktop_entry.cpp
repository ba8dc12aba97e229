#include "plugin/x11/desktop_entry.h"

#include "plugin/x11/desktop_entry_template.h"

namespace quelma::plugin {

namespace {

// The escapes of every string value: backslash and the control characters a line cannot hold.
QString escapedValue(const QString& text) {
  QString escaped;
  for (const QChar c : text) {
    if (c == '\\') {
      escaped += QStringLiteral("\\\\");
    } else if (c == '\n') {
      escaped += QStringLiteral("\\n");
    } else if (c == '\t') {
      escaped += QStringLiteral("\\t");
    } else if (c == '\r') {
      escaped += QStringLiteral("\\r");
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

QString execArgument(const QString& path) {
  // The Exec key's own rules first (inside double quotes ", `, $ and \ are escaped, and % starts a
  // field code unless doubled), then the string escapes, which a reader undoes before them.
  QString quoted = QStringLiteral("\"");
  for (const QChar c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += QStringLiteral("%%");
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return escapedValue(quoted);
}

namespace {

QString entryStarting(const QString& program, const LaunchSettings& settings) {
  QString exec;
  if (!settings.empty()) {
    exec = QStringLiteral("env");
    for (const auto& [name, value] : settings) exec += ' ' + execArgument(name + '=' + value);
    exec += ' ';
  }
  exec += execArgument(program);
  QString entry = QString::fromUtf8(kDesktopEntryTemplate);
  entry.replace(QStringLiteral("@QUELMA_EXEC@"), exec);
  entry.replace(QStringLiteral("@QUELMA_TRY_EXEC@"), escapedValue(program));
  return entry;
}

}  // namespace

QString desktopEntry(const QString& program) { return entryStarting(program, {}); }

QString autostartEntry(const QString& program, const LaunchSettings& settings) {
  QString entry = entryStarting(program, settings);
  if (!entry.endsWith('\n')) entry += '\n';
  return entry + QStringLiteral("X-GNOME-Autostart-enabled=true\n");
}

}  // namespace quelma::plugin
