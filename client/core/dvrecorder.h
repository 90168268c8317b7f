#pragma once
// The node of a recorder (DVR/NVR, node type 5); base of the recorder families.
#include "netnode.h"

#include <QMap>
#include <QMutex>

class DVRecorder : public NetNode
{
    Q_OBJECT
public:
    DVRecorder();
    DVRecorder(const QString &astrName, const tsHostInfo &aHost, const QString &astrSeries);
    explicit DVRecorder(const QJsonObject &aJson);
    ~DVRecorder() override;

    QJsonObject toJson() const override;
    QString typeName() const override;
    QString series() const override;
    bool usesGetParamControl() const override;
    bool isRecorder() const override;
    void setModel(const QString &astrModel) override;
    tpVideoNode videoNode(int anSiteId, int anChannel) override;
    QMap<int, tpVideoNode> channels() const override;
    int channelCount() const override;
    void setStreamList(const tsStreamList &aList) override;
    QList<tsStreamRef> streamChoices() const override;

    // The channel of that number, created (empty name) when missing; null for a
    // number that cannot be a channel (outside 0..255).
    tpDVChannel channel(int anChannel);
    // A copy of the map; with abEnabledOnly only the enabled channels.
    QMap<int, tpDVChannel> channelMap(bool abEnabledOnly) const;
    void setChannels(const QMap<int, tpDVChannel> &amChannels);
    QString model() const { return mstrModel; }

    QString mstrModel;
    QString mstrSeries;
    QMap<int, tpDVChannel> mmChannels;
    mutable QMutex mChannelMutex; // guards mmChannels in channel() and setChannels()
};

typedef QSharedPointer<DVRecorder> tpDVRecorder;
