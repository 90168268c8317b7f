/*
 * Holds one list of model codes that all including files share.
 */
#pragma once
#include <QStringList>
inline const QStringList gslModelCodes{QStringLiteral("QRT7301A-K")};
