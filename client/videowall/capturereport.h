#pragma once
// What the operator is told when a live capture ends by itself or without its clip in the Captures
// folder: which source, when, why, and where the clip is.
#include <QDateTime>
#include <QObject>
#include <QString>

class tcExportSink;

class tcCaptureReport : public QObject
{
    Q_OBJECT
public:
    // The end of that clip writer's capture is reported, also when its tile is gone by then.
    static void watch(tcExportSink *apWriter);
    // The box's text; empty when there is nothing to tell (ended on request, the clip saved).
    // astrCause: why it ended by itself (empty: on request); astrReason, astrPath: the writer's report.
    static QString text(const QString &astrSource, const QDateTime &adtEnded, const QString &astrCause,
                        bool abSuccess, const QString &astrReason, const QString &astrPath);

public slots:
    void slot_exportComplete(QString astrSource, bool abSuccess, QString astrReason, QString astrPath);
};
