#pragma once
// The screen start-up shows instead of the application when it cannot run: a headline, the
// reason, and the command that builds a working copy. No controls; nothing runs behind it.

#include <QString>
#include <QWidget>

namespace quelma {

class ConfigErrorScreen : public QWidget {
  Q_OBJECT
public:
  ConfigErrorScreen(const QString& headline, const QString& message, QWidget* parent = nullptr);

  // The command that rebuilds the release with the settings file config/dev.json.
  static QString buildCommand();

  QString headline() const { return _headline; }
  QString message() const { return _message; }

private:
  QString _headline;
  QString _message;
};

}  // namespace quelma
