// zorva-bench-bare: the yardstick for ZORVA's start-up, memory and idle CPU.
// A plain Qt Widgets program that does nothing of its own:
//   --text     a main window with a menu bar and a line of text: the least a
//              window that shows words must load (fonts, their configuration,
//              text shaping); the yardstick for start-up and memory;
//   --widgets  a main window with what ZORVA's shows: a menu, buttons, labels,
//              a progress bar and a status bar; with --timers, the yardstick
//              for idle CPU and wake-ups;
//   --timers   timers that fire and only count their ticks.
// Without --text or --widgets the window is empty.
//
//   zorva-bench-bare [--timers MS[,MS...]] [--text | --widgets]

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("zorva-bench-bare");
    const QStringList args = QApplication::arguments();
    if (args.contains("--widgets")) {
        window.menuBar()->addMenu("File")->addAction("Exit");
        window.menuBar()->addMenu("Settings")->addAction("Port");
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(new QPushButton("Receive"));
        layout->addWidget(new QPushButton("Send"));
        layout->addWidget(new QLabel("Comment"));
        layout->addWidget(new QLabel("0"));
        auto* progress = new QProgressBar;
        progress->setRange(0, 21800);
        layout->addWidget(progress);
        window.setCentralWidget(central);
        window.statusBar()->addWidget(new QLabel("COM1, 9600,n,8,1 In connection"));
    } else if (args.contains("--text")) {
        window.menuBar()->addMenu("File");
        window.setCentralWidget(new QLabel("zorva-bench-bare"));
    } else {
        window.setCentralWidget(new QWidget);
    }

    // Each tick counts, so that the slot is not empty; the timers are Qt's
    // default kind, as a program that does not ask for precision gets them.
    long long ticks = 0;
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
