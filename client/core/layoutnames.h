#pragma once
// Layout names: which names are the standard layout's, reserved or legacy, the
// standard name of a grid size, and the operator's own layouts read from the
// settings database.
#include <QMap>
#include <QSharedPointer>
#include <QString>

class LayoutRecord;
using tpLayoutRecord = QSharedPointer<LayoutRecord>;
using tmLayouts = QMap<QString, tpLayoutRecord>;

namespace LayoutNames {
bool isStandard(const QString &astrName);
bool isNotStandard(const QString &astrName);
bool isNull(const QString &astrName);
bool isReserved(const QString &astrName);
// Any name beginning with "@standard", in any letter case.
bool isStandardFamily(const QString &astrName);
int standardIndex(const QString &astrName);
int legacyIndex(const QString &astrName);
QString standardName(int aiSize);
QString baseName(const QString &astrName);
// The operator's layouts as the settings database holds them (none without one).
tmLayouts userLayouts();
} // namespace LayoutNames
