#pragma once
// Frame records that travel from the clip reader to the decoders, the player's stream format codes,
// and the stream identifier named in the reader's log lines.
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

// Stream format codes of the player.
enum RecordVideoFormat {
    eFmtUnknown = 0,
    eFmtH264 = 1,
    eFmtH264Packets = 2,
    eFmtMJPEG = 3,
    eFmtMJPEGPackets = 4,
    eFmtMPEG4 = 5,
    eFmtUnknownAudio = 6,
    eFmtSPCM16 = 7,
    eFmtG711 = 8,
    eFmtG711Alaw = 9,
    eFmtG711Ulaw = 10,
    eFmtG723_6k3 = 11,
    eFmtG723_5k3 = 12,
    eFmtG726_16k = 13,
    eFmtG726_32k = 14,
    eFmtG726Var32k = 15,
    eFmtG726VarII32k = 16,
    eFmtH726VarIII16k = 17,
    eFmtG729_8k = 18,
    eFmtG726_24k = 19,
    eFmtHEVC = 100,
    eFmtHEVCPackets = 101,
    eFmtG711Alaw16k = 200,
    eFmtObjectMetadata = 32769
};

// The name the player logs for a format code ("INVALID" for codes outside the table).
QString recordFormatName(int anFormat);

struct tsAVFrame
{
    QDateTime frameTime;   // wall-clock time at which the frame is due
    QByteArray payload;    // one video access unit or a block of audio data
    bool audio = false;
    int format = eFmtUnknown;
    bool keyFrame = false;
    bool alone = false;    // a key frame shown on its own (a seek, fast or reverse play): decoded at once
    bool endOfStream = false; // no payload: the clip ended, pictures held back by the decoder come out
};

using tpAVFrame = QSharedPointer<tsAVFrame>;
Q_DECLARE_METATYPE(tpAVFrame)

// Registers tpAVFrame for queued signals; safe to call more than once.
void registerAVFrameType();

// The player's own minimal base of identifier records.
class tcDbItem
{
public:
    virtual ~tcDbItem() = default;
};

class tcStreamIdentifier : public tcDbItem
{
public:
    ~tcStreamIdentifier() override = default;

    static QString typeName(int anType);
    QString toString() const;

    qint32 SiteIdx = -1;
    qint32 ChannelIdx = -1;
    qint32 StreamIdx = -1;
    qint32 StreamType = 0;
};
