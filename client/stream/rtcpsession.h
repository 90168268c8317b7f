#pragma once
// RTCP of one stream: reception of compound packets (SR, BYE, APP) and the Receiver Report + SDES
// frame that answers a Sender Report, with the once-a-second decision of what to send.
#include "mediatypes.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

class QObject;

struct tsRtcpResult
{
    int mnSenderReports = 0;
    // The sender info of the last whole SR: its source, wall-clock time (NTP) and RTP time.
    bool mbSenderInfo = false;
    quint32 muSrSsrc = 0;
    quint64 muSrNtp = 0;
    quint32 muSrRtp = 0;
    bool mbBye = false;          // a BYE on the video channel of a connected stream; the rest was not read
    bool mbApp = false;          // an APP packet on the video channel (eric export sessions only)
    QByteArray mabApp;           // its bytes from offset 12 to its end
    bool mbMalformed = false;    // a short or truncated packet ended the walk
};

struct tsRtcpContext
{
    const QObject *mpObject = nullptr; // for log lines
    int mnChannel = 0;                 // the stream's device channel, for log lines
    bool mbEric = false;               // the node speaks the eric command records
    bool mbExportSession = false;      // a backup/export session
    bool mbConnected = false;
};

class tcRtcpSession
{
public:
    tcRtcpSession(quint32 auSsrc, const QString &astrLocalHost);

    // The local host name, used as CNAME (no DNS query).
    static QString localHostName();

    quint32 ssrc() const { return muSsrc; }
    QString localHost() const { return mstrLocalHost; }

    // One compound packet from the video or audio RTCP channel.
    tsRtcpResult receive(const uchar *apData, int anLength, bool abVideo, quint8 auInterleave, tsMediaTrack &asTrack,
                         const tsRtcpContext &asContext, qint64 alNowMs);

    // The interleaved RR + SDES frame for one medium.
    QByteArray buildReport(const tsMediaTrack &asTrack, qint64 alNowMs) const;

    struct tsTickResult
    {
        bool mbKeepAlive = false;  // eric: send the GET_PARAMETER keep-alive instead of reports
        QList<QByteArray> mlFrames;
    };
    // The one-second decision. abKeepAliveAllowed: the session idles in keep-alive with no request
    // outstanding and no export pending. Sets mlLastCommandMs of the video block for every report.
    tsTickResult tick(tsMediaTrack &asVideo, tsMediaTrack &asAudio, bool abEric, bool abKeepAliveAllowed,
                      qint64 alNowMs);

    static constexpr qint64 kKeepAliveMs = 3000;

private:
    quint32 muSsrc;
    QString mstrLocalHost;
    mutable QMutex mSrMutex;
};
