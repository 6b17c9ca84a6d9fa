#ifndef COMMANDLINEFLOW_H
#define COMMANDLINEFLOW_H

#include <QString>
#include <QStringList>

#include <cstdio>

class QCommandLineOption;
class QCommandLineParser;

// The way every program of the system deals with its command line: QCommandLineParser parses
// it and the program's options class checks the values; this class settles the order of the
// answers and gives them, the same for all: the help text or the version line on standard
// output with status 0, "<program>: <reason>" on standard error with status 2 for bad
// arguments, or on to the run.
//
// A program that must answer --help and --version before its application object exists (which
// takes its own options out of the line) parses twice: answerHelpOrVersion() on the raw line,
// refuse() on what is left once the application object exists.
class CommandLineFlow
{
public:
    enum class Outcome { Run, ShowHelp, ShowVersion, Error };

    static constexpr int ExitSuccess = 0;
    static constexpr int ExitBadArguments = 2;
    // The answer when the program goes on.
    static constexpr int Continue = -1;

    // An empty version: the program has no --version. Output goes to out and err.
    CommandLineFlow(const QString &programName, const QString &version, std::FILE *out = stdout,
                    std::FILE *err = stderr);

    // A line printed after every refusal, such as where the help is.
    void setRefusalHint(const QString &line) { m_refusalHint = line; }

    // Parses the arguments (the program's name first) with a parser that holds help and, when
    // it is not null, version. Help wins over everything else on the line, then version, so
    // that both answer even when other arguments are wrong; Qt's --help-all counts as help.
    // Error with the parser's reason in *errorText.
    static Outcome parse(QCommandLineParser &parser, const QStringList &arguments,
                         const QCommandLineOption &help, const QCommandLineOption *version,
                         QString *errorText);

    // Gives the answer to an outcome and returns the exit status, Continue for Run.
    int answer(Outcome outcome, const QString &helpText, const QString &errorText) const;
    // Answers help and version only: their exit status, else Continue.
    int answerHelpOrVersion(Outcome outcome, const QString &helpText) const;
    // Bad arguments: "<program>: <reason>" and the hint; ExitBadArguments.
    int refuse(const QString &reason) const;
    // "<program>: <text>" on the error stream, for a failure beyond the command line.
    void complain(const QString &text) const;
    // "<program> <version>".
    QString versionLine() const;

private:
    // The text, then a line end unless it ends with one; flushed, since the stream often goes
    // to a pipe that is watched.
    static void writeLine(std::FILE *stream, const QString &text);

    QString m_programName;
    QString m_version;
    QString m_refusalHint;
    std::FILE *m_out;
    std::FILE *m_err;
};

#endif
