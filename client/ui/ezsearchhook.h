#pragma once
// How the playback date dialog opens the thumbnail search, which lives in a
// library above this one: that library sets the opener at program start.
#include <QDate>
#include <QDateTime>
#include <QSharedPointer>
#include <functional>

class LayoutRecord;
class QWidget;

// Runs the thumbnail search modally; on acceptance returns true and sets arChosen.
using tfEzSearchOpener = std::function<bool(QWidget *apParent, const QSharedPointer<LayoutRecord> &apLayout,
                                            const QDate &adDate, QDateTime &arChosen)>;

inline tfEzSearchOpener &ezSearchOpener()
{
    static tfEzSearchOpener gOpener;
    return gOpener;
}
