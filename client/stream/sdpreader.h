#pragma once
// Reads the session description of a DESCRIBE reply: the session-level control, the first video
// and the first audio section (control, payload type, codec, clock rate, H.264/H.265 parameter
// sets, audio format) and the web port a device announces in an "i=" line, and says whether the
// video can be played. Also the session's control address and the addresses of its tracks.
// Pure code: no sockets, no decoder, no request state; the caller applies what it read.
#include "audioformat.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct tsSdpDescription
{
    enum teVerdict { ePlayable, eNoVideoControl, eUnsupportedVideo };
    teVerdict meVerdict = eNoVideoControl;
    QString mstrText;           // as read: up to the first NUL, Latin-1, "\n" line ends
    QString mstrSessionControl; // session-level a=control; empty when none
    QString mstrVideoControl;   // a=control of the first video section
    QString mstrAudioControl;   // a=control of the first audio section
    // The first video section.
    int mnVideoCodec = 0; // FFmpeg AVCodecID
    quint8 muVideoPayload = 0;
    int mnVideoClock = 90000;
    QString mstrDecoderName; // hardware decoder for the codec; empty for none
    QByteArray mabSps, mabPps, mabVps;
    // The first audio section.
    int mnAudioCodec = 0;
    quint8 muAudioPayload = 0;
    int mnAudioClock = 8000;
    tsAudioFormat mAudioFormat;
    QList<int> mlHttpPorts; // one per "i=" line holding "http<digits>"
};

struct tsSdpCounters
{
    quint64 mlDescriptions = 0;
    quint64 mlLines = 0;
    quint64 mlMediaSections = 0;
    quint64 mlRtpmapsIgnored = 0; // of another payload type than their m= line's, or without encoding
    quint64 mlRefused = 0;        // descriptions without playable video
};

class tcSdpReader
{
public:
    tsSdpDescription read(const QByteArray &aabBody);
    const tsSdpCounters &counters() const { return msCounters; }

private:
    tsSdpCounters msCounters;
};

namespace tnSdp {

// What a control value names relative to a base: the base for an empty value or "*", the value
// itself when it is a whole address (holds "://"), otherwise base and value joined by one "/".
QString resolve(const QString &astrBase, const QString &astrReference);

// The session's control address (RFC 2326 C.1.1): the session-level a=control resolved against the
// first of Content-Base, Content-Location and the request address that is given. Header values
// that are not whole addresses are taken relative to the request address.
QString controlUrl(const QString &astrSessionControl, const QString &astrContentBase,
                   const QString &astrContentLocation, const QString &astrRequestUrl);

} // namespace tnSdp
