// The export run of tcExportDlg: workers, progress, completions, master file and summary.
#include "exportdlg.h"

#include "appglobals.h"
#include "clipexporter.h"
#include "ericconnection.h"
#include "exportpaths.h"
#include "httpconnection.h"
#include "messagebox.h"
#include "playcontroller.h"
#include "playercopy.h"
#include "tilehost.h"
#include "videonode.h"

#include "ui_exportdlg.h"

#include <QDebug>
#include <QDir>

#include <algorithm>

namespace {

const char *const kMasterFileFailure = "Failed to create master file for CQPlayer playback.";
// Frame intervals a clip's video may end short of what was recorded (the last frames in flight).
constexpr qint64 kShortIntervals = 5;

// The master file lists its entries by site, then channel; eric sessions have no site (-1), and a
// negative value is never shifted.
int entryKey(int aiSite, int aiChannel)
{
    // Site 2, channel 3 gives 515 (2 * 256 + 3), so a map on this key sorts by site first. Site -1
    // with channel 3 becomes -253 and comes before site 0. The order holds for channels 0 to 255;
    // a larger one would run into the site bits.
    return int((uint(aiSite) << 8) | uint(aiChannel));
}

} // namespace

// The written time is the sum over all streams, so the divisor grows with their number. For a 60 s
// span and two streams it is 600 * 2 = 1200, and 90000 ms written by both together give 75.
qint64 tcExportDlg::progressPercent(qint64 alWrittenMs, qint64 alSpanMs, int aiStreams)
{
    // A span under 100 ms would make the divisor 0.
    const qint64 divisor = qMax<qint64>(1, (alSpanMs / 100) * qMax(1, aiStreams));
    return qBound<qint64>(0, alWrittenMs / divisor, 100);
}

// Splits at the first colon only: "dvr:1:2" gives device "dvr" and source "1:2". An id without a
// colon is used whole for both.
tcRecordingEntry tcExportDlg::entryFor(const QString &astrFullId, const QString &astrPath)
{
    tcRecordingEntry entry;
    const int colon = astrFullId.indexOf(QLatin1Char(':'));
    entry.mstrDevice = colon < 0 ? astrFullId : astrFullId.left(colon);
    entry.mstrSource = colon < 0 ? astrFullId : astrFullId.mid(colon + 1);
    entry.mstrPath = astrPath;
    return entry;
}

// Cuts each segment to the asked range, sorts the pieces and adds up the time they cover, so gaps
// are left out. The result starts at the earliest piece, which may be later than the asked start.
tcExportDlg::tsRecorded tcExportDlg::recordedPart(qint64 alStartMs, qint64 alStopMs,
                                                 const QList<RecordingSegmentRecord> &alSegments)
{
    // With no segments to go by, the whole asked range counts as recorded; a stop before the start
    // gives 0.
    if (alSegments.isEmpty())
        return {alStartMs, qMax<qint64>(0, alStopMs - alStartMs)};
    QList<QPair<qint64, qint64>> parts;
    for (const RecordingSegmentRecord &seg : alSegments) {
        const qint64 from = qMax(alStartMs, seg.start.toMSecsSinceEpoch());
        // The length is in seconds. It is widened to 64 bits before the multiplication, as an int
        // of milliseconds would overflow after about 24 days.
        const qint64 to = qMin(alStopMs, seg.start.toMSecsSinceEpoch() + qint64(seg.len) * 1000);
        if (seg.start.isValid() && from < to)
            parts.append({from, to});
    }
    if (parts.isEmpty())
        return {alStartMs, 0};
    std::sort(parts.begin(), parts.end());
    tsRecorded r{parts.first().first, 0};
    qint64 reached = parts.first().first;
    // For pieces 0-10 s, 5-8 s and 12-15 s the loop adds 10, 0 and 3 s. The qMax at its end keeps
    // reached at 10 when the second piece ends earlier.
    for (const auto &part : qAsConst(parts)) { // overlapping segments count once
        const qint64 from = qMax(reached, part.first);
        if (part.second > from)
            r.mlMs += part.second - from;
        reached = qMax(reached, part.second);
    }
    return r;
}

