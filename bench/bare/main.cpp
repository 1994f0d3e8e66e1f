// zorva-bench-bare: the yardstick for ZORVA's start-up, memory and idle CPU.
// The smallest Qt Widgets program: a main window with an empty central
// widget and, when asked, timers that fire and do nothing. With --text the
// window also has a menu bar and a line of text: the least a window that
// shows words must load (fonts, their configuration, text shaping), for
// comparison only.
//
//   zorva-bench-bare [--timers MS[,MS...]] [--text]

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("zorva-bench-bare");
    if (QApplication::arguments().contains("--text")) {
        window.menuBar()->addMenu("File");
        window.setCentralWidget(new QLabel("zorva-bench-bare"));
    } else {
        window.setCentralWidget(new QWidget);
    }

    // Each tick counts, so that the slot is not empty; the timers are Qt's
    // default kind, as a program that does not ask for precision gets them.
    long long ticks = 0;
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf("--timers");
    if (at >= 0) {
        const QStringList intervals = args.value(at + 1).split(',', Qt::SkipEmptyParts);
        if (intervals.isEmpty()) {
            std::fprintf(stderr, "zorva-bench-bare: --timers needs intervals in ms\n");
            return 2;
        }
        for (const QString& text : intervals) {
            bool ok = false;
            const int ms = text.toInt(&ok);
            if (!ok || ms <= 0) {
                std::fprintf(stderr, "zorva-bench-bare: bad interval '%s'\n", qPrintable(text));
                return 2;
            }
            auto* timer = new QTimer(&window);
            QObject::connect(timer, &QTimer::timeout, [&ticks] { ++ticks; });
            timer->start(ms);
        }
    }

    window.show();
    return QApplication::exec();
}
