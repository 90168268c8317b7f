#pragma once
// The playback controller: picks each channel's clip for a chosen moment, hands
// the streams their play requests, chains clips, follows the player buttons and
// runs the play clock. Its recording search is in playsearch.cpp.
#include "playonrule.h"
#include "recordingsearch.h"
#include "playtimes.h"
#include "setplaybackdlg.h"
#include "wallmoment.h"
#include "windowparts.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <functional>

class Connections;
class RTSPStreamer;
class tcPlayDaySearch;
class LayoutRecord;
class MainWindow;
class NetNode;
class VideoNode;
class VideoViewer;
typedef QSharedPointer<LayoutRecord> tpLayoutRecord;
typedef QSharedPointer<VideoViewer> tpVideoViewer;

class PlayController : public QObject,
                       public RecordingSearchInterface,
                       public tcPlayControllerPart,
                       public tcRecordingInfoSource
{
    Q_OBJECT
public:
    explicit PlayController(QWidget *apParent);
    ~PlayController() override;

    // What the controller asks of the window it plays in; set from the main window
    // at construction, replaceable by tests.
    struct tsHost {
        std::function<tpLayoutRecord()> currentLayout;
        std::function<void(bool)> stopAllStreams;
        std::function<void()> updateRecordBar;
        std::function<void(const QDateTime &)> showPlayTime; // the status bar shows the wall's moment
    };
    tsHost &host() { return mHost; }

    // ---- playback ----
    void startPlayback(const QDateTime &adtTime, bool abFresh) override;
    // Seconds of the day shown; values outside it reach the days before and after.
    void jumpToTime(int aiSeconds) override;
    // Pauses (false) or resumes (true) the playing tiles' streams; in playback a wall the operator
    // paused is not resumed.
    void play(bool abResume);
    void setSpeed(int aiSpeed);
    PlayTimes getPlayTimes(const QString &astrName, int aiSiteId, int aiChannel) const;
    // The play request for an export of the stream: its clip reaches on over the clips that
    // follow it without a gap (the recorder's next day too, once searched).
    PlayTimes exportPlayTimes(const QString &astrName, int aiSiteId, int aiChannel);
    void suspendForExport();
    void resumeAfterExport();
    void stopPlayback() override;
    void sendRtspPlay(const QString &astrName);
    int pendingSearches() const override;
    static QString playTimesKey(const QString &astrName, int aiSiteId, int aiChannel);

    // ---- recording search ----
    bool getRecordingInfo(const QDate &aDay, const tpLayoutRecord &apLayout) override;
    void onSearchComplete(tpNetNode apNode, tpVideoNode apChannel) override;
    void onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrError) override;
    bool updateRecordingInfo(const tpNetNode &apNode, const tpVideoNode &apChannel, bool abCheckFresh);
    void startDaySearches();
    static void mergeRecordBar(QByteArray &arTarget, const QByteArray &aSource);

    // ---- tcPlayControllerPart ----
    QObject *object() override { return this; }
    bool isActive() const override { return mbPlaying; }
    bool isPaused() const override { return mbPaused; }
    int playedNodeCount() const override { return mmNodes.size(); }
    QMap<QString, tpVideoNode> playedNodes() const override { return mmNodes; }
    void setPlayedNodes(const QMap<QString, tpVideoNode> &amNodes) override { mmNodes = amNodes; }
    bool runDateDialog(QWidget *apParent, const tpLayoutRecord &apLayout, QDateTime &arTime,
                       QByteArray &arBar) override;

    // ---- tcRecordingInfoSource ----
    QObject *searchNotifier() override { return this; }
    quint32 dayMask() const override { return mnDayMask; }
    QByteArray recordBar() const override { return mabRecordBar; }

    // For the window and tests. The speed shown: 0 while paused.
    int speed() const { return mbPaused ? 0 : mnPlaySpeed; }
    // The speed the wall plays at when not paused (never 0), and whether the operator paused it.
    int playSpeed() const { return mnPlaySpeed; }
    int seconds() const { return mnSeconds; }
    QDateTime playTime() const { return mdtPlayTime; }
    // The wall's moment as the bar shows it, in whole seconds: placed by a start or a jump, then
    // moved on by the wall's clock as its tiles play; today at the play seconds before any start.
    QDateTime playPosition() const;
    // The wall's moment, to the millisecond: what every hand-over, set-up again and swap starts at.
    qint64 wallMs() const;
    // The wall shows a moment, as a start or a jump places it (tests place it as if it had played
    // there). The streams that tell their moments from now on are those made from here.
    void placeWall(const QDateTime &adtMoment);
    int timerInterval() const { return mnTimerInterval; }
    bool timerRunning() const { return mnTimerId != 0; }
    int playTimerId() const { return mnTimerId; }
    tpLayoutRecord layout() const { return mpLayout; }
    QDate searchDate() const { return mdSearchDate; }
    QString searchError() const { return mstrError; }
    QStringList pendingChannels() const;
    QStringList timeZoneHosts() const;
    QMap<QString, PlayTimes> recordedPlayTimes() const { return mmPlayTimes; }
    // A start waits for the days it plays to be searched.
    bool startWaiting() const { return mStart.waiting; }

