/*
 * Settles how a program answers its command line. parse() turns one QCommandLineParser run into an
 * Outcome, and answer(), or its two halves answerHelpOrVersion() and refuse(), turns that Outcome
 * into output and an exit status. All output goes through writeLine(), which converts to the local
 * 8-bit encoding and flushes at once. An instance holds only the program name, version, refusal
 * hint and the two streams, so one can serve both parses of a program that parses twice.
 */
#include "commandlineflow.h"

#include <QCommandLineParser>

namespace {
// Added by QCommandLineParser::addHelpOption(): the help with Qt's own options as well, which
// these programs do not list apart.
const QString HelpAllName = QStringLiteral("help-all");
} // namespace

CommandLineFlow::CommandLineFlow(const QString &programName, const QString &version, std::FILE *out,
                                 std::FILE *err)
    : m_programName(programName), m_version(version), m_out(out), m_err(err)
{
}

CommandLineFlow::Outcome CommandLineFlow::parse(QCommandLineParser &parser,
                                                const QStringList &arguments,
                                                const QCommandLineOption &help,
                                                const QCommandLineOption *version,
                                                QString *errorText)
{
    // A failed parse still records the options it knew, so help and version can win.
    const bool parsed = parser.parse(arguments);
    // optionNames() holds only what the line named, so asking it warns of no undefined option.
    if (parser.isSet(help) || parser.optionNames().contains(HelpAllName))
        return Outcome::ShowHelp;
    // Only reached without help, so a line with both --help and --version answers with the help.
    if (version && parser.isSet(*version))
        return Outcome::ShowVersion;
    // The parse error is checked last, so "--version --bogus" still prints the version and exits 0
    // instead of being refused.
    if (!parsed) {
        *errorText = parser.errorText();
        return Outcome::Error;
    }
    return Outcome::Run;
}

int CommandLineFlow::answer(Outcome outcome, const QString &helpText,
                            const QString &errorText) const
{
    // Error goes to the error stream with status 2; the other three outcomes go on to
    // answerHelpOrVersion(), where Run yields Continue.
    if (outcome == Outcome::Error)
        return refuse(errorText);
    return answerHelpOrVersion(outcome, helpText);
}

int CommandLineFlow::answerHelpOrVersion(Outcome outcome, const QString &helpText) const
{
    switch (outcome) {
    case Outcome::ShowHelp:
        writeLine(m_out, helpText);
        return ExitSuccess;
    case Outcome::ShowVersion:
        writeLine(m_out, versionLine());
        return ExitSuccess;
    // Run and Error print nothing here, so a caller that parses twice can hand over the raw line's
    // outcome and leave errors to refuse() on the second parse.
    case Outcome::Run:
    case Outcome::Error:
        break;
    }
    return Continue;
}

int CommandLineFlow::refuse(const QString &reason) const
{
    complain(reason);
    // With no hint set, a refusal writes only the one reason line.
    if (!m_refusalHint.isEmpty())
        writeLine(m_err, m_refusalHint);
    return ExitBadArguments;
}

void CommandLineFlow::complain(const QString &text) const
{
    writeLine(m_err, m_programName + QStringLiteral(": ") + text);
}

QString CommandLineFlow::versionLine() const
{
    return m_programName + QLatin1Char(' ') + m_version;
}

void CommandLineFlow::writeLine(std::FILE *stream, const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    // A text that already ends with a line end, such as a help text, gets none added, so no blank
    // line follows it.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}
