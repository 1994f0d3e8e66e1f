// zorva-icons: writes the program's icon into a hicolor icon theme folder, as
// an SVG and as PNGs of the sizes desktops look for. The build runs it, so the
// menu's icon is always the window's.

#include <QDir>
#include <QFile>

#include <cstdio>

#include "shell/QtIcon.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("Usage: zorva-icons FOLDER (writes FOLDER/hicolor/...)\n", stderr);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]) + "/hicolor");

    auto fail = [](const QString& path) {
        std::fprintf(stderr, "zorva-icons: cannot write %s\n", qPrintable(path));
        return 1;
    };
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = root.filePath(dir + "/zorva.png");
        if (!root.mkpath(dir) || !zorva::zorvaIconImage(size).save(path, "PNG")) return fail(path);
    }
    const QString svg = root.filePath("scalable/apps/zorva.svg");
    QFile file(svg);
    if (!root.mkpath("scalable/apps") || !file.open(QIODevice::WriteOnly) ||
        file.write(zorva::zorvaIconSvg().toUtf8()) < 0 || !file.flush())
        return fail(svg);
    return 0;
}
