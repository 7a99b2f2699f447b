// A window for the X11 input tests: it reports on standard output what
// reaches it ("text:<line edit>", "pressed") and, once shown, where its
// button's centre is inside the window, decorations excluded ("ready <x> <y>").
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Vexa Input Fixture");
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit;
  auto* button = new QPushButton("Press");
  layout->addWidget(field);
  layout->addWidget(button);
  window.resize(320, 160);
  window.move(200, 150);

  QObject::connect(field, &QLineEdit::textChanged, [](const QString& text) {
    std::printf("text:%s\n", text.toUtf8().constData());
    std::fflush(stdout);
  });
  QObject::connect(button, &QPushButton::clicked, [] {
    std::puts("pressed");
    std::fflush(stdout);
  });

  window.show();
  field->setFocus();
  QTimer::singleShot(500, [&] {
    QPoint inWindow = button->mapTo(&window, button->rect().center());
    std::printf("ready %d %d\n", inWindow.x(), inWindow.y());
    std::fflush(stdout);
  });
  return app.exec();
}
