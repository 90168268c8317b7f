#include "playbackcontrol.h"

#include "logging.h"
#include "p2pstreamclient.h"
#include "rtspstream.h"

#include <QDateTime>
#include <QTimer>

namespace {
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

void tcPlaybackControl::play()
{
    ScopeTracer trace(&mS, QStringLiteral("play"), rtspStateName(mS.meState));
    mS.mbHold = false;
    if (mS.mbLost && mS.setsUpAgain()) {
        // Its session ended unasked: the wall hands it its clip again, at the wall's moment.
        mS.mbPaused = false;
        mS.mbPauseRequested = false;
        return;
    }
    // A pause that was only requested is undone without a request.
    if (mS.mbPauseRequested && !mS.mbPauseSent && !mS.mbPlayback && mS.mbPlaySent) {
        mS.mbPauseRequested = false;
        mS.mbPaused = false;
        return;
    }
    mS.mbPaused = false;
    mS.mbPauseRequested = false;
    mS.mbPauseSent = false;
    // A stream waiting for its clip plays it when it starts, not before.
    if (mS.mbWaiting && mS.mbPlayback && !mS.isEric())
        return;
    switch (mS.meState) {
    case eRtspNone:
        mS.connectSocket(true);
        break;
    case eRtspTeardown:
        mS.meState = eRtspNone;
        mS.connectSocket(true);
        break;
    case eRtspPause:
        mS.meState = eRtspPlay;
        break;
    case eRtspGetParam:
    case eRtspKeepAlive:
        if (!mS.isEric()) {
            emit mS.sig_sendCommand(eRtspPlay, mS.meGetState);
        } else if (!mS.mbPlayback) {
            emit mS.sig_sendCommand(eRtspGetParam, eGetParam_StartVideo);
        } else if (mS.mpNode && mS.mpNode->mbEricReady) {
            if (!mS.mbPlaySent)
                emit mS.sig_sendCommand(eRtspPlay, mS.meGetState);
            if (mS.mnChannel == 0 && !mS.mbExportSession)
                emit mS.sig_sendCommand(eRtspGetParam, eGetParam_PBStart);
        }
        break;
    default:
        break;
    }
}

void tcPlaybackControl::pause()
{
    ScopeTracer trace(&mS, QStringLiteral("pause"));
    mS.mbPaused = true;
    mS.mbPauseRequested = true;
    if (mS.mpP2PClient) {
        mS.mbPauseSent = true;
        mS.mpP2PClient->pause();
    } else if (mS.setsUpAgain() && !mS.mbWaiting && !mS.mbSessionPlayed && mS.meState != eRtspNone &&
               mS.meState != eRtspTeardown) {
        // A set-up under way, no PLAY sent: it stops at its SETUP and is held like any paused session.
        mS.mbPauseSent = true;
    }
    // Otherwise the packet handling carries the pause out (applyPendingPlayback); a PLAY under way is
    // followed by a PAUSE (the PLAY rule).
}

void tcPlaybackControl::resume()
{
    ScopeTracer trace(&mS, QStringLiteral("resume"));
    mS.mbHold = false;
    // Nothing held (only asked for, or lost: the wall hands the clip again), or a clip still ahead
    // (its start opens it): nothing to ask for.
    if (!mS.mbPauseSent || (mS.mbWaiting && mS.setsUpAgain())) {
        mS.mbPaused = false;
        mS.mbPauseRequested = false;
        return;
    }
    if (mS.mpP2PClient) {
        // The SDK client resumes by itself; there is no request to send.
        mS.mpP2PClient->resume();
        mS.mbPaused = false;
        mS.mbPauseRequested = false;
        mS.mbPauseSent = false;
        return;
    }
    if (mS.meState == eRtspTeardown || mS.meState == eRtspNone) {
        if (mS.mbPlayback && mS.setsUpAgain()) {
            rebaseToMoment();
            if (clipSpent()) {
                mS.mbPaused = false;
                mS.mbPauseRequested = false;
                mS.mbPauseSent = false;
                return endSpentClip();
            }
        }
        mS.meState = eRtspNone;
        mS.connectSocket(true);
    }
    if (mS.mePending != eRtspNone || mS.meState != eRtspKeepAlive) {
        if (!mS.mbResumeQueued) {
            mS.mbResumeQueued = true;
            QTimer::singleShot(200, &mS, [this]() {
                mS.mbResumeQueued = false;
                // A failed reconnect ends the retries; the error has been reported.
                const bool bGaveUp = mS.mbClosed && (mS.meState == eRtspTeardown || mS.meState == eRtspNone);
                if (mS.mbPauseSent && !bGaveUp)
                    resume();
            });
        }
        return;
    }
    mS.mbPaused = false;
    mS.mbPauseRequested = false;
    mS.mbPauseSent = false;
    if (mS.isEric() && mS.mbPlayback) {
        if (mS.mnChannel == 0) {
            mS.meGetState = eGetParam_PBResume;
            emit mS.sig_sendCommand(eRtspGetParam, eGetParam_PBResume);
        }
    } else if (mS.isEric()) {
        emit mS.sig_sendCommand(eRtspGetParam, eGetParam_StartVideo);
    } else if (mS.series() == QLatin1String("tank") && !mS.mbPlayback) {
        // A live tank stream kept receiving; nothing to ask for.
    } else if (mS.mbPlayback && !mS.mbSessionPlayed) {
        // Held at its SETUP: the clip plays now, the way last asked.
        mS.mnSpeed = mS.mnRequestedSpeed;
        emit mS.sig_sendCommand(eRtspPlay, mS.meGetState);
    } else {
        if (mS.mbPlayback)
            mS.mnSpeed = mS.mnRequestedSpeed;
        mS.meState = eRtspResume;
        emit mS.sig_sendCommand(eRtspResume, mS.meGetState);
    }
}

bool tcPlaybackControl::setPlayback(const PlayTimes &aTimes)
{
    LOG_RTSP << &mS << "setPlayback" << mS.mnChannel << aTimes.toString();
    mS.mbLost = false;
    // A session serves the clip it was set up for only: another clip gets a session of its own.
    const bool bOwnSessions = !mS.mpP2PClient && !mS.isEric();
    const bool bHadSession =
        bOwnSessions && mS.meState != eRtspNone && mS.meState != eRtspTeardown && !mS.mstrSessionUrl.isEmpty();
    if (aTimes.base == 0) {
        if (bHadSession)
            mS.connectSocket(false);
        mS.meState = eRtspNone;
    }
    mS.mbPlayback = true;
    // A speed of 0 is a pause: the speed to go on at stays.
    const int nSpeed = aTimes.speed != 0 ? aTimes.speed : mS.mnRequestedSpeed != 0 ? mS.mnRequestedSpeed : 1;
    mS.mnSpeed = nSpeed;
    mS.mnRequestedSpeed = nSpeed;
    PlayTimes times = aTimes;
    times.speed = nSpeed;
    const bool bWait = mS.mClock.setPlayback(times, mS.mbExportSession, mS.isEric(), nowMs());
    mS.setWaiting(bWait);
    // Eric recorders start their channels together, QR-code ones through their SDK: played as handed.
    mS.mbHold = bOwnSessions && (aTimes.paused || aTimes.speed == 0);
    if (mS.mbHold) {
        mS.mbPaused = true;
        mS.mbPauseRequested = true;
    }
    if (bWait && bOwnSessions)
        mS.mbPauseSent = false; // nothing plays until its clip starts

    mS.mLastTimes = times;
    mS.mLastTimes.base = mS.mClock.mlClipStartMs;
    if (bOwnSessions && clipSpent()) {
        if (bHadSession && aTimes.base != 0)
            mS.connectSocket(false);
        endSpentClip();
        return false;
    }
    if (mS.mpNode)
        mS.mstrBaseUrl =
            mS.mpNode->streamUrl(mS.mnChannel, mS.mnSite, mS.mstrStreamId, true, mS.mbExportSession, mS.mLastTimes);
    if (bHadSession && aTimes.base != 0 && mS.mstrBaseUrl != mS.mstrSessionUrl)
        mS.connectSocket(false);

    if (bWait) {
        // A clip of another day than the stream's moment names its day too.
        const QDateTime dtNext = QDateTime::fromMSecsSinceEpoch(mS.mClock.mlClipStartMs);
        const QDateTime dtFrom = QDateTime::fromMSecsSinceEpoch(mS.mClock.mlPlaybackBaseMs);
        const QString strText = QStringLiteral("Next clip at: ") +
                                dtNext.toString(dtNext.date() == dtFrom.date() ? QStringLiteral("HH:mm:ss")
                                                                                : QStringLiteral("MM/dd/yy HH:mm:ss"));
        emit mS.sig_message(strText);
        LOG_SIG << &mS << "setPlayback" << "sig_message" << strText;
    }
    return !bWait;
}

void tcPlaybackControl::startClip()
{
    if (mS.mpP2PClient)
        mS.mpP2PClient->startPlayback(mS.mLastTimes, mS.mnChannel, mS.mbHighRes);
    else if (mS.mbHold)
        hold();
    else
        mS.play();
}

void tcPlaybackControl::hold()
{
    ScopeTracer trace(&mS, QStringLiteral("hold"), rtspStateName(mS.meState));
    if (mS.meState == eRtspNone || mS.meState == eRtspTeardown) {
        mS.meState = eRtspNone;
        mS.connectSocket(true);
    }
    mS.mbPaused = true;
    mS.mbPauseRequested = true;
    // One that has played is paused by the packet handling; one that has not stops at its SETUP.
    if (!mS.mbSessionPlayed)
        mS.mbPauseSent = true;
}

void tcPlaybackControl::rebaseToMoment()
{
    // A waiting stream's address names the clip it waits for.
    if (mS.mbWaiting || mS.mClock.mlClipStartMs == 0)
        return;
    const qint64 lAt = mS.mClock.mlClipStartMs + mS.playbackElapsedMs();
    mS.mClock.mlClipStartMs = lAt;
    mS.mLastTimes.base = lAt;
    if (mS.mpNode)
        mS.mstrBaseUrl =
            mS.mpNode->streamUrl(mS.mnChannel, mS.mnSite, mS.mstrStreamId, true, mS.mbExportSession, mS.mLastTimes);
}

void tcPlaybackControl::setUpAgain()
{
    LOG_RTSP << &mS << "setUpAgain" << mS.mnChannel << rtspStateName(mS.meState);
    const bool bPaused = mS.mbPaused || mS.mbHold;
    mS.connectSocket(false);
    if (mS.mbWaiting)
        return; // its clip's start opens it
    if (bPaused) {
        mS.mbPauseSent = true; // resuming opens it
        return;
    }
    rebaseToMoment();
    if (clipSpent())
        return endSpentClip();
    mS.meState = eRtspNone;
    mS.connectSocket(true);
}

bool tcPlaybackControl::clipSpent() const
{
    // Played backwards the clip's part before the moment is asked, forwards the part after it.
    const PlayTimes &t = mS.mLastTimes;
    if (!mS.mbPlayback || mS.mbExportSession || t.stop == 0)
        return false;
    // A clip waited for plays whole; one handed at a moment inside it, from there.
    const qint64 lFrom = mS.mClock.mlClipStartMs;
    const qint64 lLeft = mS.mbWaiting ? t.stop - t.start : t.speed < 0 ? lFrom - t.start : t.stop - lFrom;
    return lLeft < kMinClipLeftMs;
}

void tcPlaybackControl::endSpentClip()
{
    LOG_RTSP << &mS << "endSpentClip" << mS.mnChannel << "under a second of the clip left: not asked";
    if (mS.meState != eRtspNone && mS.meState != eRtspTeardown)
        mS.connectSocket(false);
    mS.meState = eRtspTeardown;
    mS.setWaiting(false);
    mS.mClock.mlPlayTimeMs = mS.mClock.mlClipStartMs;
    // As a clip that ended: the wall goes on to the next one from its end.
    emit mS.sig_goodbye(mS.mnSite, mS.mnChannel);
}

void tcPlaybackControl::playTimer(int iElapsed)
{
    if (mS.mbWaiting) {
        const bool bShowTime = mS.mClock.mlPlayTimeMs != 0;
        // The speed asked, which a stream without a session has not sent yet.
        const bool bDue = mS.mClock.tickWaiting(iElapsed, mS.mbPaused ? 0 : mS.mnRequestedSpeed);
        if (bShowTime) {
            const QDateTime dtPlay = QDateTime::fromMSecsSinceEpoch(mS.mClock.mlPlayTimeMs);
            emit mS.sig_playTime(dtPlay);
            LOG_SIG << &mS << "slot_playTimer" << "sig_playTime (waiting)"
                    << dtPlay.toString(QStringLiteral("HH:mm:ss"));
        }
        if (bDue) {
            mS.setWaiting(false);
            mS.mClock.mlPlayTimeMs = mS.mClock.mlClipStartMs;
            startClip();
        }
        return;
    }
    // A stream without its clip tells no moment (its clock would read the epoch).
    if (mS.mClock.mlClipStartMs == 0)
        return;
    mS.mClock.mlPlayTimeMs =
        mS.mpP2PClient ? mS.mpP2PClient->lastFrameMs() : mS.mClock.mlClipStartMs + mS.playbackElapsedMs();
    if (mS.mClock.mlPlayTimeMs <= 0)
        return;
    const QDateTime dtPlay = QDateTime::fromMSecsSinceEpoch(mS.mClock.mlPlayTimeMs);
    emit mS.sig_playTime(dtPlay);
    LOG_SIG << &mS << "slot_playTimer" << "sig_playtime (active)" << dtPlay.toString(QStringLiteral("HH:mm:ss"));
}

void tcPlaybackControl::setPlaybackSpeed(int anSpeed)
{
    LOG_RTSP << &mS << "setPlaybackSpeed" << mS.mnChannel << anSpeed;
    if (mS.mpP2PClient) {
        mS.mpP2PClient->setSpeed(anSpeed);
        return;
    }
    if (anSpeed < 0 && mS.mpNode && !mS.mpNode->supportsReversePlayback()) {
        mS.pause();
        emit mS.sig_message(tcRTSPStream::tr("Reverse playback not available"));
        return;
    }
    // 0 pauses: the speed to go on at stays as asked.
    if (anSpeed == 0) {
        if (!mS.mbPaused)
            mS.pause();
        return;
    }
    mS.mnRequestedSpeed = anSpeed;
    if (mS.mbPaused)
        resume();
}

void tcPlaybackControl::applyPendingPlayback()
{
    if (mS.mePending != eRtspNone || mS.meState != eRtspKeepAlive)
        return;
    const bool bGetParam = mS.mpNode && mS.mpNode->usesGetParamControl();
    if (mS.mbPauseRequested && !mS.mbPauseSent) {
        mS.mbPauseSent = true;
        if (bGetParam) {
            if (!mS.mbPlayback)
                emit mS.sig_sendCommand(eRtspGetParam, eGetParam_StopVideo);
            else if (mS.mnChannel == 0)
                emit mS.sig_sendCommand(eRtspGetParam, eGetParam_PBPause);
        } else if (!mS.mbPlayback && mS.series() == QLatin1String("tank")) {
            // packets keep arriving and are dropped while paused
        } else if (mS.mpNode && mS.mpNode->typeName() == QLatin1String("IP Camera")) {
            mS.connectSocket(false);
        } else {
            emit mS.sig_sendCommand(eRtspPause, mS.meGetState);
        }
    } else if (!mS.mbPauseRequested && mS.mnRequestedSpeed != mS.mnSpeed) {
        mS.mnSpeed = mS.mnRequestedSpeed;
        if (!bGetParam)
            emit mS.sig_sendCommand(eRtspSpeed, mS.meGetState);
        else if (mS.mnChannel == 0)
            emit mS.sig_sendCommand(eRtspGetParam, eGetParam_PBSpeed);
    }
}
