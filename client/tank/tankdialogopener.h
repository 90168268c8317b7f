#pragma once
// How a tank recorder opens its Configure and Analytics dialogs, which live in a
// library above this one: that library sets the openers at program start.
#include <QSharedPointer>
#include <functional>

class TankConnection;

// Runs the dialog modally; the connection is null when missing or of another kind.
using tfTankDialogOpener = std::function<void(const QSharedPointer<TankConnection> &apConnection)>;

inline tfTankDialogOpener &tankConfigDialogOpener()
{
    static tfTankDialogOpener gOpener;
    return gOpener;
}

inline tfTankDialogOpener &tankAnalyticsDialogOpener()
{
    static tfTankDialogOpener gOpener;
    return gOpener;
}
