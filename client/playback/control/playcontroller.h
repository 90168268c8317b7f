#pragma once
// The playback controller: picks each channel's clip for a chosen moment, hands
// the streams their play requests, chains clips, follows the player buttons and
// runs the play clock. Its recording search is in playsearch.cpp.
#include "recordingsearch.h"
#include "playtimes.h"
#include "setplaybackdlg.h"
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
typedef QSharedPointer<LayoutRecord> tpLayoutRecord;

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
        std::function<QDateTime()> statusPlayTime;
        std::function<void(const QDateTime &)> showPlayTime; // the status bar shows a new moment
    };
    tsHost &host() { return mHost; }

    // ---- playback ----
    void startPlayback(const QDateTime &adtTime, bool abFresh) override;
    // Seconds of the day shown; values outside it reach the days before and after.
    void jumpToTime(int aiSeconds) override;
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
    int playedNodeCount() const override { return mmNodes.size(); }
    QMap<QString, tpVideoNode> playedNodes() const override { return mmNodes; }
    void setPlayedNodes(const QMap<QString, tpVideoNode> &amNodes) override { mmNodes = amNodes; }
    bool runDateDialog(QWidget *apParent, const tpLayoutRecord &apLayout, QDateTime &arTime,
                       QByteArray &arBar) override;

    // ---- tcRecordingInfoSource ----
    QObject *searchNotifier() override { return this; }
    quint32 dayMask() const override { return mnDayMask; }
    QByteArray recordBar() const override { return mabRecordBar; }

    // For the window and tests.
    int speed() const { return mnSpeed; }
    int seconds() const { return mnSeconds; }
    QDateTime playTime() const { return mdtPlayTime; }
    // The moment shown, in whole seconds: set by a start or jump, then taken from the status
    // bar at each tick; today at the play seconds before any start.
    QDateTime playPosition() const;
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
    // A channel whose clip ended with nothing after it in its list.
    struct tsRunOut {
        QPointer<RTSPStreamer> worker;
        tpNetNode recorder;
        tpVideoNode channel;
        qint64 moment = 0; // where its clip ended, in the direction of play
        int direction = 1;
    };
    struct tsStart {
        QDateTime time;
        bool fresh = false;
        bool waiting = false; // for the days it plays
    };

    qint64 findPlayStart(const QDateTime &adtTime, const QMap<QString, tpVideoNode> &amNodes);
    void playFirstClip(qint64 alStart, const QMap<QString, tpVideoNode> &amNodes);
    void finishStart();
    // The page's channels a start plays: all but those that ran out, unless the operator moved.
    QMap<QString, tpVideoNode> startNodes() const;
    // A day still to be searched for the channel to play on from a moment in a direction: the
    // moment's day, else (nothing after the moment in what is stored) the next day; null when none.
    QDate dayToSearch(const tpNetNode &apRecorder, const tpVideoNode &apChannel, qint64 alMoment, int aiDirection);
    // Starts the searches of the days the channels play from a moment; true while any is out.
    bool awaitDays(const QMap<QString, tpVideoNode> &amNodes, qint64 alMoment);
    // The clip after the ended one from the stored days, else a search; false when none is left.
    bool playOnAcrossDays(const tsRunOut &aRunOut);
    bool handNextStored(const tsRunOut &aRunOut);
    void handClip(const tpNetNode &apNode, const tpVideoNode &apSource, RTSPStreamer *apWorker,
                  const RecordingSegmentRecord &aClip);
    void endChannel(const tpVideoNode &apSource);
    void restartWhenPageIdle();
    // Channels come onto the page, the day shown and the next day ahead; true when the wall restarted.
    bool checkShownChannels();
    void cancelWaits();
    void jumpTo(const QDateTime &adtMoment, bool abKeepRanOut = false);
    void startTimer(int aiMs);
    void stopTimer();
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
    int mnSpeed = 1;
    int mnSeconds = 0;
    quint32 mnDayMask = 0;
    qint64 mlLastTick = 0;
    QDateTime mdtPlayTime;
    QByteArray mabRecordBar;
    mutable QMutex mMutex{QMutex::Recursive};
    QDateTime mdtStatusTime;

    int mnTimerInterval = 0;
    tsHost mHost;

    // Days searched while playing.
    tcPlayDaySearch *mpDaySearch = nullptr;
    tsStart mStart;
    QMap<QString, tsRunOut> mmRunOuts;       // by channel full id
    QMap<QString, tpVideoNode> mmJoining;    // come onto the page, their day awaited
    QSet<QString> mhPlaced;                  // full ids of the channels the last start placed
    QSet<QString> mhRanOut;                  // full ids of the channels with no more clips
    bool mbKeepRanOut = false;
    bool mbEvaluating = false;
    bool mbSettleMissed = false;
};
