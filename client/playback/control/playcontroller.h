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
#include <QSharedPointer>
#include <functional>

class Connections;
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

private:
    qint64 findPlayStart(const QDateTime &adtTime, const QMap<QString, tpVideoNode> &amNodes);
    void playFirstClip(qint64 alStart, const QMap<QString, tpVideoNode> &amNodes);
    void jumpTo(const QDateTime &adtMoment);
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
};