// At 40 ms a frame the tolerance is 200 ms: of 60000 ms recorded, 59800 held passes and 59799
// counts as stopped early. An interval of 0 is taken as 1 ms.
bool tcExportDlg::videoStoppedEarly(qint64 alHeldMs, qint64 alRecordedMs, qint64 alIntervalMs)
{
    return alHeldMs < alRecordedMs - kShortIntervals * qMax<qint64>(1, alIntervalMs);
}

QString tcExportDlg::heldVideoText(const tsRecorded &asRecorded, qint64 alHeldMs)
{
    const auto hms = [](qint64 alMs) { return QDateTime::fromMSecsSinceEpoch(alMs).toString(QStringLiteral("HH:mm:ss")); };
    return tr(" The clip holds video from %1 to %2 (%3 s of %4 s).")
        .arg(hms(asRecorded.mlFromMs), hms(asRecorded.mlFromMs + alHeldMs))
        .arg(double(alHeldMs) / 1000, 0, 'f', 1)
        .arg(double(asRecorded.mlMs) / 1000, 0, 'f', 1);
}

// Returns an empty text when there is nothing to report. The held video is compared with what was
// recorded in the asked range, not with the range itself, so a known gap in the recording does not
// make a clip count as short.
QString tcExportDlg::shortVideoReason(const tpRTSPStreamer &apWorker, bool abTimedOut) const
{
    const auto *writer = qobject_cast<const tcClipExporter *>(apWorker->exporter());
    const qint64 held = writer ? writer->videoSpanMs() : 0;
    tpVideoNode channel = mpNode ? mpNode->videoNode(apWorker->mRecord.siteId, apWorker->mRecord.channel) : tpVideoNode();
    QList<RecordingSegmentRecord> segments;
    if (channel && mlAskedStopMs > mlAskedStartMs)
        segments = mpNode->recordingsAround(QDateTime::fromMSecsSinceEpoch(mlAskedStartMs), channel);
    const tsRecorded recorded = recordedPart(mlAskedStartMs, mlAskedStopMs, segments);
    if (abTimedOut)
        return tr("Stream timed out.") + (held > 0 ? heldVideoText(recorded, held) : QString());
    // An abort ends clips early on purpose.
    if (!writer || !mbExportRunning || !videoStoppedEarly(held, recorded.mlMs, writer->frameIntervalMs()))
        return QString();
    return tr("Video stopped early.") + heldVideoText(recorded, held);
}

void tcExportDlg::startRun()
{
    // These times must be set before startExports(), which hands msPlayTimes to each worker and
    // mlSpanMs to each writer.
    msPlayTimes.endTime = mdtExportStop.toMSecsSinceEpoch();
    msPlayTimes.base = mdtExportStart.toMSecsSinceEpoch();
    // The recorder's offset at the export's own start (a span may lie across a daylight change).
    if (mpNode)
        msPlayTimes.gmtOffset = mpNode->offsetAt(msPlayTimes.base);
    mlSpanMs = msPlayTimes.endTime - msPlayTimes.base;
    // Two flags name the corner: upper left sets both, lower left only mbWmkLeft, upper right only
    // mbWmkTop. With none of these three buttons checked both are false.
    mbWmkLeft = mpUi->pushButton_leftUp->isChecked() || mpUi->pushButton_leftDown->isChecked();
    mbWmkTop = mpUi->pushButton_leftUp->isChecked() || mpUi->pushButton_rightUp->isChecked();
    // The run's folder is made now, so that another run of the same name takes the next one.
    QString strError;
    mstrExportFolder = takeExportFolder(mpUi->lineEdit_exportFolder->text(), mstrHostName, mdtExportStart, &strError);
    if (mstrExportFolder.isEmpty()) {
        // The writers report what they meet there.
        mstrExportFolder = uniqueExportPath(mpUi->lineEdit_exportFolder->text(), mstrHostName, mdtExportStart);
        qDebug().noquote() << QStringLiteral("tcExportDlg: cannot make %1: %2").arg(mstrExportFolder, strError);
    }
    qDebug() << "Start Remote export in" << mstrExportFolder;

    // restorePlayback() tests the same condition to pick the call that undoes this one, so the two
    // places must change together.
    if (PlayController *c = controller()) {
        if (mpNode->restoresPlaybackAfterExport())
            c->suspendForExport();
        else
            c->play(false);
    }
    startExports(QTreeWidgetItemIterator(mpUi->treeWidget_channels, QTreeWidgetItemIterator::Checked));

    mbExportRunning = true;
    mpUi->groupBox_parms->setEnabled(false);
    mpUi->groupBox_channels->setEnabled(false);
    mpUi->groupBox_watermark->setEnabled(false);
    mpUi->groupBox_status->setEnabled(true);
    resetProgress();
}

