#pragma once
// A picture of a window for looking at it, when CQ_SHOT_DIR names a folder; no check uses it.
#include <QString>
#include <QWidget>

inline void shot(QWidget *apWindow, const QString &astrName)
{
    const QString out = qEnvironmentVariable("CQ_SHOT_DIR");
    if (!out.isEmpty() && apWindow)
        apWindow->grab().save(out + QStringLiteral("/%1.png").arg(astrName));
}
