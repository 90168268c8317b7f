#pragma once
// A video source a tile can show: a recorder channel, a server site or site
// channel, or a camera's own video side.
#include "noderecords.h"
#include "recordingsearch.h"

#include <QByteArray>
#include <QDate>
#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QtPlugin>

class VideoNode
{
public:
    VideoNode();
    VideoNode(const QJsonObject &aJson, const QString &astrNodeName);
    virtual ~VideoNode();

    virtual QJsonObject toJson() const;
    virtual QString typeName() const;
    virtual QIcon icon() const;
    virtual QString nodeName() const;
    virtual QString fullId() const;
    virtual void copyFrom(const QSharedPointer<VideoNode> &apOther);
    virtual int channelCount() const = 0;
    virtual QMap<int, QSharedPointer<VideoNode>> channels() const;
    virtual bool isSearchable() const;
    virtual tsStreamList streamList() const;
    virtual void setStreamList(const tsStreamList &aList);
    virtual bool hasLowStream() const;

    // Asks the connection manager whether the owning node's connection is active.
    bool isConnected() const;

    int channelNumber() const { return mChInfo.channel; }
    QString channelName() const { return mChInfo.name; }
    int siteId() const { return mnSiteId; }
    QString parentName() const { return mstrParent; }
    bool isEnabled() const { return mbEnabled; }
    void setEnabled(bool abEnabled) { mbEnabled = abEnabled; }
    bool audioIn() const { return mnAudioFlags & 0x1; }
    bool audioOut() const { return mnAudioFlags & 0x2; }
    void setAudioIn(bool abOn);
    void setAudioOut(bool abOn);
    // A uuid text of its own, new at every construction, never stored.
    QString videoUuid() const;
    // (site id << 8) | channel number
    int channelKey() const { return ::channelKey(mnSiteId, mChInfo.channel); }

    // Fields, in order.
    tsChInfo mChInfo;
    int mnSiteId = 0;
    QString mstrParent;
    bool mbEnabled = false;
    qint64 mlTodaySearchMs = 0; // epoch ms of the last search of today's recordings; 0 never
    int mnAudioFlags = 0;       // 0x1 audio in, 0x2 audio out
    int mnDeclaredChannels = 0; // sites of the maker's server only
    tsStreamList mVideoStreams;
    quint64 mnVideoSerial;      // the video uuid's own part: a number new at every construction
    int mnCurrentSegment = -1;
    QMap<QDate, QByteArray> mmTimelines;     // 6000 bytes per day, one per 15 s
    QList<RecordingSegmentRecord> mlSegments; // from the day before to the day after the play time

protected:
    // The keys of the video node's own members, to extend for a subclass's template.
    static const QJsonObject &jsonKeys();
    // The video node's own members written into a copy of a template holding their keys.
    QJsonObject fillJson(const QJsonObject &aKeys) const;
    // Reads the channel information, audio flags and streams (the JSON reader);
    // apChInfo, when given, is the object's "chInfo" already read.
    void readJson(const QJsonObject &aJson, const QString &astrNodeName, const tsChInfo *apChInfo = nullptr);
    // A camera that is its own source: enabled, named and parented by its node name.
    void becomeOwnSource(const QString &astrNodeName);
    // An icon of the client's resources, by file name.
    static QIcon resourceIcon(const QString &astrFile);
};

// A VideoNode can be reached from a node object by qobject_cast<VideoNode *>.
Q_DECLARE_INTERFACE(VideoNode, "Corvalisten.VideoNode/1.0")

// One channel of a recorder (node type 6).
class DVChannel : public VideoNode
{
public:
    DVChannel(const tsChInfo &aInfo, const QString &astrNodeName);
    DVChannel(const QString &astrName, int anChannel, const QString &astrNodeName);
    DVChannel(const QJsonObject &aJson, const QString &astrNodeName);
    // From a channel object whose "chInfo" the caller has read already.
    DVChannel(const QJsonObject &aJson, const QString &astrNodeName, const tsChInfo &aChInfo);

    QJsonObject toJson() const override;
    QString typeName() const override;
    QIcon icon() const override;
    int channelCount() const override { return 0; }
};

typedef QSharedPointer<VideoNode> tpVideoNode;
typedef QSharedPointer<DVChannel> tpDVChannel;
