// A second Qt process on the same display, for the clipboard tests:
//   clipboard_probe read            prints the clipboard's text and exits
//   clipboard_probe write TEXT      owns the clipboard with TEXT until its standard input closes
//   clipboard_probe write-secret TEXT   the same, marked as a password manager's secret
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QSocketNotifier>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() >= 2 && arguments[1] == QLatin1String("read")) {
    std::fputs(QGuiApplication::clipboard()->text().toUtf8().constData(), stdout);
    return 0;
  }
  if (arguments.size() >= 3 &&
      (arguments[1] == QLatin1String("write") || arguments[1] == QLatin1String("write-secret"))) {
    auto* data = new QMimeData();
    data->setText(arguments[2]);
    if (arguments[1] == QLatin1String("write-secret")) data->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->setMimeData(data);
    std::puts("owned");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [] {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) QApplication::quit();
    });
    return QApplication::exec();
  }
  return 2;
}
