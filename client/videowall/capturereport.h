#pragma once
// What the operator is told when a live capture ends without its clip in the Captures folder.
#include <QObject>
#include <QString>

class tcCaptureReport : public QObject
{
    Q_OBJECT
public:
    // The end of that clip writer's capture is reported, also when its tile is gone by then.
    static void watch(QObject *apWriter);

public slots:
    void slot_exportComplete(QString astrSource, bool abSuccess, QString astrReason, QString astrPath);
};
