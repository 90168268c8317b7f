// Layout names: the standard layout's family and its numbered grids, the
// reserved and the legacy names, and the operator's own layouts as the
// settings database holds them.
#include "layoutnames.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"

#include <QRegularExpression>

namespace LayoutNames {

bool isStandard(const QString &astrName)
{
    return astrName == tnConst::kLayoutStandard;
}

bool isNotStandard(const QString &astrName)
{
    return !isStandard(astrName);
}

bool isNull(const QString &astrName)
{
    return astrName == tnConst::kLayoutNull;
}

bool isReserved(const QString &astrName)
{
    return astrName.startsWith(QLatin1Char('@'));
}

bool isStandardFamily(const QString &astrName)
{
    return astrName.startsWith(tnConst::kLayoutStandard, Qt::CaseInsensitive);
}

int standardIndex(const QString &astrName)
{
    static const QRegularExpression re(
        QStringLiteral("^%1\\d$").arg(QRegularExpression::escape(tnConst::kLayoutStandard)));
    return re.match(astrName).hasMatch() ? astrName.right(1).toInt() : 0;
}

int legacyIndex(const QString &astrName)
{
    static const QRegularExpression re(QStringLiteral("^layout\\d$"));
    return re.match(astrName).hasMatch() ? astrName.right(1).toInt() : 0;
}

QString standardName(int aiSize)
{
    return QStringLiteral("%1%2").arg(tnConst::kLayoutStandard).arg(aiSize);
}

QString baseName(const QString &astrName)
{
    return astrName.startsWith(tnConst::kLayoutStandard) ? tnConst::kLayoutStandard : astrName;
}

tmLayouts userLayouts()
{
    return gpSettingsDb ? gpSettingsDb->loadLayouts(2) : tmLayouts();
}

} // namespace LayoutNames
