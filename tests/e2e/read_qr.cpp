// Prints the text of the QR code in a picture file, read by the app's own reader; exits with 1 and the
// reader's message when there is none. The end-to-end tests read screenshots of the app with it.
#include "core/format_error.h"
#include "core/qr_image.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_qr PICTURE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
        return 2;
    }
    try {
        std::printf("%s", veltrin::decodeQrImage(file.readAll()).toUtf8().constData());
        return 0;
    } catch (const veltrin::FormatError& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
}
