/*
 * Runs the command-line client. CommandLineFlow answers the parsed options and returns an exit
 * code unless the program should go on. A BsensorClient then writes to stdout and stderr, and its
 * finished signal ends the event loop with the code it carries.
 */
#include "bsensorclient.h"
#include "clientoptions.h"
#include "commandlineflow.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BSENSOR_VERSION));

    CommandLineFlow flow(QCoreApplication::applicationName(),
                         QCoreApplication::applicationVersion());
    flow.setRefusalHint(QStringLiteral("Try 'bsensor-client --help' for more information."));
    ClientOptions options;
    const int answered = flow.answer(options.parse(QCoreApplication::arguments()), options.helpText,
                                     options.errorText);
    if (answered != CommandLineFlow::Continue)
        return answered;

    QTextStream out(stdout);
    QTextStream err(stderr);
    BsensorClient client(options, out, err);
    QObject::connect(&client, &BsensorClient::finished, &app,
                     [](int exitCode) { QCoreApplication::exit(exitCode); });
    // Started from inside the event loop by a zero timer. A finished signal emitted at once then
    // reaches QCoreApplication::exit while exec runs; an exit called before exec would do nothing.
    QTimer::singleShot(0, &client, &BsensorClient::start);
    return QCoreApplication::exec();
}
