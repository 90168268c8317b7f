/*
 * Describes a recorder driven over RTSP alone: it builds the stream, search and command addresses
 * and keeps one session id for each of two streams. The ids are shared state behind a mutex; the
 * first one given holds until it is cleared.
 */
#include "ericrecorder.h"

#include "constants.h"
#include "logging.h"

#include "mutexlocker.h"

EricRecorder::EricRecorder()
{
    mstrSeries = tnConst::kFamilyEric;
    ScopeTracer trace(this, QStringLiteral("EricRecorder"), QStringLiteral("default constructor"));
}

EricRecorder::EricRecorder(const QString &astrName, const tsHostInfo &aHost)
    : DVRecorder(astrName, aHost, tnConst::kFamilyEric)
{
    ScopeTracer trace(this, QStringLiteral("EricRecorder"), QStringLiteral("full constructor"));
}

EricRecorder::EricRecorder(const QJsonObject &aJson) : DVRecorder(aJson)
{
    ScopeTracer trace(this, QStringLiteral("EricRecorder"), QStringLiteral("json constructor"));
}

EricRecorder::~EricRecorder()
{
    ScopeTracer trace(this, QStringLiteral("~EricRecorder"), QStringLiteral("destructor"));
}

bool EricRecorder::usesGetParamControl() const { return true; }
bool EricRecorder::hasRtspPort() const { return true; }
int EricRecorder::defaultRtspPort() const { return 5445; }

QString EricRecorder::streamUrl(int anChannel, int, const QString &, bool abPlayback, bool abExportMode,
                                const PlayTimes &) const
{
    // The export flag matters only together with playback; a live request stays "Live" whatever
    // the flag says.
    const QString mode = !abPlayback ? QStringLiteral("Live")
                                     : (abExportMode ? QStringLiteral("Backup") : QStringLiteral("Playback"));
    const QString path = QStringLiteral("%1/Channel=%2").arg(mode).arg(anChannel);
    return QStringLiteral("rtsp://%1:%2/%3").arg(hostAddress()).arg(rtspPort()).arg(path);
}

QString EricRecorder::searchPath(const tpVideoNode &apChannel, const QDateTime &, const QDateTime &) const
{
    int n = 0;
    // A site id of 1 or more goes before the channel number: site 3 gives Channel=3. Without a
    // channel the search names channel 0.
    if (apChannel)
        n = apChannel->siteId() >= 1 ? apChannel->siteId() : apChannel->channelNumber();
    return QStringLiteral("Search?Channel=%1").arg(n);
}

int EricRecorder::setSessionID(int anSessionId, const QString &astrStreamId)
{
    bool ok = false;
    const int n = astrStreamId.toInt(&ok);
    if (!ok || n < 1 || n > 2) {
        qWarning() << "Error:" << this << "setSessionID" << mstrName << "no session slot for stream"
                   << astrStreamId;
        return 0;
    }
    tcMutexLocker lock(&mxSessionLock);
    // The returned id is the one in force, which may not be the caller's: after 7 is stored for
    // stream "1", offering 9 still returns 7.
    int &entry = miSessionIds[n - 1];
    if (anSessionId == 0) {
        entry = 0;
        return 0;
    }
    if (entry == 0)
        entry = anSessionId;
    return entry;
}

QString EricRecorder::makeUrl(const QString &, const QString &astrPath) const
{
    // The base address is ignored; host and RTSP port come from the node itself.
    return QStringLiteral("rtsp://%1:%2/%3").arg(hostAddress()).arg(rtspPort()).arg(astrPath);
}
