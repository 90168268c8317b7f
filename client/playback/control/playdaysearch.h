#pragma once
// Day searches that playback starts while it plays: the days a shown channel plays into.
// One search per recorder at a time (a connection that is not up holds only one), a day that is
// out is not asked twice; a recorder whose zone was never read is asked for it first. A failed
// question (an answer that brings no list too) is kept with its time and text until the day is
// answered; when to ask again is the caller's.
#include "playonrule.h"
#include "recordingsearch.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QWeakPointer>
#include <functional>

class tcPlayDaySearch : public QObject, public RecordingSearchInterface
{
    Q_OBJECT
public:
    explicit tcPlayDaySearch(QObject *apParent = nullptr);
    ~tcPlayDaySearch() override;

    // What the recorder holds of the channel's day, and what this knows of its questions.
    tsPlayDay dayState(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    bool isPending(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    bool hasFailed(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay) const;
    // Asks for the channel's day unless it is out; true while it is out. An answer may come
    // within the call. A question that cannot go out fails at once.
    bool request(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay);
    // Questions out or waiting to go are given up: their answers, and a connection's word that it
    // dropped them, are ignored. Failures and lists noted stay.
    void dropAsked();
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
    struct tsFailure {
        qint64 atMs = 0;
        QString text;
    };
    static QString entryKey(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay);
    void pump(const QString &astrRecorder);
    void finish(const tpNetNode &apNode, const tpVideoNode &apChannel, const QString &astrError);
    void fail(const tpNetNode &apRecorder, const tpVideoNode &apChannel, const QDate &aDay, const QString &astrText);

    QMap<QString, tsQueue> mmQueues; // by recorder name
    // Requests out, by node and request key: their listener is cleared when this goes.
    QList<QPair<QWeakPointer<NetNode>, int>> mlOut;
    QHash<QString, tsFailure> mhFailed;
};
