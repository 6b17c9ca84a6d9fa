#include "bsensorclient.h"
#include "clientoptions.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

namespace {
constexpr int exitBadArguments = 2;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BSENSOR_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    ClientOptions options;
    switch (options.parse(QCoreApplication::arguments())) {
    case ClientOptions::Outcome::ShowHelp:
        out << options.helpText;
        return BsensorClient::exitSuccess;
    case ClientOptions::Outcome::ShowVersion:
        out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
            << '\n';
        return BsensorClient::exitSuccess;
    case ClientOptions::Outcome::Error:
        err << "bsensor-client: " << options.errorText << '\n'
            << "Try 'bsensor-client --help' for more information.\n";
        return exitBadArguments;
    case ClientOptions::Outcome::Run:
        break;
    }

    BsensorClient client(options, out, err);
    QObject::connect(&client, &BsensorClient::finished, &app,
                     [](int exitCode) { QCoreApplication::exit(exitCode); });
    QTimer::singleShot(0, &client, &BsensorClient::start);
    return QCoreApplication::exec();
}
