/*
 * Checks that a path exists, then hands it as a URL to a replaceable handler, with a warning box
 * for either failure. The handler is one process-wide function, which setOpener swaps and
 * openLocal looks up at each call.
 */
#include "desktopopener.h"

#include "constants.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
std::function<bool(const QUrl &)> &opener()
{
    // Built on first use, and empty until setOpener fills it.
    static std::function<bool(const QUrl &)> f;
    return f;
}
} // namespace

QString tnDesktop::userGuidePath()
{
    return QDir::cleanPath(QStringLiteral("%1%2%3").arg(QCoreApplication::applicationDirPath(),
                                                        QString(QDir::separator()), tnConst::kUserManual));
}

bool tnDesktop::openLocal(QWidget *apParent, const QString &astrPath)
{
    const QString shown = QDir::toNativeSeparators(astrPath);
    if (!QFileInfo::exists(astrPath)) {
        tnMsgBox::warning(apParent, QObject::tr("File not Found"), QObject::tr("%1 does not exist.").arg(shown));
        return false;
    }
    const QUrl url = QUrl::fromLocalFile(astrPath);
    // An empty function selects the desktop's own handler; false from either one leads to the
    // second box.
    if (!(opener() ? opener()(url) : QDesktopServices::openUrl(url))) {
        tnMsgBox::warning(apParent, QObject::tr("Unable to Open"),
                          QObject::tr("No program is available to open %1.").arg(shown));
        return false;
    }
    return true;
}

void tnDesktop::setOpener(std::function<bool(const QUrl &)> afOpen)
{
    opener() = std::move(afOpen);
}
