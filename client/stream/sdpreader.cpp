/*
 * Turns the text of a session description into one record with a verdict on its video, and builds
 * the addresses for the control requests. The lines are walked once, in order, and tsWalk carries
 * the state between them: an m= line opens or closes a section, and the attribute lines after it
 * are stored by the section that is open. Audio fmtp lines are held back until the walk is over,
 * and the verdict comes last, from the fields that were filled. The reader's counters add up over
 * successive calls.
 */
#include "sdpreader.h"

#include "mediatypes.h"
#include "rtpdepacketizer.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// A decimal number, 0 when the text is not one.
int toInt(const QString &astrText)
{
    bool bOk = false;
    const int n = astrText.trimmed().toInt(&bOk);
    return bOk ? n : 0;
}

QString afterColon(const QString &astrLine)
{
    // Without a colon indexOf gives -1, so the whole line comes back.
    return astrLine.mid(astrLine.indexOf(QLatin1Char(':')) + 1);
}

bool isWholeAddress(const QString &astrText)
{
    return astrText.contains(QLatin1String("://"));
}

// Where the walk through the lines stands.
struct tsWalk
{
    bool mbSeenMedia = false, mbSeenVideo = false, mbSeenAudio = false;
    bool mbInVideo = false, mbInAudio = false;
    int mnFormat = -1;      // first format of the current m= line
    int mnVideoFormat = -1; // ... of the last video m= line
    QStringList mlAudioFmtp;
};

void mediaLine(const QString &astrLine, tsWalk &w)
{
    const QStringList lParts = astrLine.mid(2).split(QLatin1Char(' '));
    // "m=video 0 RTP/AVP 96 97" splits into video, 0, RTP/AVP, 96 and 97: entry 3 makes the format
    // 96, and 97 is not looked at. With fewer than four parts the format is -1, which lets an
    // rtpmap of any type through.
    w.mnFormat = lParts.size() >= 4 ? toInt(lParts.at(3)) : -1;
    w.mbSeenMedia = true;
    if (astrLine.contains(QLatin1String("=video"), Qt::CaseInsensitive)) {
        w.mbInAudio = false;
        w.mbInVideo = !w.mbSeenVideo; // only the first video section is read
        w.mbSeenVideo = true;
        w.mnVideoFormat = w.mnFormat;
    } else if (astrLine.contains(QLatin1String("=audio"), Qt::CaseInsensitive)) {
        w.mbInVideo = false;
        w.mbInAudio = !w.mbSeenAudio;
        w.mbSeenAudio = true;
    } else {
        // Other media close both sections, so that their attributes do not land in the video or
        // audio fields.
        w.mbInVideo = w.mbInAudio = false;
    }
}

// False when the line does not count (too short, or of another payload type than its m= line).
bool rtpmapLine(const QString &astrLine, const tsWalk &w, tsSdpDescription &d)
{
    const QStringList lParts = afterColon(astrLine).split(QLatin1Char(' '));
    if (lParts.size() < 2)
        return false;
    const int nType = toInt(lParts.at(0));
    if (nType != w.mnFormat && w.mnFormat >= 0)
        return false;
    // "H264/90000" gives the name H264 and the rate 90000. Audio may add a channel count, as in
    // "L16/16000/2"; without one it is taken as 1.
    const QStringList lEnc = lParts.at(1).split(QLatin1Char('/'));
    const QString strName = lEnc.at(0);
    const int nRate = lEnc.size() > 1 ? toInt(lEnc.at(1)) : 90000;
    if (w.mbInAudio) {
        d.muAudioPayload = static_cast<quint8>(nType);
        // By encoding name where it is one the decoder knows; other dynamic names are A-law.
        d.mAudioFormat = tnAudioFormat::fromRtpmap(nType, strName, nRate, lEnc.size() > 2 ? toInt(lEnc.at(2)) : 1);
        d.mnAudioCodec = d.mAudioFormat.mnCodecId;
        d.mnAudioClock = nRate;
    } else if (w.mbInVideo) {
        d.muVideoPayload = static_cast<quint8>(nType);
        // Only the digits are compared, so the case and spelling around them do not matter; a name
        // with neither number is taken as MJPEG.
        if (strName.contains(QLatin1String("264")))
            d.mnVideoCodec = tnCodec::eH264;
        else if (strName.contains(QLatin1String("265")))
            d.mnVideoCodec = tnCodec::eH265;
        else
            d.mnVideoCodec = tnCodec::eMJPEG;
        d.mstrDecoderName = QString::fromLatin1(tnCodec::cudaDecoderName(d.mnVideoCodec));
        d.mnVideoClock = nRate;
    }
    // Also true in a section that is not read, such as a second video one: nothing is stored, and
    // the line is not counted as ignored.
    return true;
}

