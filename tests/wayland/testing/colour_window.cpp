// A Wayland client of the tests' own: a full-screen window in four known colours (top left red,
// top right green, bottom left blue, bottom right white) that prints what reaches it, one line
// each: "ready W H" once painted, "press X Y BUTTON" and "key TEXT" as input arrives. Return copies
// what was typed before it to the clipboard, as a person's copy would ("copied TEXT").
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class ColourWindow final : public QWidget {
protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int halfWidth = width() / 2;
    const int halfHeight = height() / 2;
    painter.fillRect(0, 0, halfWidth, halfHeight, Qt::red);
    painter.fillRect(halfWidth, 0, width() - halfWidth, halfHeight, Qt::green);
    painter.fillRect(0, halfHeight, halfWidth, height() - halfHeight, Qt::blue);
    painter.fillRect(halfWidth, halfHeight, width() - halfWidth, height() - halfHeight, Qt::white);
    if (!_announced && isFullScreen() && width() > 100) {
      _announced = true;
      // Once the compositor has shown the painted buffer.
      QTimer::singleShot(300, this, [this] { say("ready %d %d\n", width(), height()); });
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    say("press %d %d %d\n", at.x(), at.y(), static_cast<int>(event->button()));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      QGuiApplication::clipboard()->setText(_typed);
      say("copied %s\n", _typed.toUtf8().constData());
      _typed.clear();
      return;
    }
    if (event->text().isEmpty()) return;
    _typed += event->text();
    say("key %s\n", event->text().toUtf8().constData());
  }

private:
  template <typename... Args>
  static void say(const char* format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
  }

  bool _announced = false;
  QString _typed;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ColourWindow window;
  window.setCursor(Qt::BlankCursor);
  window.showFullScreen();
  return application.exec();
}
