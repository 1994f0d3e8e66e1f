#pragma once

#include <QLoggingCategory>
#include <QStringList>

namespace zorva::test {

// The wire trace's lines while it lives, each without its timestamp; the
// trace is switched on meanwhile and other messages go where they went.
class WireLines {
  public:
    WireLines() {
        lines().clear();
        passOn() = qInstallMessageHandler(collect);
        QLoggingCategory::setFilterRules(QStringLiteral("zorva.wire=true"));
    }
    ~WireLines() {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(passOn());
    }
    WireLines(const WireLines&) = delete;
    WireLines& operator=(const WireLines&) = delete;

    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

  private:
    static QtMessageHandler& passOn() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (QLatin1String(context.category) == QLatin1String("zorva.wire")) {
            lines() << message.section(QChar(' '), 1, -1, QString::SectionSkipEmpty);
            return;
        }
        passOn()(type, context, message);
    }
};

} // namespace zorva::test
