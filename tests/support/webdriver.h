#ifndef WEBDRIVER_H
#define WEBDRIVER_H

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

// A headless Chromium driven through chromedriver with WebDriver's HTTP JSON protocol (W3C):
// enough for the web view's tests and benchmarks to load a page, run a script in it, click and
// take a screenshot. Every call waits, running the caller's event loop.
class WebDriver
{
public:
    static constexpr int CallTimeoutMs = 30000;

    WebDriver();
    ~WebDriver(); // ends the session and chromedriver

    WebDriver(const WebDriver &) = delete;
    WebDriver &operator=(const WebDriver &) = delete;

    // chromium and chromedriver found on PATH; else the reason to skip.
    static bool available(QString *missing);
    // Starts chromedriver and a headless browser of this window size; false with a reason.
    bool start(int width, int height, QString *error);

    bool navigate(const QString &url);
    // The script's return value (a function body: "return document.title;").
    QJsonValue execute(const QString &script, const QJsonArray &arguments = {});
    bool click(const QString &cssSelector);
    // PNG bytes; empty on failure.
    QByteArray screenshot();
    QString lastError() const { return m_error; }

private:
    QJsonValue call(const QByteArray &verb, const QString &path, const QJsonObject &body = {});

    QProcess m_driver;
    QNetworkAccessManager m_network;
    int m_port = 0;
    QString m_session;
    QString m_error;
};

#endif