void attributeLine(const QString &astrLine, tsWalk &w, tsSdpDescription &d, tsSdpCounters &c)
{
    if (astrLine.startsWith(QLatin1String("a=control:"), Qt::CaseInsensitive)) {
        const QString strValue = afterColon(astrLine);
        // The open section decides where the value goes. The session-level control is taken only
        // before the first m= line; in a section that is not read the value is dropped.
        if (w.mbInAudio)
            d.mstrAudioControl = strValue;
        else if (w.mbInVideo)
            d.mstrVideoControl = strValue;
        else if (!w.mbSeenMedia)
            d.mstrSessionControl = strValue.trimmed();
    } else if (astrLine.startsWith(QLatin1String("a=fmtp:"), Qt::CaseInsensitive)) {
        // Audio lines wait because an rtpmap assigns the whole audio format and would wipe out
        // what an earlier fmtp had set. Video parameter sets are parsed at once, with the codec
        // known so far.
        if (w.mbInAudio)
            w.mlAudioFmtp << astrLine;
        else if (w.mbInVideo)
            parseSpropParameterSets(astrLine, d.mabSps, d.mabPps, d.mabVps, d.mnVideoCodec == tnCodec::eH265);
    } else if (astrLine.startsWith(QLatin1String("a=rtpmap:"), Qt::CaseInsensitive)) {
        if (!rtpmapLine(astrLine, w, d))
            ++c.mlRtpmapsIgnored;
    }
}

} // namespace

tsSdpDescription tcSdpReader::read(const QByteArray &aabBody)
{
    ++msCounters.mlDescriptions;
    tsSdpDescription d;
    QByteArray abBody = aabBody;
    abBody.replace("\r\n", "\n");
    // Text behind a NUL does not belong to the description and is cut off before the lines are
    // split.
    const int nZero = abBody.indexOf('\0');
    d.mstrText = QString::fromLatin1(nZero >= 0 ? abBody.left(nZero) : abBody);

    static const QRegularExpression reHttpPort(QStringLiteral("http(\\d+)"));
    tsWalk w;
    // A text that ends in a line break yields an empty last entry, which mlLines counts too:
    // "v=0\n" is two lines.
    const QStringList lLines = d.mstrText.split(QLatin1Char('\n'));
    msCounters.mlLines += quint64(lLines.size());
    for (const QString &strLine : lLines) {
        if (strLine.startsWith(QLatin1String("m="), Qt::CaseInsensitive)) {
            ++msCounters.mlMediaSections;
            mediaLine(strLine, w);
        } else if (strLine.startsWith(QLatin1String("a="), Qt::CaseInsensitive)) {
            attributeLine(strLine, w, d, msCounters);
        } else if (strLine.startsWith(QLatin1String("i="), Qt::CaseInsensitive)) {
            // "i=http8080" adds port 8080; only the first match in a line is used.
            const auto m = reHttpPort.match(strLine);
            if (m.hasMatch())
                d.mlHttpPorts << toInt(m.captured(1));
        }
    }
    for (const QString &strFmtp : qAsConst(w.mlAudioFmtp))
        tnAudioFormat::applyFmtp(d.mAudioFormat, strFmtp);

    // A missing control address outweighs everything else, since the track could not be named in a
    // request. After that, a payload type other than 0 shows that an rtpmap was accepted in the
    // video section.
    if (d.mstrVideoControl.isEmpty()) {
        d.meVerdict = tsSdpDescription::eNoVideoControl;
    } else if (d.muVideoPayload != 0) {
        d.meVerdict = tsSdpDescription::ePlayable;
    } else if (w.mnVideoFormat == 26) {
        // The static JPEG payload type needs no rtpmap.
        d.muVideoPayload = 26;
        d.mnVideoCodec = tnCodec::eMJPEG;
        d.mnVideoClock = 90000;
        d.meVerdict = tsSdpDescription::ePlayable;
    } else {
        d.meVerdict = tsSdpDescription::eUnsupportedVideo;
    }
    if (d.meVerdict != tsSdpDescription::ePlayable)
        ++msCounters.mlRefused;
    return d;
}

namespace tnSdp {

QString resolve(const QString &astrBase, const QString &astrReference)
{
    const QString strRef = astrReference.trimmed();
    if (strRef.isEmpty() || strRef == QLatin1String("*"))
        return astrBase;
    if (isWholeAddress(strRef))
        return strRef;
    // Exactly one slash joins the two: "base/" and "track1" give "base/track1", and so do "base"
    // and "track1".
    if (astrBase.endsWith(QLatin1Char('/')))
        return astrBase + strRef;
    return astrBase + QLatin1Char('/') + strRef;
}

QString controlUrl(const QString &astrSessionControl, const QString &astrContentBase,
                   const QString &astrContentLocation, const QString &astrRequestUrl)
{
    // The request address stands unless a header replaces it; the loop stops at the first header
    // that is not blank, so Content-Location counts only without a Content-Base.
    QString strBase = astrRequestUrl;
    for (const QString &strHeader : {astrContentBase, astrContentLocation}) {
        const QString strValue = strHeader.trimmed();
        if (strValue.isEmpty())
            continue;
        strBase = isWholeAddress(strValue) ? strValue
                                           : QUrl(astrRequestUrl).resolved(QUrl(strValue)).toString();
        break;
    }
    return resolve(strBase, astrSessionControl);
}

} // namespace tnSdp
