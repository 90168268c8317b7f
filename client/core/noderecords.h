#pragma once
// Small value records of the device node model: host, streams, channel and RTSP stream.
#include <QJsonObject>
#include <initializer_list>
#include <climits>
#include <QMetaType>
#include <QString>

// How a network device is reached and logged into.
struct tsHostInfo
{
    QString userId;
    QString userPw;
    QString ipAddr;
    QString ddnsn;
    QString qrCode;
    int hostType = -1; // -1 not set, 0 IP address, 1 DDNS name, 2 QR code
    int portId = -1;   // web (HTTP/API) port
    int rtspPort = -1; // RTSP (video) port

    bool operator==(const tsHostInfo &o) const;
    bool operator!=(const tsHostInfo &o) const { return !(*this == o); }
};

// One selectable stream: the operator's label and the id used in addresses.
struct tsStreamRef
{
    QString streamDisp;
    QString streamId;

    tsStreamRef() = default;
    tsStreamRef(const QString &astrDisp, const QString &astrId) : streamDisp(astrDisp), streamId(astrId) {}

    QJsonObject toJson() const;
    static tsStreamRef fromJson(const QJsonObject &aJson);

    bool operator==(const tsStreamRef &o) const { return streamDisp == o.streamDisp && streamId == o.streamId; }
    bool operator!=(const tsStreamRef &o) const { return !(*this == o); }
};

// The high and low stream of a node or channel.
struct tsStreamList
{
    tsStreamRef streamHi;
    tsStreamRef streamLo;

    tsStreamList() = default;
    tsStreamList(const tsStreamRef &aHi, const tsStreamRef &aLo) : streamHi(aHi), streamLo(aLo) {}
    // Takes the high pair only with a high id, the low pair only with a low label.
    tsStreamList(const QString &astrHiDisp, const QString &astrHiId, const QString &astrLoDisp,
                 const QString &astrLoId);

    // Both stream ids empty; the labels do not count.
    bool isEmpty() const { return streamHi.streamId.isEmpty() && streamLo.streamId.isEmpty(); }
    // The low pair when its id is set or abForceLow, else the high pair.
    tsStreamRef lowOrHigh(bool abForceLow = false) const;

    QJsonObject toJson() const;
    static tsStreamList fromJson(const QJsonObject &aJson);

    bool operator==(const tsStreamList &o) const { return streamHi == o.streamHi && streamLo == o.streamLo; }
    bool operator!=(const tsStreamList &o) const { return !(*this == o); }
};

// Identity of one channel of a recorder or site.
struct tsChInfo
{
    int channel = 0;
    QString name;
    int ptzDome = -1; // -1 unknown, 0 no, 1 yes

    tsChInfo() = default;
    tsChInfo(int anChannel, const QString &astrName, int anPtzDome = -1)
        : channel(anChannel), name(astrName), ptzDome(anPtzDome) {}

    // Highest channel number a channel key can carry: (site << 8) | channel.
    static constexpr int kMaxChannel = 255;
    static bool isValidChannel(qint64 alChannel) { return alChannel >= 0 && alChannel <= kMaxChannel; }

    QJsonObject toJson() const;
    // Never fails. A "channel" that is not an integer in 0..255 reads as 0 and
    // clears *apChannelOk (when given), so a caller can refuse the element.
    static tsChInfo fromJson(const QJsonObject &aJson, bool *apChannelOk = nullptr);
    // A stored "ptzDome": a boolean, the text "true" (1; other texts 0) or an
    // integral number taken by value; anything else, absence included, anOther.
    static int ptzDomeFlag(const QJsonValue &aValue, int anOther);

    bool operator==(const tsChInfo &o) const { return channel == o.channel && name == o.name && ptzDome == o.ptzDome; }
    bool operator!=(const tsChInfo &o) const { return !(*this == o); }
};

// Everything one RTSP stream needs to open; copied into the stream worker.
struct RtspStreamRecord
{
    QString host;
    int rtspPort = 0;
    QString userId;
    QString userPw;
    int siteId = 0;
    int channel = 0;
    QString streamDisp;
    QString streamId;
    bool highRes = false;

    bool operator==(const RtspStreamRecord &o) const;
    bool operator!=(const RtspStreamRecord &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(tsHostInfo)
Q_DECLARE_METATYPE(tsStreamRef)
Q_DECLARE_METATYPE(tsStreamList)
Q_DECLARE_METATYPE(tsChInfo)
Q_DECLARE_METATYPE(RtspStreamRecord)

// JSON readers shared by the node model: never fail, log what they replace.
namespace tnNodeJson {
// An object holding the given keys (null values), to be copied and filled with
// operator[]: much cheaper than inserting the keys one by one into a new object.
QJsonObject keyTemplate(std::initializer_list<QString> alKeys);
// The keys of a template and some more.
QJsonObject keyTemplate(const QJsonObject &aBase, std::initializer_list<QString> alKeys);
QString text(const QJsonObject &aJson, const QString &astrKey, const QString &astrDefault = QString());
bool boolean(const QJsonObject &aJson, const QString &astrKey, bool abDefault);
// An integral number within [anMin, anMax]; otherwise anDefault, with a warning
// when the key was present but unusable.
int integer(const QJsonObject &aJson, const QString &astrKey, int anDefault, int anMin = INT_MIN,
            int anMax = INT_MAX);
// A port: an integer 0..65535, or -1 (not set); anything else gives anDefault.
int port(const QJsonObject &aJson, const QString &astrKey, int anDefault);
} // namespace tnNodeJson
