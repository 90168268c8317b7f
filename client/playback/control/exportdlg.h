#pragma once
// The export dialog: picks channels, span, folder, format and watermark of a recorded export
// (exportdlg.cpp) and runs it: one clip writer per channel, the summed progress, the master
// file and the summary (exportrun.cpp). Lives on the GUI thread; not the clip writer itself.
#include "masterfile/recordingmasterfile.h"
#include "netnode.h"
#include "playtimes.h"
#include "recordingsearch.h"
#include "rtspstreamer.h"

#include <QDateTime>
#include <QDialog>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>
#include <QTreeWidgetItemIterator>

class HttpConnection;
class PlayController;
class Ui_tcExportDlgClass;
class VideoNode;

class tcExportDlg : public QDialog
{
    Q_OBJECT
public:
    tcExportDlg(const QString &astrHostName, const PlayTimes &asPlayTimes, QWidget *apParent = nullptr);
    ~tcExportDlg() override;

    // Returns at once, unshown, when the host could not be found.
    int exec() override;

    // Runs the dialog for a tile's stream at the controller's play times.
    static void run(const QString &astrNode, int aiSite, int aiChannel, QWidget *apParent);

    Ui_tcExportDlgClass *form() const { return mpUi; }
    bool isRunning() const { return mbExportRunning; }
    bool isInvalid() const { return mbInvalid; }
    int pendingExports() const { return miPendingExports; }
    int container() const { return miContainer; }
    int quality() const { return miQuality; }
    QString exportFolder() const { return mstrExportFolder; }
    QString watermarkFile() const { return mstrWatermarkFile; }
    QDateTime exportStart() const { return mdtExportStart; }
    QDateTime exportStop() const { return mdtExportStop; }
    QStringList failures() const { return mlFailures; }
    QMap<QString, tpRTSPStreamer> streamers() const { return mmStreamers; }
    // The percentage for written milliseconds over a span and a number of clips: never divides by
    // zero, stays within 0..100.
    static qint64 progressPercent(qint64 alWrittenMs, qint64 alSpanMs, int aiStreams);
    // A full id's device (before the first ':') and source (after it); both the whole id without ':'.
    static tcRecordingEntry entryFor(const QString &astrFullId, const QString &astrPath);
    // The recorded part of a span (epoch ms): its first moment and its length; the whole span when
    // no recording is known, a length of 0 when none lies in it.
    struct tsRecorded
    {
        qint64 mlFromMs = 0;
        qint64 mlMs = 0;
    };
    static tsRecorded recordedPart(qint64 alStartMs, qint64 alStopMs, const QList<RecordingSegmentRecord> &alSegments);
    // A clip whose video stops more than a few frame intervals short of what was recorded.
    static bool videoStoppedEarly(qint64 alHeldMs, qint64 alRecordedMs, qint64 alIntervalMs);
    // " The clip holds video from HH:mm:ss to HH:mm:ss (X.X s of Y.Y s)."
    static QString heldVideoText(const tsRecorded &asRecorded, qint64 alHeldMs);

public slots:
    void slot_pushButton_browseFolder();
    void slot_pushButton_exportStart();
    void slot_pushButton_exportStop();
    void slot_itemChanged();
    void slot_timespecChanged(QString text);
    void slot_format_toggled(bool);
    void slot_exportProgress(qint64 alProgress, QString astrStatus);
    void slot_exportComplete(QString astrDeviceName, bool afSuccess, QString astrReason, QString astrPath);

protected:
    void closeEvent(QCloseEvent *apEvent) override;
    void reject() override;

private:
    void initControls();
    void resetProgress();
    void setExportRange(qint64 alStart, qint64 alStop, qint64 alLowest, qint64 alHighest);
    qint64 exportSpanMs() const;
    bool confirmLongExport(qint64 alLimitMs);
    static void addChannelItem(QTreeWidgetItem *apParent, const QSharedPointer<VideoNode> &apChannel,
                               const QSet<QString> &ahShown, const QSet<QString> &ahSelected);
    // The run (exportrun.cpp).
    void startRun();
    void startExports(QTreeWidgetItemIterator aIt);
    void startStreamExport(const tpRTSPStreamer &apWorker, const QSharedPointer<VideoNode> &apChannel);
    void finishExport();
    void writeMasterFile();
    void restorePlayback();
    // The failure reason of a clip that reached the folder, empty when it is complete.
    QString shortVideoReason(const tpRTSPStreamer &apWorker, bool abTimedOut) const;
    bool askToLeaveRun();
    // After the run was ended: true while writers still finish, the last one then ends the dialog.
    bool awaitLateCompletions();
    PlayController *controller() const;

    Ui_tcExportDlgClass *mpUi;
    QMap<int, tcRecordingEntry> mmEntries;
    QMap<QString, tpRTSPStreamer> mmStreamers;
    QDateTime mdtExportStart;
    QDateTime mdtExportStop;
    QString mstrHostName;
    QString mstrExportFolder;
    int miTimeSpec = 0;
    int miQuality = 0;
    QString mstrWatermarkFile;
    bool mbWmkLeft = false;
    bool mbWmkTop = false;
    QStringList mlFailures;
    int miPendingExports = 0;
    PlayTimes msPlayTimes;
    bool mbEricFamily = false;
    int miContainer = 1;
    bool mbExportRunning = false;
    QMap<int, int> mmQualityBySlider;
    QSharedPointer<HttpConnection> mpConnection;
    tpNetNode mpNode;
    qint64 mlSpanMs = 0;
    qint64 mlAskedStartMs = 0; // the fields' instants at the start (before the eric shift)
    qint64 mlAskedStopMs = 0;
    qint64 mlProgressMs = 0;
    bool mbInvalid = false;
    bool mbDestroying = false; // no boxes while the destructor ends a run
};
