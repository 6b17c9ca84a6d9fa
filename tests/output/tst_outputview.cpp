// The data log's and the data service's buttons: the choice of the log file, with the question
// about an existing one, and the server's start and stop, as the window shows them. What the
// session does with them is tst_output's.
#include "dialogfixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using fixture::messages;

namespace {

// Answers the modal dialogs that the log button opens: the file dialog gets the name, the
// question gets the button with the given text.
class ModalAnswerer : public QObject
{
public:
    ModalAnswerer(const QString &fileName, const QString &button)
        : m_fileName(fileName), m_button(button)
    {
        // m_timer is a member, so the polling stops when the answerer goes out of scope; each test
        // makes one before its click so it is already ticking when a modal dialog opens.
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
        m_timer.start(10);
    }
    // Set only when the question box appears; the tests read it while the answerer is still alive.
    bool sawQuestion = false;
    // Written by every other message box, so the last such box decides its value.
    bool sawCritical = false;

private:
    // Runs on every tick; with no modal widget, or one of another kind, it does nothing and the
    // next tick tries again.
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            // A failing QCOMPARE or QVERIFY here returns from answer() and marks the running test
            // as failed.
            QCOMPARE(files->objectName(), QStringLiteral("logfiledialog"));
            QCOMPARE(files->windowTitle(), QStringLiteral("Select file for data logging"));
            // An empty name cancels the file dialog, which is how logFileFailures() makes its
            // first click come to nothing.
            if (m_fileName.isEmpty()) {
                files->reject();
            } else {
                // selectFile() leaves a focused name field alone, so type into it.
                auto *nameEdit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(nameEdit);
                nameEdit->setText(m_fileName);
                static_cast<QDialog *>(files)->accept();
            }
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (box->windowTitle() == QLatin1String("Data file")) {
                sawQuestion = true;
                QCOMPARE(box->text(), QStringLiteral("File exists, what would you like to do?"));
                QCOMPARE(box->defaultButton()->text(), QStringLiteral("Append"));
                // With no button text matching, nothing is clicked and the box is met again on the
                // next tick.
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == m_button)
                        button->click();
                }
            } else {
                sawCritical = box->windowTitle() == QLatin1String("Opening data file")
                              && box->text() == QLatin1String("Failed to open file");
                // Accepting closes the box so the click that led to it can return.
                box->accept();
            }
        }
    }

    QString m_fileName;
    QString m_button;
    QTimer m_timer;
};

// Gives an empty array when the file cannot be opened, so a missing file and an empty one compare
// the same.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestOutputView : public QObject
{
    Q_OBJECT

private slots:
    void logFileChoices_data();
    void logFileChoices();
    void logFileFailures();
    void serverButton();
};

// exists creates the file beforehand, button answers the question, kept is what the file must
// still start with after a write, and opened is whether the log ends up open.
void TestOutputView::logFileChoices_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<bool>("opened");

    QTest::newRow("new file") << false << QString() << QByteArray() << true;
    QTest::newRow("append") << true << "Append" << QByteArray("old line\n") << true;
    QTest::newRow("overwrite") << true << "Overwrite" << QByteArray() << true;
    QTest::newRow("cancel") << true << "Cancel" << QByteArray("old line\n") << false;
}

// The question comes for an existing file only, and its answer is how the file is opened.
void TestOutputView::logFileChoices()
{
    QFETCH(bool, exists);
    QFETCH(QString, button);
    QFETCH(QByteArray, kept);
    QFETCH(bool, opened);

    // The directory and the log file in it are removed when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.log"));
    // The "old line\n" written here is what the "append" and "cancel" rows expect to find still at
    // the start of the file.
    if (exists) {
        // The file closes at the end of this block, so its content is on disk before the button
        // looks for it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old line\n");
    }
    auto dialog = fixture::makeDialog();
    fixture::setTable(*dialog, {{1}});
    {
        ModalAnswerer answerer(path, button);
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
        // No question comes for a new file, which is why its row has an empty button.
        QCOMPARE(answerer.sawQuestion, exists);
    }
    QCOMPARE(dialog->session()->logFile()->file().isOpen(), opened);
    QCOMPARE(dialog->PushButtonStartStopLog->isChecked(), opened);
    // Cancel leaves the log closed, the button unchecked, no message and the old content
    // untouched.
    if (!opened) {
        QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Start Log"));
        QVERIFY(messages(*dialog).isEmpty());
        QCOMPARE(fileContent(path), kept);
        return;
    }
    QCOMPARE(messages(*dialog), QStringList{QStringLiteral("Opened data file: ") + path});
    QCOMPARE(dialog->LineEditLogFileName->text(), QStringLiteral("data.log"));
    QVERIFY(dialog->LineEditLogFileName->isEnabled());
    QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Stop Log"));

    // A collected cycle is written so that startsWith(kept) means something: for "append" the old
    // line must stay first, while for "overwrite" and "new file" kept is empty and any content
    // passes.
    fixture::collect(*dialog->session(), 0, 0, 0, 42);
    dialog->session()->logFile()->write(dialog->session()->completedCycle());
    QVERIFY(fileContent(path).startsWith(kept));

    // After quit() the name field is disabled but still shows the chosen name.
    dialog->quit();
    QVERIFY(!dialog->LineEditLogFileName->isEnabled());
    QCOMPARE(dialog->LineEditLogFileName->text(), QStringLiteral("data.log"));
}

