/*
 * Tests CommandLineFlow in two stages. parse runs a QCommandLineParser over an argument list and
 * returns an Outcome plus an error message. answer and answerHelpOrVersion turn an Outcome into
 * text on two FILE streams and return a status. Capture gives each stream a temporary file that is
 * read back whole after the call. Outcomes travel through the data tables as ints and are cast
 * back.
 */
#include "commandlineflow.h"

#include <QCommandLineParser>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

using Outcome = CommandLineFlow::Outcome;

// What the flow wrote to one of its streams.
class Capture
{
public:
    // If tmpfile returns null, the unique_ptr holds null and fclose is never called. answer checks
    // file() before any stream is used.
    Capture() : m_file(std::tmpfile(), &std::fclose) { }
    std::FILE *file() const { return m_file.get(); }
    // Rewinds first, so the read sees everything written from the start, wherever the write
    // position was left.
    QByteArray text() const
    {
        QByteArray bytes;
        std::rewind(m_file.get());
        char buffer[256];
        std::size_t n = 0;
        // Reads 256-byte chunks until fread returns 0 at end of file.
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file.get())) > 0)
            bytes.append(buffer, qsizetype(n));
        return bytes;
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> m_file;
};

} // namespace

class TestCommandLineFlow : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void answer_data();
    void answer();
};

void TestCommandLineFlow::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    // With qtHelp true, Qt's help option is registered; with it false, a plain -h/--help option is
    // registered instead.
    QTest::addColumn<bool>("qtHelp");  // Qt's -h, --help, --help-all, else an own --help
    QTest::addColumn<bool>("version"); // the program has --version
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("error");

    const int run = int(Outcome::Run);
    const int help = int(Outcome::ShowHelp);
    const int version = int(Outcome::ShowVersion);
    const int error = int(Outcome::Error);
    // In these rows help wins over an earlier unknown option and over --version, and --version is
    // answered even though --name lacks its value.
    QTest::newRow("nothing") << QStringList{} << true << true << run << QString();
    QTest::newRow("a value") << QStringList{"--name", "x"} << true << true << run << QString();
    QTest::newRow("help") << QStringList{"-h"} << false << true << help << QString();
    QTest::newRow("help after an unknown option")
        << QStringList{"--bogus", "--help"} << true << true << help << QString();
    QTest::newRow("help before version")
        << QStringList{"--version", "--help"} << true << true << help << QString();
    QTest::newRow("version despite a missing value")
        << QStringList{"--version", "--name"} << false << true << version << QString();
    QTest::newRow("help-all is help")
        << QStringList{"--help-all"} << true << true << help << QString();
    // --help-all is known only through Qt's help option, so beside the plain one it is an unknown
    // option.
    QTest::newRow("help-all unknown beside an own help")
        << QStringList{"--help-all"} << false << true << error
        << QStringLiteral("Unknown option 'help-all'.");
    QTest::newRow("no version option") << QStringList{"--version"} << true << false << error
                                       << QStringLiteral("Unknown option 'version'.");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << true << true << error
                                    << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("missing value") << QStringList{"--name"} << true << true << error
                                   << QStringLiteral("Missing value after '--name'.");
}

void TestCommandLineFlow::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, qtHelp);
    QFETCH(bool, version);
    QCommandLineParser parser;
    // Qt's addHelpOption both registers the option and returns it. The plain option is only built
    // here and is registered below.
    const QCommandLineOption help = qtHelp ? parser.addHelpOption()
                                           : QCommandLineOption(
                                               {QStringLiteral("h"), QStringLiteral("help")},
                                               QStringLiteral("Shows this help."));
    if (!qtHelp)
        parser.addOption(help);
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Shows the version."));
    if (version)
        parser.addOption(versionOption);
    parser.addOption(QCommandLineOption(QStringLiteral("name"), QStringLiteral("A name."),
                                        QStringLiteral("NAME")));

    QString error;
    // "tool" is put first because QCommandLineParser takes the first argument as the program name
    // and skips it. The version option pointer is null when that option was never registered.
    const Outcome outcome = CommandLineFlow::parse(
        parser, QStringList{QStringLiteral("tool")} + arguments, help,
        version ? &versionOption : nullptr, &error);
    QTEST(int(outcome), "outcome");
    QTEST(error, "error");
}

void TestCommandLineFlow::answer_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("helpOrVersionOnly"); // the first step of a two-step parse
    QTest::addColumn<QString>("helpText");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    const int ok = CommandLineFlow::ExitSuccess;
    const int bad = CommandLineFlow::ExitBadArguments;
    const int goOn = CommandLineFlow::Continue;
    const QString hint = QStringLiteral("Try 'tool --help' for more information.");
    const QString usage = QStringLiteral("Usage: tool [options]\n");
    // Help text that already ends in a newline is written to stdout unchanged.
    QTest::newRow("help as it is")
        << int(Outcome::ShowHelp) << false << usage << hint << usage.toUtf8() << QByteArray() << ok;
    // answerHelpOrVersion adds the missing line end.
    QTest::newRow("help gets its line end")
        << int(Outcome::ShowHelp) << true << QStringLiteral("Usage: tool") << QString()
        << QByteArray("Usage: tool\n") << QByteArray() << ok;
    // The version line is the name, a space and the version.
    QTest::newRow("version") << int(Outcome::ShowVersion) << false << usage << hint
                             << QByteArray("tool 1.3.0\n") << QByteArray() << ok;
    // An error goes to stderr, prefixed with "tool: ", followed by the hint line when a hint is
    // set, and the status is ExitBadArguments.
    QTest::newRow("refusal with hint")
        << int(Outcome::Error) << false << usage << hint << QByteArray()
        << QByteArray("tool: no file\nTry 'tool --help' for more information.\n") << bad;
    QTest::newRow("refusal") << int(Outcome::Error) << false << usage << QString() << QByteArray()
                             << QByteArray("tool: no file\n") << bad;
    // In the first step an error is left unreported and Continue is returned, so a second parse
    // can report it.
    QTest::newRow("an error waits for the second step")
        << int(Outcome::Error) << true << usage << hint << QByteArray() << QByteArray() << goOn;
    // Run writes nothing and returns Continue.
    QTest::newRow("run") << int(Outcome::Run) << false << usage << hint << QByteArray()
                         << QByteArray() << goOn;
}

void TestCommandLineFlow::answer()
{
    QFETCH(int, outcome);
    QFETCH(bool, helpOrVersionOnly);
    QFETCH(QString, helpText);
    QFETCH(QString, hint);
    Capture out;
    Capture err;
    QVERIFY(out.file() && err.file());
    CommandLineFlow flow(QStringLiteral("tool"), QStringLiteral("1.3.0"), out.file(), err.file());
    // An empty hint turns off the hint line, as the "refusal" row expects.
    flow.setRefusalHint(hint);

    const QString error = QStringLiteral("no file");
    const int status = helpOrVersionOnly ? flow.answerHelpOrVersion(Outcome(outcome), helpText)
                                         : flow.answer(Outcome(outcome), helpText, error);
    QTEST(status, "status");
    QTEST(out.text(), "out");
    QTEST(err.text(), "err");
}

QTEST_GUILESS_MAIN(TestCommandLineFlow)
#include "tst_commandlineflow.moc"