void tcExportDlg::startExports(QTreeWidgetItemIterator aIt)
{
    // Stays null for other recorders and so picks the branch in the loop. The export mode begun
    // here is ended by finishExport().
    auto *eric = mbEricFamily ? qobject_cast<EricConnection *>(mpConnection.data()) : nullptr;
    if (eric)
        eric->beginExportMode();
    if (!mpConnection->isActive())
        mpConnection->tryConnect(true);
    for (; *aIt; ++aIt) {
        const int site = (*aIt)->data(0, Qt::UserRole).toInt();
        const int channel = (*aIt)->data(0, Qt::UserRole + 1).toInt();
        const RtspStreamRecord record = mpNode->streamRecord(true, channel, site);
        const tpVideoNode videoNode = mpNode->videoNode(site, channel);
        if (!videoNode)
            continue;
        tpRTSPStreamer worker;
        if (eric) {
            worker = eric->channelSession(channel, true);
            if (worker && tileHost())
                tileHost()->connectPlaybackSignals(worker.data(), nullptr);
        } else {
            worker = RTSPStreamer::create(record, mpNode, 1, true);
        }
        if (worker)
            startStreamExport(worker, videoNode);
    }
}

// Prepares one channel's writer and counts it as pending. The full id is the key under which
// slot_exportComplete() looks the worker up, so a completion must report the same name.
void tcExportDlg::startStreamExport(const tpRTSPStreamer &apWorker, const QSharedPointer<VideoNode> &apChannel)
{
    const QString name = apChannel->fullId();
    auto *writer = qobject_cast<tcClipExporter *>(apWorker->beginExportWithProgress(name, this));
    if (!writer) {
        // Left out of miPendingExports, so the run does not wait for this channel; the text
        // appears in the final summary.
        mlFailures << tr("Export from %1 failed with reason: %2").arg(name, tr("No clip writer available"));
        return;
    }
    writer->mstrExportDir = mstrExportFolder;
    writer->miContainer = miContainer;
    writer->mdtStart = mdtExportStart;
    writer->mbLiveCapture = false;
    writer->mlSpanMs = qMax<qint64>(1, mlSpanMs);
    if (mpUi->groupBox_watermark->isChecked()) {
        writer->mbWatermark = true;
        writer->mstrWatermarkFile = mstrWatermarkFile;
        writer->mbWmkLeft = mbWmkLeft;
        writer->mbWmkTop = mbWmkTop;
        writer->miWmkOffsetX = 10;
        writer->miWmkOffsetY = 10;
        writer->miQuality = miQuality;
    }
    apWorker->setPlayback(msPlayTimes);
    mmStreamers[name] = apWorker;
    ++miPendingExports;
}

// alProgress is the time added since the last call, not a total; all workers add to the same sum.
void tcExportDlg::slot_exportProgress(qint64 alProgress, QString astrStatus)
{
    Q_UNUSED(astrStatus)
    mlProgressMs += alProgress;
    const qint64 percent = progressPercent(mlProgressMs, mlSpanMs, mmStreamers.size());
    mpUi->progressBar_export->setValue(int(percent));
    mpUi->label_exportStatus->setText(percent > 99 ? tr("Finalizing files...")
                                                   : tr("%1% Complete").arg(percent));
}

