#ifndef DIALOGFIXTURE_H
#define DIALOGFIXTURE_H

// Shared by the tests that drive the real dialog: dialogs on channel 0 (the simulated node's
// bus, see startNode()) or on a scripted port, and the diagnostic messages they show.

#include "sessionfixture.h"
#include "vorezuvederare.h"

#include <QPlainTextEdit>
#include <QRegularExpression>

#include <memory>

namespace fixture {

// A dialog on channel 0, which startNode() makes the simulated node's bus.
inline std::unique_ptr<VorezuveDerare> makeDialog(
    const OperationTimeouts &timeouts = simulatedNodeTimeouts())
{
    auto dialog = std::make_unique<VorezuveDerare>(nullptr, timeouts, 0, ServerAccess(), nullptr,
                                                   nullptr, true);
    // The tests look at each command's result as its call returns.
    dialog->session()->setWaitingTransfers(true);
    dialog->clearDiagnostic();
    return dialog;
}

// A dialog on the given port (a scripted one or one made from it), by default with the
// program's own waits: the port records them without waiting.
inline std::unique_ptr<VorezuveDerare> makeDialogOn(
    std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts = OperationTimeouts())
{
    auto dialog = std::make_unique<VorezuveDerare>(std::move(port), timeouts, 0, ServerAccess(),
                                                   nullptr, nullptr, true);
    // The tests look at each command's result as its call returns.
    dialog->session()->setWaitingTransfers(true);
    dialog->clearDiagnostic();
    return dialog;
}

inline std::unique_ptr<VorezuveDerare> makeScriptedDialog()
{
    return makeDialogOn(std::make_unique<ScriptedPort>());
}

// The scripted port of a dialog made by makeScriptedDialog() or makeDialogOn().
template<typename Port = ScriptedPort>
Port *scriptedPort(const VorezuveDerare &dialog)
{
    return static_cast<Port *>(dialog.port());
}

// A valid module table set by hand: one list of addresses per string.
inline void setTable(VorezuveDerare &dialog, const QList<QList<int>> &strings)
{
    setTable(*dialog.session(), strings);
}

// The diagnostic messages without time stamps; CAN status lines are left out.
inline QStringList messages(const VorezuveDerare &dialog)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    QStringList result;
    const QStringList lines = dialog.ViewDiagnostic->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (match.hasMatch())
            result << line.mid(match.capturedLength());
    }
    return result;
}

} // namespace fixture

#endif
