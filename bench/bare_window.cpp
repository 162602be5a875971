// The least a Qt Widgets program can be: one label with a six-digit code in a window, linked with Qt
// Widgets alone. The whole-program runs measure it beside the app and its peers, so the table shows
// the resident memory that any Qt Widgets window pays before it does anything of its own.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("123 456"));
    label.setAlignment(Qt::AlignCenter);
    label.resize(420, 640);
    label.show();
    return app.exec();
}
