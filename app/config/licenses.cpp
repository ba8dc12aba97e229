#include "app/config/licenses.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace quelma {

LicenseRegistry& LicenseRegistry::instance() {
  static LicenseRegistry registry;
  return registry;
}

std::vector<LicenseEntry> LicenseRegistry::entries() const {
  std::vector<LicenseEntry> all;
  for (const Source& source : _sources) {
    for (LicenseEntry& entry : source()) all.push_back(std::move(entry));
  }
  return all;
}

namespace {

QString readResource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

QString trimmedAtEnd(QString text) {
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

std::vector<LicenseEntry> bundledLicenses() {
  // index.txt, written by the build: one line per component, "name<TAB>file,file,...".
  std::vector<LicenseEntry> entries;
  const QStringList lines = readResource(QStringLiteral(":/licenses/index.txt")).split('\n', Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    const QStringList columns = line.split('\t');
    if (columns.size() != 2 || columns[1].isEmpty()) continue;
    QStringList texts;
    for (const QString& file : columns[1].split(',', Qt::SkipEmptyParts)) {
      texts.push_back(trimmedAtEnd(readResource(":/licenses/" + file)));
    }
    entries.push_back(LicenseEntry{{columns[0].toStdString()}, texts.join(QStringLiteral("\n\n")).toStdString()});
  }
  return entries;
}

}  // namespace

void registerBundledLicenses(LicenseRegistry& registry) { registry.addSource(bundledLicenses); }

}  // namespace quelma
