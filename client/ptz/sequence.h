#pragma once
// A sequence and its steps, and their stored "SeqsTable" row form. Pure data:
// no widgets, no timer; the manager and the editor build on it.
#include <QJsonObject>
#include <QList>
#include <QSharedPointer>
#include <QString>

// One step: a stored layout, or one channel of a device node.
struct tsSequenceStep {
    bool isLayout = false;
    QString idName;  // layout name, or the uuid of the node owning the channel
    int siteId = -1;
    int chanId = -1;
    QString dispName;

    static QSharedPointer<tsSequenceStep> layoutStep(const QString &astrName);
    QJsonObject toJson() const;
    static QSharedPointer<tsSequenceStep> fromJson(const QJsonObject &aJson);
};
using tpSequenceStep = QSharedPointer<tsSequenceStep>;

struct tsSequence {
    static constexpr int kDefaultDwell = 5;
    static constexpr int kMaxDwell = 86400;
    static constexpr int kMaxGridDim = 6;

    int dwell = kDefaultDwell;
    QString name;
    QList<tpSequenceStep> steps;
    int gridDim = 1;

    // The values a showing uses; the stored ones are kept as read.
    int runDwell() const;
    int runGridDim() const;

    QJsonObject toJson() const;
    static QSharedPointer<tsSequence> fromJson(const QJsonObject &aJson);
};
using tpSequence = QSharedPointer<tsSequence>;
