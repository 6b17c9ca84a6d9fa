/*
 * Drives a headless Chromium through chromedriver's HTTP WebDriver interface on a loopback port.
 * start() launches the driver, polls /status until it is ready, and opens one browser session.
 * navigate(), execute(), click() and screenshot() then each send requests within that session.
 * Every request goes through call(), which blocks on a local event loop, returns the reply's
 * "value" and leaves in m_error what failed. The destructor ends the session before it stops the
 * driver.
 */
#include "webdriver.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

namespace {
const char *const Browser = "chromium";
const char *const Driver = "chromedriver";
// The key under which a found element's id comes back; click() reads it.
const char *const ElementKey = "element-6066-11e4-a52e-4f735466cecf";
constexpr int DriverStartMs = 20000;
constexpr int PollMs = 100;

// Port 0 lets the system pick a free port; the probe releases it again on return, and 0 means that
// listening failed.
int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
} // namespace

WebDriver::WebDriver()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
}

WebDriver::~WebDriver()
{
    // Closes the browser session while the driver is still running to answer.
    if (!m_session.isEmpty())
        call("DELETE", QStringLiteral("/session/%1").arg(m_session));
    if (m_driver.state() != QProcess::NotRunning) {
        m_driver.terminate();
        if (!m_driver.waitForFinished(5000))
            m_driver.kill();
        m_driver.waitForFinished(5000);
    }
}

bool WebDriver::available(QString *missing)
{
    for (const char *program : {Browser, Driver}) {
        // Looks in PATH and reports the first program that is missing.
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            *missing = QStringLiteral("%1 is not installed (Debian packages chromium and "
                                      "chromium-driver)")
                           .arg(QLatin1String(program));
            return false;
        }
    }
    return true;
}

bool WebDriver::start(int width, int height, QString *error)
{
    m_port = freePort();
    // Merged so that readAll() below gives both streams for the failure message.
    m_driver.setProcessChannelMode(QProcess::MergedChannels);
    m_driver.start(QStandardPaths::findExecutable(QLatin1String(Driver)),
                   {QStringLiteral("--port=%1").arg(m_port)});
    if (!m_driver.waitForStarted()) {
        *error = QStringLiteral("chromedriver did not start: ") + m_driver.errorString();
        return false;
    }
    bool ready = false;
    // waited counts only the 100 ms sleeps, so the time the status calls take comes on top of the
    // 20 s.
    for (int waited = 0; waited < DriverStartMs && !ready; waited += PollMs) {
        ready = call("GET", QStringLiteral("/status"))
                    .toObject()
                    .value(QLatin1String("ready"))
                    .toBool();
        if (!ready)
            QThread::msleep(PollMs);
    }
    if (!ready) {
        *error = QStringLiteral("chromedriver not ready: ")
                 + QString::fromLocal8Bit(m_driver.readAll());
        return false;
    }
    const QJsonArray arguments{QStringLiteral("--headless=new"),
                               QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"),
                               QStringLiteral("--disable-dev-shm-usage"),
                               QStringLiteral("--no-first-run"),
                               QStringLiteral("--no-proxy-server"),
                               QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
    const QJsonObject chrome{
        {QStringLiteral("binary"), QStandardPaths::findExecutable(QLatin1String(Browser))},
        {QStringLiteral("args"), arguments}};
    // alwaysMatch requires these capabilities; the Chrome options name the browser binary found in
    // PATH and its command line.
    const QJsonObject capabilities{
        {QStringLiteral("alwaysMatch"),
         QJsonObject{{QStringLiteral("browserName"), QStringLiteral("chrome")},
                     {QStringLiteral("goog:chromeOptions"), chrome}}}};
    const QJsonValue session = call("POST", QStringLiteral("/session"),
                                    {{QStringLiteral("capabilities"), capabilities}});
    m_session = session.toObject().value(QLatin1String("sessionId")).toString();
    if (m_session.isEmpty()) {
        *error = QStringLiteral("no browser session: ") + m_error;
        return false;
    }
    return true;
}

bool WebDriver::navigate(const QString &url)
{
    call("POST", QStringLiteral("/session/%1/url").arg(m_session), {{QStringLiteral("url"), url}});
    return m_error.isEmpty();
}

QJsonValue WebDriver::execute(const QString &script, const QJsonArray &arguments)
{
    // The script's return value comes back as JSON; an error in the script is left in m_error, not
    // in the result.
    return call("POST", QStringLiteral("/session/%1/execute/sync").arg(m_session),
                {{QStringLiteral("script"), script}, {QStringLiteral("args"), arguments}});
}

bool WebDriver::click(const QString &cssSelector)
{
    const QJsonValue element = call("POST", QStringLiteral("/session/%1/element").arg(m_session),
                                    {{QStringLiteral("using"), QStringLiteral("css selector")},
                                     {QStringLiteral("value"), cssSelector}});
    // Empty when no element matches, since the error reply's value has no such key.
    const QString id = element.toObject().value(QLatin1String(ElementKey)).toString();
    if (id.isEmpty())
        return false;
    // A POST always sends a JSON object, so this request sends {}.
    call("POST", QStringLiteral("/session/%1/element/%2/click").arg(m_session, id), {});
    return m_error.isEmpty();
}

QByteArray WebDriver::screenshot()
{
    const QJsonValue png = call("GET", QStringLiteral("/session/%1/screenshot").arg(m_session));
    // The value is the PNG in Base64; any failure gives an empty array.
    return QByteArray::fromBase64(png.toString().toLatin1());
}

// The reply's "value"; m_error says what failed (empty when nothing did).
QJsonValue WebDriver::call(const QByteArray &verb, const QString &path, const QJsonObject &body)
{
    m_error.clear();
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Only POST carries a body; GET and DELETE send none.
    const QByteArray payload = verb == "POST" ? QJsonDocument(body).toJson(QJsonDocument::Compact)
                                              : QByteArray();
    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, payload);
    QEventLoop loop;
    QTimer::singleShot(CallTimeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop ends on finished or after CallTimeoutMs, whichever comes first.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        m_error = QStringLiteral("%1 %2: no answer").arg(QString::fromLatin1(verb), path);
    }
    // The body is read even for an error status, since a WebDriver error carries its message in
    // value.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonValue value = answer.value(QLatin1String("value"));
    if (m_error.isEmpty() && reply->error() != QNetworkReply::NoError)
        m_error = QStringLiteral("%1 %2: %3 %4")
                      .arg(QString::fromLatin1(verb), path, reply->errorString(),
                           value.toObject().value(QLatin1String("message")).toString());
    // The reply belongs to the caller and is deleted when the event loop next runs.
    reply->deleteLater();
    return value;
}
