// A small window that drags the files named on its command line: a button press on it starts the
// drag, and the pointer (moved by xdotool) takes it wherever it goes. Prints "ready" once shown and
// "drag-done <action>" when a drag ends. The GUI end-to-end test drops files onto the remote view
// with it, as a person would from a file manager.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
  explicit DragSource(QList<QUrl> urls) : _urls(std::move(urls)) { setWindowTitle(QStringLiteral("drag-source")); }

protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setUrls(_urls);
    drag->setMimeData(data);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("drag-done %d\n", static_cast<int>(action));
    std::fflush(stdout);
  }

private:
  QList<QUrl> _urls;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  DragSource window(urls);
  window.resize(200, 200);
  window.show();
  std::printf("ready\n");
  std::fflush(stdout);
  return QApplication::exec();
}
