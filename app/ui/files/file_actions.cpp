#include "app/ui/files/file_actions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "app/base/log.h"

namespace quelma {

void pickAndSendFiles(FileTransfersModel& transfers, QWidget* parent) {
  const QStringList chosen = QFileDialog::getOpenFileNames(parent, QStringLiteral("Send files"));
  if (chosen.isEmpty()) return;
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(chosen.size()));
  for (const QString& path : chosen) paths.push_back(path.toStdString());
  transfers.send(paths);
}

void revealSavedFile(const std::string& path, QuelmaPlatform platform) {
  const QString file = QString::fromStdString(path);
  bool started = false;
  if (platform == QuelmaPlatform::windows) {
    started = QProcess::startDetached(QStringLiteral("explorer.exe"),
                                      {QStringLiteral("/select,"), QDir::toNativeSeparators(file)});
  } else if (platform == QuelmaPlatform::mac) {
    started = QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), file});
  } else {
    // No portable way to select one file: the folder opens in the desktop's file manager.
    started = QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
  }
  if (!started) appLog("[files] could not show the file: the file manager did not start");
}

std::string peerLabel(const FileTransfersModel& transfers, const std::string& fallback) {
  if (auto name = transfers.peerName(); name && !name->empty()) return *name;
  if (!fallback.empty()) return fallback;
  return "the other computer";
}

}  // namespace quelma