void TestOutputView::logFileFailures()
{
    auto dialog = fixture::makeDialog();
    {
        // No name given, so the file dialog is rejected and the button must stay unchecked at
        // Start Log.
        ModalAnswerer cancelled{QString(), QString()};
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
    }
    QVERIFY(!dialog->PushButtonStartStopLog->isChecked());
    QCOMPARE(dialog->PushButtonStartStopLog->text(), QStringLiteral("Start Log"));

    QTemporaryDir dir;
    // The "missing" subdirectory is never created, so opening this path fails and a critical box
    // follows.
    const QString unreachable = dir.filePath(QStringLiteral("missing/data.log"));
    {
        ModalAnswerer answerer(unreachable, QString());
        QTest::mouseClick(dialog->PushButtonStartStopLog, Qt::LeftButton);
        QVERIFY(answerer.sawCritical);
    }
    QVERIFY(!dialog->PushButtonStartStopLog->isChecked());
    QVERIFY(!dialog->session()->logFile()->file().isOpen());
    // No "Opened data file" line, since nothing was opened.
    QVERIFY(messages(*dialog).isEmpty());
}

// The button stops the service and starts it on the port the box shows, which can be changed
// only while it is stopped; a port that cannot be had leaves the button at Stop.
void TestOutputView::serverButton()
{
    // The scripted dialog starts with the service running, so this first click stops it.
    auto dialog = fixture::makeScriptedDialog();
    dialog->PushButtonStartStopServer->click();
    QCOMPARE(dialog->PushButtonStartStopServer->text(), QStringLiteral("Start"));
    QVERIFY(dialog->SpinBoxServerPortNo->isEnabled());
    QVERIFY(!dialog->session()->tcpService()->server());

    const int port = fixture::freeServerPort();
    dialog->SpinBoxServerPortNo->setValue(port);
    dialog->PushButtonStartStopServer->click();
    QCOMPARE(dialog->PushButtonStartStopServer->text(), QStringLiteral("Stop"));
    QVERIFY(!dialog->SpinBoxServerPortNo->isEnabled());
    QVERIFY(dialog->session()->tcpService()->server()->isListening());
    // serverPort() is a quint16, cast so it compares with the int port.
    QCOMPARE(int(dialog->session()->tcpService()->server()->serverPort()), port);

    // Holding a port here makes the dialog's later listen on the same port fail.
    QTcpServer occupier;
    QVERIFY(occupier.listen(QHostAddress::Any, quint16(fixture::freeServerPort())));
    // This click stops the service, since the spin box can be changed only while the service is
    // stopped.
    dialog->PushButtonStartStopServer->click();
    dialog->SpinBoxServerPortNo->setValue(occupier.serverPort());
    // Cleared so the failure line is the first message; value(0) gives an empty string if there is
    // none, and the check then fails.
    dialog->clearDiagnostic();
    dialog->PushButtonStartStopServer->click();
    QVERIFY(messages(*dialog).value(0).startsWith(
        QStringLiteral("###Failed to listen on TCP port %1: ").arg(occupier.serverPort())));
    QCOMPARE(dialog->PushButtonStartStopServer->text(), QStringLiteral("Stop"));
}

QTEST_MAIN(TestOutputView)
#include "tst_outputview.moc"
