/*
 * Describes a tank recorder to the client: its timeouts and abilities, the RTSP addresses of live
 * and recorded video, and the menu entries for its dialogs. Two links to the device meet here. The
 * connection is looked up by name at each use, while the SDK login object is created by getSDK on
 * first need and deleted by the recorder. After releaseSDK the next getSDK call starts with a
 * fresh object.
 */
#include "tankrecorder.h"

#include "constants.h"
#include "logging.h"
#include "tankconnection.h"
#include "tankdialogopener.h"
#include "tanksdk.h"

#include <QAction>
#include <QMenu>

#include <QDateTime>

TankRecorder::TankRecorder() { mstrSeries = tnConst::kFamilyTank; }

TankRecorder::TankRecorder(const QString &astrName, const tsHostInfo &aHost)
    : DVRecorder(astrName, aHost, tnConst::kFamilyTank)
{
}

TankRecorder::TankRecorder(const QJsonObject &aJson) : DVRecorder(aJson) {}

TankRecorder::~TankRecorder()
{
    delete mpSDK; // closes its own login and lets go of the library
}

bool TankRecorder::rtpSeqRestartsOnPlay() const { return true; }
bool TankRecorder::restoresPlaybackAfterExport() const { return false; }
bool TankRecorder::hasWebPort() const { return true; }
bool TankRecorder::hasRtspPort() const { return true; }
// Both timeouts are in milliseconds; a recorder reached by QR code gets 20 s instead of 5 s here,
// and 25 s instead of 10 s for requests.
int TankRecorder::connectTimeoutMs() const { return isQrCode() ? 20000 : 5000; }
int TankRecorder::requestTimeoutMs() const { return isQrCode() ? 25000 : 10000; }

QString TankRecorder::streamUrl(int anChannel, int, const QString &astrStreamId, bool abPlayback, bool abExportMode,
                                const PlayTimes &aTimes) const
{
    // Stream id "1" selects the main stream; an empty or unknown id falls to the sub stream.
    const QString word = astrStreamId == QLatin1String("1") ? QStringLiteral("main") : QStringLiteral("sub");
    QString query;
    if (!abPlayback) {
        query = QStringLiteral("chID=%1&streamType=%2&linkType=tcp").arg(anChannel).arg(word);
    } else {
        // The recorder's wall-clock time of the moment the address names, at the offset in force
        // then on its clock (not the offset the play times were handed with: a clip may span a
        // change).
        // The address names a whole second: the span is counted from it, up to the end's second.
        // Played backwards, the span asked is the clip's part before the moment (base), which the
        // recorder plays from its end. Never a negative span.
        const auto second = [](qint64 alMs) { return alMs - ((alMs % 1000) + 1000) % 1000; };
        const bool backwards = aTimes.speed < 0 && !abExportMode;
        const qint64 from = second(backwards ? aTimes.start : aTimes.base);
        const QDateTime t = toRecorderTime(from);
        // An endTime of 0 means that no end was given, so stop bounds the span.
        const qint64 end = aTimes.endTime != 0 ? aTimes.endTime : aTimes.stop;
        // Adding 999 before the division by 1000 counts the end's own second. Forwards with base
        // 10400 and end 15200, from is 10000 and the span 6199, so timelen is 6 and covers seconds
        // 10 to 15. Backwards with start 10400 and base 15200, the span is 5200 and timelen 5.
        const qint64 span = backwards ? aTimes.base - from : end - from + 999;
        query = QStringLiteral("chID=%1&date=%2&time=%3&timelen=%4&streamType=%5&action=%6")
                    .arg(anChannel)
                    .arg(t.toString(QStringLiteral("yyyy-MM-dd")), t.toString(QStringLiteral("HH:mm:ss")))
                    .arg(qMax<qint64>(span, 0) / 1000)
                    .arg(word, abExportMode ? QStringLiteral("backup") : QStringLiteral("playback"));
    }
    return QStringLiteral("rtsp://%1:%2/%3").arg(ipAddr()).arg(rtspPort()).arg(query);
}

QString TankRecorder::searchPath(const tpVideoNode &apChannel, const QDateTime &, const QDateTime &) const
{
    // A null channel asks for channel 0 instead of being dereferenced.
    return QStringLiteral("SearchRecordDate/%1").arg(apChannel ? apChannel->channelNumber() : 0);
}

void TankRecorder::getTimeZoneInfo(RecordingSearchInterface *apListener)
{
    ScopeTracer trace(this, QStringLiteral("getTimeZoneInfo"));
    sendTimeInfoRequest(QStringLiteral("GetDateAndTime"), apListener);
}

int TankRecorder::netPort() const { return mnNetPort; }
void TankRecorder::setNetPort(int anPort) { mnNetPort = anPort; }

tcTankSDK *TankRecorder::getSDK()
{
    if (!mpSDK)
        mpSDK = new tcTankSDK(this);
    return mpSDK;
}

void TankRecorder::sdkLogin() { getSDK()->login(this); }

void TankRecorder::releaseSDK()
{
    if (!mpSDK)
        return;
    // The synchronous logout is needed because the object is deleted on the next line; a queued
    // one would never be handled.
    mpSDK->logout(true);
    delete mpSDK;
    mpSDK = nullptr;
}

QSharedPointer<TankConnection> TankRecorder::tankConnection() const
{
    const QSharedPointer<tcConnectionsInterface> manager = connectionManager();
    return manager ? qSharedPointerObjectCast<TankConnection>(manager->getConnection(name())) : tpTankConnection();
}

void TankRecorder::addContextMenuActions(QMenu *apMenu)
{
    if (!apMenu)
        return;
    // The enabled state is taken once, while the menu is built. The slots look the connection up
    // again when triggered, so they hand the dialog the current one, which may be null by then.
    const tpTankConnection conn = tankConnection();
    const bool bEnabled = conn && conn->isConnected();
    QAction *pCfg = apMenu->addAction(tr("Configure"));
    QAction *pAnalytics = apMenu->addAction(tr("Analytics"));
    pCfg->setEnabled(bEnabled);
    pAnalytics->setEnabled(bEnabled);
    connect(pCfg, &QAction::triggered, this, &TankRecorder::slot_openCfgDlg);
    connect(pAnalytics, &QAction::triggered, this, &TankRecorder::slot_openAnalyticsDlg);
}

void TankRecorder::slot_openCfgDlg()
{
    if (tankConfigDialogOpener())
        tankConfigDialogOpener()(tankConnection());
    else
        LOG_USER << "TankRecorder: configuration dialog not available";
}

void TankRecorder::slot_openAnalyticsDlg()
{
    if (tankAnalyticsDialogOpener())
        tankAnalyticsDialogOpener()(tankConnection());
    else
        LOG_USER << "TankRecorder: analytics dialog not available";
}
