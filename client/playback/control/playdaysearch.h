#pragma once
// Day searches that playback starts while it plays: the day a shown channel plays into.
// One search per recorder at a time (a connection that is not up holds only one), each
// channel's day asked once; a recorder whose zone was never read is asked for it first.
#include "recordingsearch.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QWeakPointer>
#include <QSet>
#include <functional>

class tcPlayDaySearch : public QObject, public RecordingSearchInterface
{
    Q_OBJECT
public:
    explicit tcPlayDaySearch(QObject *apParent = nullptr);
    ~tcPlayDaySearch() override;

    // Whether the recorder holds the channel's day as a finished search left it: its month
    // searched and the day's coverage stored; today's only for five minutes.
    bool isStored(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    bool isPending(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    bool hasFailed(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    // Asks for the channel's day unless it is stored, pending or failed; true while it is pending.
    // An answer may come within the call.
    bool request(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay);
    // Failed days may be asked again (an operator's start asks anew).
    void forgetFailures();
    // Nothing waits any longer; answers still out are ignored.
    void clear();

    // Whether a question to the recorder of that name can go out (a connection exists).
    std::function<bool(const QString &)> canAsk;

    void onSearchComplete(tpNetNode apNode, tpVideoNode apChannel) override;
    void onSearchError(tpNetNode apNode, tpVideoNode apChannel, QString astrError) override;

signals:
    // A day's search ended, found or failed.
    void sig_settled();

private:
    struct tsJob {
        tpVideoNode channel; // null: the recorder's time zone
        QDate day;
    };
    struct tsQueue {
        tpNetNode recorder;
        QList<tsJob> jobs;
        bool busy = false;
        bool zoneDone = false; // its time-zone question answered or failed
        tsJob current;
    };
    static QString entryKey(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay);
    void pump(const QString &astrRecorder);
    void finish(const tpNetNode &apNode, const tpVideoNode &apChannel, bool abOk);

    QMap<QString, tsQueue> mmQueues; // by recorder name
    // Requests out, by node and request key: their listener is cleared when this goes.
    QList<QPair<QWeakPointer<NetNode>, int>> mlOut;
    QSet<QString> mhFailed;
    QHash<QString, qint64> mhSearchedToday; // when a search of today completed
};