signals:
    void sig_playTimer(int seconds, int delta);
    void sig_searchComplete(QString error);
    void sig_speedChanged(int speed);

public slots:
    void slot_nextClip(int siteId, int channel);
    // A stream's session ended unasked: its channel is set up again at the wall's moment.
    void slot_streamLost(int siteId, int channel, QString why);
    void slot_playerButtonClicked(int aiIndex);
    void slot_playSpeed(int aiSpeed);
    void slot_playResponse(QString name, int channel);

protected:
    void timerEvent(QTimerEvent *apEvent) override;

private slots:
    // A day search of playback ended: what waited for it goes on.
    void slot_daySettled();
    // The grid or the page shown changed.
    void slot_pageShown();

private:
    // A channel waiting for its next clip: its stream holds its last picture (or, for a channel
    // that had nothing at the start, none) until what its recorder tells gives one.
    struct tsRunOut {
        QPointer<RTSPStreamer> worker; // null: its tiles start once its clip is found
        tpNetNode recorder;
        tpVideoNode channel;
        qint64 moment = 0;    // where its clip ended in the direction of play, or the start moment
        qint64 streamAt = 0;  // where the worker's own clock stopped (its clip's end)
        qint64 retryAtMs = 0; // a wait: when to look again; 0 while a day's answer is awaited
        QString lost;         // its session ended unasked: what the tile says until it plays again
    };
    // Sessions a channel lost in a row, each soon after it was set up again.
    struct tsLosses {
        int streak = 0;
        qint64 handedMs = 0; // when it was last handed its clip again
    };
    struct tsStart {
        QDateTime time;
        bool fresh = false;
        bool waiting = false; // for the days it plays
    };

    // Where a channel goes on from a moment, from what its recorder told.
    tsPlayOn planFor(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment, int aiDirection,
                     qint64 alRetryMs) const;
    // The plan after asking the days it needs that can be asked now.
    tsPlayOn askFor(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment, int aiDirection,
                    qint64 alRetryMs);
    // apPlans: where each channel goes on from the moment, by channelOf.
    qint64 findPlayStart(const QDateTime &adtTime, const QMap<QString, tpVideoNode> &amNodes,
                         QMap<QString, tsPlayOn> *apPlans = nullptr);
    void playFirstClip(qint64 alStart, const QMap<QString, tpVideoNode> &amNodes,
                       const QMap<QString, tsPlayOn> &amPlans = {});
    void finishStart();
    // The page's channels a start plays: all but those that ran out, unless the operator moved.
    QMap<QString, tpVideoNode> startNodes() const;
    // Starts the searches of the days the channels play from a moment; true while any is out.
    bool awaitDays(const QMap<QString, tpVideoNode> &amNodes, qint64 alMoment);
    // A waiting channel goes on: its clip, a search, a wait, or no more (returned, for the caller
    // to end it).
    // abJustEnded: the stream that asks has just ended its clip.
    bool playOn(const tsRunOut &aRunOut, bool abJustEnded = false);
    // alMoment: where the channel goes on from; abResync: at the wall's moment, not its stream's clock.
    void handClip(const tpNetNode &apNode, const tpVideoNode &apSource, RTSPStreamer *apWorker,
                  const RecordingSegmentRecord &aClip, qint64 alMoment, bool abResync = false);
    // A channel without a stream starts on its clip at the moment shown.
    bool startLate(const tpNetNode &apNode, const tpVideoNode &apSource, const RecordingSegmentRecord &aClip);
    void noteClip(const tpNetNode &apNode, const tpVideoNode &apSource, const RecordingSegmentRecord &aClip);
    void showWait(const tpVideoNode &apSource, const QString &astrWhy);
    QString waitText(const tsPlayOn &aPlan, qint64 alMoment) const;
    // What the tiles of a channel out of play say, by its plan from where it ended: it waits for
    // recordings on a day its recorder still records (or may still record), or has no more.
    static QString endedText(const tsPlayOn &aPlan, qint64 alMoment);
    // abTurnOnly: only tiles that say the other of the two (it waits, or has no more) are told.
    void tellEnded(const tpVideoNode &apSource, const QString &astrWhy, bool abTurnOnly);
    void endChannel(const tpVideoNode &apSource, const tpNetNode &apRecorder = tpNetNode(), qint64 alMoment = 0);
    // Channels that had no more clips play on when a later answer holds one after their moment;
    // abAsk: a day still being recorded is asked again once the wall comes to what it knew.
    void resumeEnded(bool abAsk = false);
    void restartWhenPageIdle();
    // Channels come onto the page, waits that are due, the days ahead and the day shown; true when
    // the wall restarted.
    bool checkShownChannels();
    // Backwards, a stream waiting for an earlier clip while the wall is past what its list knew: the
    // day asked again, a later recording handed.
    void meetRecording(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alAt);
    // Channels the page no longer shows: placed no more, their requests and waits forgotten.
    void forgetLeftChannels(const tpLayoutRecord &apLayout, const QMap<QString, tpVideoNode> &amPage);
    void cancelWaits();
    // Stops every stream and takes the connections down; the days asked of them are given up.
    void stopStreams();
    void jumpTo(const QDateTime &adtMoment, bool abKeepRanOut = false);
    void startTimer(int aiMs);
    void stopTimer();
    // The way the wall plays (kept while paused).
    int direction() const { return mnPlaySpeed < 0 ? -1 : 1; }
    // A play request of a clip as the wall plays now: its speed and whether it is paused.
    PlayTimes requestOf(const RecordingSegmentRecord &aClip) const;
    // The stream a tile of the channel plays; null when none.
    RTSPStreamer *workerOf(const tpVideoNode &apChannel) const;
    // The direction of play turned: the channels not inside their clip go on from the wall's moment.
    void turnAround();
    // The wall plays again (a resume, a turn, a new speed): a stream holding a session it has not
    // played, set up for another way or moment than the wall's now, or one that played its clip for
    // under kTurnNearStartMs when the wall turns backwards, is handed its clip again at the wall's
    // moment; true when it was (the speed is then not sent to it).
    bool setUpHeldAgain(const tpVideoViewer &apTile, int aiWayBefore);
    // The wall's speed, way or pause changed: stream swaps under way (asked for the wall as it was)
    // are dropped, and once it plays the tiles choose their streams again.
    void dropSwaps();
    void chooseStreams();
    // A channel of the page that ran out waits on a day its recorder still records.
    bool endedAwaiting() const;
    // The live channel and its recorder; false when either is missing.
    bool resolve(const tpVideoNode &apRef, tpVideoNode &arChannel, tpNetNode &arRecorder) const;
    void addEricChannelZero();
    bool askable(const tpNetNode &apNode, const tpVideoNode &apChannel);
    void finishPass(const char *apFrom);
    bool removePending(const tpVideoNode &apChannel);

    // Members, in order.
    tpLayoutRecord mpLayout;
    QMap<QString, tpVideoNode> mmNodes;
    QSharedPointer<Connections> mpConnections;
    QDate mdSearchDate;
    int mnTimerId = 0;
    bool mbPlaying = false;
    QString mstrError;
    QMap<QString, PlayTimes> mmPlayTimes;
    QDateTime mdtResumeTime;
    QHash<QString, tpNetNode> mhTimeZoneHosts;
    QMap<QString, tpVideoNode> mmPendingSearches;
    // What the operator asked: the speed to play at (never 0; its sign is the direction) and a pause.
    int mnPlaySpeed = 1;
    bool mbPaused = false;
    int mnSeconds = 0;
    quint32 mnDayMask = 0;
    qint64 mlLastTick = 0;
    QDateTime mdtPlayTime;
    QByteArray mabRecordBar;
    mutable QMutex mMutex{QMutex::Recursive};
    QDateTime mdtStatusTime;

    int mnTimerInterval = 0;
    tsHost mHost;
    // The wall's clock, and the first stream whose moments move it (those of earlier starts do not).
    tcWallMoment mWall;
    quint64 mnWallFirstStream = 0;

    // Days searched while playing.
    tcPlayDaySearch *mpDaySearch = nullptr;
    tsStart mStart;
    QMap<QString, tsRunOut> mmRunOuts;       // channels waiting for their next clip, by recorder and channel
    QMap<QString, tsRunOut> mmEnded;         // channels with no more clips, where they ended
    QMap<QString, tpVideoNode> mmJoining;    // come onto the page, their day awaited
    QSet<QString> mhPlaced;                  // the channels the last start placed
    QSet<QString> mhRanOut;                  // the channels with no more clips
    QHash<QString, tsLosses> mhLosses;       // by channel: the pace of setting lost sessions up again
    bool mbKeepRanOut = false;
    bool mbKeepAsked = false; // a restart of the controller's own keeps the speed and the pause
    bool mbEvaluating = false;
    bool mbSettleMissed = false;
};