// Records the outcome of one clip. The call that brings miPendingExports to 0 also closes the run:
// master file, player files, clean-up, then the summary.
void tcExportDlg::slot_exportComplete(QString astrDeviceName, bool afSuccess, QString astrReason, QString astrPath)
{
    qDebug() << "slot_site_exportComplete: " << astrDeviceName;
    const tpRTSPStreamer worker = mmStreamers.value(astrDeviceName);
    // Outcome: an entry, a failure text with its reason, or both: a clip that reached the folder is
    // listed, also when its stream timed out or its video stopped early.
    bool record = false, fail = false;
    QString reason = astrReason;
    if (worker) {
        record = afSuccess;
        fail = !afSuccess;
        // A reason given by the worker is kept; only without one is the clip checked for a timeout
        // or missing video. A successful clip found short then has both record and fail set.
        if (astrReason.isEmpty()) {
            const QString shortfall = shortVideoReason(worker, worker->noDataTimedOut());
            if (!shortfall.isEmpty()) {
                reason = shortfall;
                fail = true;
            }
        }
    } else {
        fail = !afSuccess;
    }
    if (record)
        mmEntries[entryKey(worker->mRecord.siteId, worker->mRecord.channel)] = entryFor(astrDeviceName, astrPath);
    if (fail)
        mlFailures << tr("Export from %1 failed with reason: %2").arg(astrDeviceName, reason);

    if (--miPendingExports > 0)
        return;
    miPendingExports = 0;
    // Must come before the summary is built, because a failed master file adds its own line to
    // mlFailures.
    writeMasterFile();
    if (mpUi->checkBox_exportCQPlayer->isChecked()) {
        mpUi->label_exportStatus->setText(tr("Exporting CQPlayer files..."));
        copyPlayerFiles(mstrExportFolder);
    }
    mpUi->label_exportStatus->setText(tr("Done!"));
    mpUi->progressBar_export->setValue(100);
    finishExport();
    qDebug() << "slot_site_exportComplete: " << mstrHostName << " -- END";

    const bool ok = mlFailures.isEmpty();
    const QString summary = ok ? tr("All exports completed successfully.")
                               : tr("Some exports were unsuccessful:") + QLatin1Char('\n') + mlFailures.join('\n');
    if (mbDestroying) {
        // The dialog is going away: no box on it.
        qWarning() << "tcExportDlg" << mstrHostName << summary;
        return;
    }
    if (ok)
        tnMsgBox::information(this, tr("Export Complete"), summary);
    else
        tnMsgBox::warning(this, tr("Export Failure"), summary);
    done(1);
}

void tcExportDlg::writeMasterFile()
{
    // No clip: nothing to list, and the run's folder goes when nothing else was left in it.
    if (mmEntries.isEmpty()) {
        QDir().rmdir(mstrExportFolder);
        return;
    }
    const QString path = QDir::cleanPath(mstrExportFolder + QDir::separator() +
                                         exportFileStem(mstrHostName, mdtExportStart) + QStringLiteral(".mst"));
    tcRecordingMasterFile master(path, this);
    tcRecordingSession session;
    session.mdtTime = mdtExportStart;
    session.mstrInfo = QStringLiteral("Some useful information");
    session.mlEntries = mmEntries.values();
    // The session is not written if the header fails; either failure gives one line in the
    // summary.
    if (!master.writeHeader() || !master.appendSession(session))
        mlFailures << tr(kMasterFileFailure);
}

// Undoes what startRun() and startExports() set up; a second call returns at once because the flag
// is cleared first. With it cleared, shortVideoReason() no longer reports a clip that was cut
// short, unless its stream timed out.
void tcExportDlg::finishExport()
{
    if (!mbExportRunning)
        return;
    mbExportRunning = false;
    // The loop runs over a copy, so a change to mmStreamers during endExport() cannot disturb it.
    const QMap<QString, tpRTSPStreamer> workers = mmStreamers;
    for (const tpRTSPStreamer &worker : workers)
        if (worker)
            worker->endExport();
    if (mbEricFamily)
        if (auto *eric = qobject_cast<EricConnection *>(mpConnection.data()))
            eric->endExportMode();
    restorePlayback();
}

void tcExportDlg::restorePlayback()
{
    PlayController *c = controller();
    if (!c || !mpNode)
        return;
    if (mpNode->restoresPlaybackAfterExport())
        c->resumeAfterExport();
    else
        c->play(true);
}
