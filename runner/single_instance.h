#pragma once
// One running copy of Quelma per user and profile. The first copy listens on a local socket that
// only this user can reach; a later launch (a link opened from the desktop, the menu entry, start
// at login) hands its arguments to the running copy and ends, so one device never runs twice.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace quelma::runner {

class SingleInstance : public QObject {
public:
  // The socket's name for this user and profile (empty profile: none set).
  static QString socketNameFor(const QString& profile);

  explicit SingleInstance(QString socketName);
  ~SingleInstance() override;

  // True when this process is now the running copy (it listens); false when a running copy took
  // `arguments`, and this process should end.
  bool claim(const QStringList& arguments);

  // In the running copy: the arguments of a later launch (at most 64 KiB of them, a list of texts),
  // on the event loop. Anything else that arrives is dropped.
  std::function<void(const QStringList&)> onArguments;

private:
  bool handOver(const QStringList& arguments);
  void accept();

  QString _socketName;
  std::unique_ptr<QLockFile> _lock;
  std::unique_ptr<QLocalServer> _server;
};

}  // namespace quelma::runner
