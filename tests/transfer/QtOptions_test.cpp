// zorva-transfer's options and result lines, without running it.

#include <QJsonDocument>
#include <QtTest>

#include "transfer/Options.h"
#include "transfer/Report.h"

using namespace zorva;

// Tests the transfer tool's command-line parser and its result, progress and JSON formatters by
// calling parseOptions, resultLine, progressLine, resultObject and jsonLine directly, without
// running a transfer. QtTest fills each _data table and feeds its rows one at a time to the slot
// of the same name without _data. The slots copy the QStringList arguments into a
// std::vector<std::string> before parsing. Parser tests check either a refused ParsedOptions with
// an expected error text or the fields of the parsed options. Formatter tests build a
// TransferOutcome by hand and compare exact output.
class QtOptions : public QObject {
    Q_OBJECT

  private slots:
    void ports_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("number");      // the run's port number; 0: the configuration's
        QTest::addColumn<QString>("name");    // what --port names for it, if anything
        QTest::addColumn<QString>("failure"); // the start of the error; empty: none
        // A COMn name maps to job.port n and leaves portName unset, and the next row shows that
        // case is ignored.
        QTest::newRow("COM number") << QStringList{"check", "--port", "COM2"} << 2 << ""
                                    << "";
        QTest::newRow("lower case") << QStringList{"check", "--port", "com4"} << 4 << ""
                                    << "";
        QTest::newRow("none") << QStringList{"check"} << 0 << ""
                              << "";
        // In every row where --port names a device path or URL, that text becomes portName and
        // job.port is 1.
        QTest::newRow("device") << QStringList{"check", "--port", "/dev/ttyUSB0"} << 1
                                << "/dev/ttyUSB0"
                                << "";
        QTest::newRow("Windows device")
            << QStringList{"check", "--port", "\\\\.\\COM12"} << 1 << "\\\\.\\COM12"
            << "";
        QTest::newRow("rfc2217") << QStringList{"check", "--port", "rfc2217://mill-3:7001"} << 1
                                 << "rfc2217://mill-3:7001"
                                 << "";
        QTest::newRow("raw tcp") << QStringList{"receive", "--port", "tcp://[fd00::17]:7002"} << 1
                                 << "tcp://[fd00::17]:7002"
                                 << "";
        // COM9 is refused. Only the start of the error is compared, so the rest of the message may
        // change without breaking the row.
        QTest::newRow("number out of range") << QStringList{"check", "--port", "COM9"} << 0 << ""
                                             << "--port COM9: the ports are";
        QTest::newRow("no port") << QStringList{"check", "--port", "modem"} << 0 << ""
                                 << "--port modem: give COM1 to COM4";
        // A second --port is refused even when it repeats the same value, as the next row shows,
        // and the message lists both values in the order given.
        QTest::newRow("twice") << QStringList{"check", "--port", "COM1", "--port", "/dev/ttyUSB0"}
                               << 0 << ""
                               << "--port given twice (COM1, /dev/ttyUSB0)";
        QTest::newRow("twice the same")
            << QStringList{"check", "--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB0"} << 0 << ""
            << "--port given twice";
    }
    void ports() {
        QFETCH(QStringList, args);
        QFETCH(int, number);
        QFETCH(QString, name);
        QFETCH(QString, failure);
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        // The vector starts with the command word, followed by the options.
        const ParsedOptions parsed = parseOptions(a);
        // A row with an empty failure column must parse.
        if (!failure.isEmpty()) {
            QVERIFY(!parsed.options);
            QVERIFY2(QString::fromStdString(parsed.error).startsWith(failure),
                     parsed.error.c_str());
            return;
        }
        QVERIFY2(parsed.options, parsed.error.c_str());
        const TransferOptions& o = *parsed.options;
        // value_or(0) lets an absent port match the column's 0.
        QCOMPARE(o.job.port.value_or(0), number);
        // An absent portName is compared as an empty string.
        QCOMPARE(QString::fromStdString(o.portName ? o.portName->text() : ""), name);
    }

    // An option after one that takes a value is refused, not taken as the value.
    void optionIsNoValue_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("-o --json") << QStringList{"receive", "-o", "--json"};
        QTest::newRow("-o --quiet") << QStringList{"receive", "-o", "--quiet"};
        QTest::newRow("-o -q") << QStringList{"receive", "-o", "-q"};
        QTest::newRow("--dir --if-changed") << QStringList{"receive", "--dir", "--if-changed"};
        QTest::newRow("--log --json") << QStringList{"check", "--log", "--json"};
        QTest::newRow("--port --json") << QStringList{"check", "--port", "--json"};
        // -1 is refused as an option because it begins with -, even though --retries takes a
        // number.
        QTest::newRow("--retries -1") << QStringList{"check", "--retries", "-1"};
    }
    void optionIsNoValue() {
        QFETCH(QStringList, args);
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        const ParsedOptions parsed = parseOptions(a);
        QVERIFY(!parsed.options);
        // In every row, a[1] is the option and a[2] is the text that was refused as its value.
        const std::string option = a[1], value = a[2];
        QCOMPARE(QString::fromStdString(parsed.error),
                 QString::fromStdString(option + " needs a value, not the option " + value +
                                        " (a name that begins with - is written ./" + value + ")"));
        // The same name written as a path is a value.
        a[2] = "./" + value;
        // Only the options that take a path are expected to accept the ./ form; for --port and
        // --retries the rewritten value is not checked.
        if (option == "-o" || option == "--dir" || option == "--log")
            QVERIFY2(parseOptions(a).options, parseOptions(a).error.c_str());
    }

    // A comment holding a tab, line breaks and escape sequences stays inside
    // its quotes on one line, and the JSON line holds no control character.
    void commentWithControlsStaysOnOneLine() {
        const ParsedOptions parsed = parseOptions({"receive"});
        QVERIFY(parsed.options);
        TransferOutcome o;
        // 21793 bytes of program text give the byte count that appears in the expected line.
        o.program = std::string(21793, 'x');
        // The comment mixes a tab, CR LF, an escape byte, a two-byte sequence, 0x7F and a double
        // quote, and the expected line shows how each one is escaped inside the quotes.
        o.comment = "A\tB\r\n\x1B[31mC\xC2\x9B\x7F\"";
        o.path = "/b/out.R74";
        QCOMPARE(resultLine(*parsed.options, o, "COM1"),
                 "received 21793 bytes, comment \"A\\tB\\r\\n\\x1B[31mC\\u009B\\x7F\\\"\", "
                 "from COM1 into /b/out.R74");
        // The JSON object is built from the same outcome, so the checks below cover the same
        // comment text.
        const QJsonObject object = resultObject(*parsed.options, o, "COM1", nullptr, 0, 1.0);
        const QByteArray line = jsonLine(object);
        // Every byte of the JSON line must be at least 0x20 and must not be 0x7F.
        for (const char c : line) {
            const auto b = static_cast<unsigned char>(c);
            QVERIFY2(b >= 0x20 && b != 0x7F, line.constData());
        }
        // The two-byte sequence must not appear raw either; it passes the byte check above only
        // because each of its bytes is at least 0x20.
        QVERIFY2(!line.contains("\xC2\x9B"), line.constData());
        // Read back, it is the comment itself.
        QCOMPARE(QJsonDocument::fromJson(line).object(), object);
        QCOMPARE(QJsonDocument::fromJson(line).object()["comment"].toString().toStdString(),
                 o.comment);
    }

    // Other value options keep the last one given.    // Other value options keep the last one
    // given.
    void otherOptionsRepeated() {
        // Repeating --retries and --settings is accepted and the last value wins, unlike --port.
        const ParsedOptions parsed =
            parseOptions({"send", "a.R74", "--retries", "1", "--retries", "3", "--settings",
                          "9600,n,8,1", "--settings", "19200,e,8,1"});
        QVERIFY(parsed.options);
        QCOMPARE(parsed.options->job.retries, 3);
        QCOMPARE(parsed.options->job.settings.value_or(""), std::string("19200,e,8,1"));
        // The positional argument after send becomes sendFile even when options follow it.
        QCOMPARE(parsed.options->job.sendFile, std::string("a.R74"));
    }

    // One language for the whole line: the run's.
    void resultLinesSpeakTheRunsLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("progress");
        QTest::newRow("Czech") << 0
                               << "check: chyba portu na /dev/ttyUSB0: port nelze otevřít: busy"
                               << "[###############...............] 50/100 bajtů  50%";
        QTest::newRow("English")
            << 1 << "check port error on /dev/ttyUSB0: the port cannot be opened: busy"
            << "[###############...............] 50/100 bytes  50%";
        QTest::newRow("German")
            << 2 << "check: Portfehler an /dev/ttyUSB0: der Port lässt sich nicht öffnen: busy"
            << "[###############...............] 50/100 Bytes  50%";
    }
    void resultLinesSpeakTheRunsLanguage() {
        QFETCH(int, language);
        QFETCH(QString, line);
        QFETCH(QString, progress);
        const ParsedOptions parsed = parseOptions({"check"});
        QVERIFY(parsed.options);
        TransferOutcome o;
        o.result = TransferResult::PortError;
        o.language = static_cast<std::int16_t>(language);
        // say() builds the message in the outcome's language, so the whole result line is in one
        // language.
        o.message = say(o.language, Say::PortCannotOpen, {"busy"});
        QCOMPARE(resultLine(*parsed.options, o, "/dev/ttyUSB0"), line);
        // With 50 of 100 bytes done, 15 of the 30 bar cells are '#' and the line shows 50%.
        QCOMPARE(progressLine(o.language, 50, 100, 0), progress);
        // The JSON keeps its words whatever the language: scripts read them.
        const QJsonObject json =
            resultObject(*parsed.options, o, "/dev/ttyUSB0", nullptr, 1797127200, 1.0);
        // The result word is the same in every row, whatever the language.
        QCOMPARE(json["result"].toString(), "port error");
        // In every language row, a PortError outcome reports exit code 5.
        QCOMPARE(json["exit"].toInt(), 5);
        QCOMPARE(json["time"].toString(), "2026-12-13T02:00:00Z");
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(QtOptions)
#include "QtOptions_test.moc"
