// Media-service requests and replies of the ONVIF connection: profiles, stream addresses,
// source and encoder configurations and encoder options. The imaging reads are apart.
#include "onvifconnection.h"
#include "onvifnode.h"

#include <QUrl>
#include <algorithm>
#include <cmath>

using R = tcOnvifReplyReader;

namespace {
// Builds the media-service requests and turns their replies into profiles, stream addresses,
// configurations and encoder options. mnMediaService selects the older media service or Media2,
// whose bodies and replies differ in shape, so several methods branch on it. List replies are
// walked with read for the first item and readNext for the following ones, until an empty map ends
// the loop. Results go to the node, or to maps of the connection that later steps use:
// mmVideoSources names the imaging source, and mmProfileEncodings, filled from the profiles, is
// needed when the older service's encoder options are parsed.
const QString kFault = QStringLiteral(":fault");
// Each profile costs two requests of the sequence; cameras have a handful.
constexpr int kMaxProfiles = 64;

QStringList path(std::initializer_list<const char *> alParts) { return R::parts(alParts); }

int number(const tmOnvifReply &amMap, const QStringList &alPath) { return R::responseValue(amMap, alPath).toInt(); }
// A GOV length the camera left out is -1: none goes back.
int govLengthOf(const QString &asText) { return asText.isEmpty() ? -1 : asText.toInt(); }

bool isAudioNotSupported(const tmOnvifReply &amMap)
{
    // Only the end is compared because the fault value can carry a namespace prefix, as in
    // "ter:AudioNotSupported". A reply without this subcode gives an empty string and so false.
    return amMap.value(QStringLiteral(":code:subcode:value")).endsWith(QLatin1String("AudioNotSupported"));
}

// Widths and heights paired by position; false when their counts differ.
bool resolutions(const QStringList &alWidths, const QStringList &alHeights, QList<QSize> &alOut)
{
    // Checked before anything is appended, so refused lists leave alOut untouched and at(i) below
    // stays in range for both. Two empty lists pass and add nothing.
    if (alWidths.size() != alHeights.size())
        return false;
    for (int i = 0; i < alWidths.size(); ++i)
        alOut.append(QSize(alWidths.at(i).toInt(), alHeights.at(i).toInt()));
    return true;
}
} // namespace

void tcOnvifConnection::sendGetProfiles()
{
    // Media2 leaves the configurations out of its profiles unless Type asks for them, and
    // onGetProfiles skips a profile that has no encoder resolution.
    post(mnMediaService, eReqGetProfiles, QStringLiteral("GetProfiles"),
         tnOnvif::xmlElementText(QStringLiteral("Type"), QStringLiteral("All")), true);
}

void tcOnvifConnection::sendGetStreamUri(const QString &astrProfileToken)
{
    const QString token = tnOnvif::xmlElementText(QStringLiteral("ProfileToken"), tnOnvif::xmlEscaped(astrProfileToken));
    const QString protocol = tnOnvif::xmlElementText(QStringLiteral("Protocol"), QStringLiteral("RTSP"));
    QString body;
    // Media2 takes the protocol and the profile token side by side; the older service wants the
    // protocol nested in a Transport element within StreamSetup, with the token after it.
    if (mnMediaService == eOnvifMedia2) {
        body = protocol + token;
    } else {
        // All seven texts are filled in by one arg call, which replaces the markers in a single
        // pass, so a "%1" inside a profile token is not expanded again.
        body = QStringLiteral("<%1><%2 %3>%4</%2><%5 %3>%6</%5></%1>%7")
                   .arg(QStringLiteral("StreamSetup"), QStringLiteral("Stream"),
                        QStringLiteral("xmlns=\"http://www.onvif.org/ver10/schema\""), QStringLiteral("RTP-Unicast"),
                        QStringLiteral("Transport"), protocol, token);
    }
    post(mnMediaService, eReqGetStreamUri, QStringLiteral("GetStreamUri"), body, true,
         {{QStringLiteral("Token"), astrProfileToken}});
}

void tcOnvifConnection::sendGetConfigurations(int anReqType)
{
    const QString name = tnOnvif::configListRequestName(anReqType);
    if (name.isEmpty()) {
        qDebug() << kLogPrefix << "Tried to send unknown Get Configurations command";
        return;
    }
    // The empty body names no configuration or profile, so the request is for the whole list.
    post(mnMediaService, anReqType, name, QString(), true);
}

void tcOnvifConnection::sendGetConfigurationOptions(int anReqType, const QString &astrProfileToken)
{
    if (anReqType != eReqGetVideoEncoderConfigurationOptions) {
        qDebug() << kLogPrefix << "Tried to send unknown Get Configuration Options command";
        return;
    }
    post(mnMediaService, anReqType, tnOnvif::configListRequestName(anReqType),
         tnOnvif::xmlElementText(QStringLiteral("ProfileToken"), tnOnvif::xmlEscaped(astrProfileToken)), true,
         {{QStringLiteral("ProfileToken"), astrProfileToken}});
}

bool tcOnvifConnection::onGetProfiles(QIODevice *apReply)
{
    const QString op = QStringLiteral("GetProfiles");
    const QString item = QStringLiteral("Profiles");
    tmOnvifReply map = read(apReply, op, item);
    if (map.contains(kFault)) {
        qDebug() << kLogPrefix << "Get profiles response returned a fault";
        return false;
    }
    tcOnvifNode *node = onvifNode();
    // Cleared only after the fault check, so a fault keeps the names of the last good reply.
    mmProfileNames.clear();
    // Built apart and assigned to the node after the loop, so the old stream list is replaced in
    // one step.
    QMap<QString, tsStreamRef> streams;
    QMap<qint64, int> counters;
    const bool media2 = mnMediaService == eOnvifMedia2;
    const QStringList enc = media2 ? path({"Configurations", "VideoEncoder"}) : path({"VideoEncoderConfiguration"});
    for (; !map.isEmpty(); map = readNext(op, item)) {
        // The name map doubles as the count, so profiles skipped for lack of a resolution do not
        // use up the limit. Those stored before the break are kept.
        if (mmProfileNames.size() >= kMaxProfiles) {
            qDebug() << kLogPrefix << "Profiles beyond" << kMaxProfiles << "left out";
            break;
        }
        const QString width = R::responseValue(map, enc + path({"Resolution", "Width"}));
        const QString height = R::responseValue(map, enc + path({"Resolution", "Height"}));
        // A profile without a video encoder has no resolution and cannot be listed as a stream.
        if (width.isEmpty() || height.isEmpty())
            continue;
        const QString encoding = R::responseValue(map, enc + path({"Encoding"}));
        const QString name = R::identityText(map, QStringLiteral("Name"));
        const QString token = R::responseAttribute(map, QStringLiteral("token"));
        mmProfileNames.insert(token, name);
        mmProfileEncodings.insert(token, encoding.toLower());
        node->setProfile(token, name).msEncoderToken = R::responseAttribute(map, enc + path({"token"}));
        // Widened before the multiplication, since two large int values would overflow.
        const qint64 pixels = qint64(width.toInt()) * height.toInt();
        // Numbers the profiles that share a pixel count, downwards from 9 to 0. From the eleventh
        // on the counter stays at 0 and the token alone keeps the keys apart.
        const int counter = counters.value(pixels, 9);
        counters.insert(pixels, qMax(0, counter - 1));
        // The map sorts by this text, and padding the pixels to nine digits makes text order match
        // numeric order. A first 1920x1080 H264 profile with token "p1" gets
        // "002073600:H264:9:p1", the next of that size and encoding has 8 in place of 9 and sorts
        // before it. Read from the end, the map therefore gives large pictures first and, for
        // equal size and encoding, the camera's own order.
        const QString key = QStringLiteral("%1:%2:%4:%3")
                                .arg(pixels, 9, 10, QLatin1Char('0'))
                                .arg(encoding, token)
                                .arg(counter);
        streams.insert(key, tsStreamRef(QStringLiteral("%1x%2 %3 / %4").arg(width, height, encoding, name), token));
    }
    node->mmStreams = streams;
    return true;
}

bool tcOnvifConnection::onGetStreamUri(QIODevice *apReply, const QString &astrToken)
{
    const tmOnvifReply map = mnMediaService == eOnvifMedia2 ? read(apReply, QStringLiteral("GetStreamUri"))
                                                            : read(apReply, QStringLiteral("GetStreamUri"),
                                                                   QStringLiteral("MediaUri"));
    tcOnvifNode *node = onvifNode();
    // A fault is treated like a missing address: both leave uri empty and take the branch below,
    // which clears the profile's address and still returns true.
    const QString uri = map.contains(kFault) ? QString() : R::responseValue(map, QStringLiteral("Uri")).trimmed();
    QUrl url(uri, QUrl::StrictMode);
    // The scheme is tested as well because QUrl accepts a relative text such as "stream1" as
    // valid.
    if (uri.isEmpty() || !url.isValid() || url.scheme().isEmpty()) {
        // Nothing to play for this profile: its tile reports the missing address.
        qDebug() << kLogPrefix << "Get stream URI gave no usable address";
        node->setStreamUri(astrToken, QString());
        return true;
    }
    // The host reported by the camera is replaced by the address the node is known under, while
    // the path and query stay as sent. DecodedMode takes the address literally, without percent
    // decoding.
    url.setHost(node->ipAddr(), QUrl::DecodedMode);
    // QUrl reports -1 when the address names no port; 554 is the standard RTSP port.
    if (url.port() < 1)
        url.setPort(554);
    node->setRtspPort(url.port());
    node->setStreamUri(astrToken, url.url());
    return true;
}

bool tcOnvifConnection::onGetConfigurations(int anReqType, QIODevice *apReply)
{
    const QString op = tnOnvif::configListRequestName(anReqType);
    if (op.isEmpty()) {
        qDebug() << kLogPrefix << "Tried to parse Get Configs with bad command";
        return false;
    }
    const QString item = QStringLiteral("Configurations");
    tmOnvifReply map = read(apReply, op, item);
    // Only the two source lists are kept. For another known request type the target is null, and
    // the reply is just checked for a fault.
    QMap<QString, tmOnvifReply> *target = anReqType == eReqGetVideoSourceConfigurations   ? &mmVideoSources
                                          : anReqType == eReqGetAudioSourceConfigurations ? &mmAudioSources
                                                                                          : nullptr;
    // Cleared before the fault check, unlike the profile names: after a failed read the map is
    // empty, and firstVideoSource returns an empty token rather than an old one.
    if (target)
        target->clear();
    if (map.contains(kFault)) {
        // A camera without audio answers audio requests with this fault; it counts as success with
        // an empty list.
        if (isAudioNotSupported(map))
            return true;
        qDebug() << kLogPrefix << "Get Configs response returned a fault";
        return false;
    }
    // Keyed by the configuration's token attribute, so a repeated token overwrites the earlier
    // entry.
    for (; target && !map.isEmpty(); map = readNext(op, item))
        target->insert(R::responseAttribute(map, QStringLiteral("token")), map);
    return true;
}

bool tcOnvifConnection::onGetVideoEncoderConfigurations(QIODevice *apReply)
{
    const QString op = QStringLiteral("GetVideoEncoderConfigurations");
    const QString item = QStringLiteral("Configurations");
    tmOnvifReply map = read(apReply, op, item);
    if (map.contains(kFault)) {
        if (isAudioNotSupported(map))
            return true;
        qDebug() << kLogPrefix << "Get Configs response returned a fault";
        return false;
    }
    tcOnvifNode *node = onvifNode();
    const bool media2 = mnMediaService == eOnvifMedia2;
    for (; !map.isEmpty(); map = readNext(op, item)) {
        tnOnvif::tsEncoderConfig c;
        c.msName = R::responseValue(map, QStringLiteral("Name"));
        c.msToken = R::responseAttribute(map, QStringLiteral("token"));
        c.msEncoding = R::responseValue(map, QStringLiteral("Encoding"));
        if (media2) {
            // Media2 carries the GOV length and the profile as attributes of the configuration
            // itself, so no codec element has to be searched for.
            c.mnGovLength = govLengthOf(R::responseAttribute(map, QStringLiteral("GovLength")));
            c.msProfile = R::responseAttribute(map, QStringLiteral("Profile"));
            const QString cbr = R::responseAttribute(map, path({"RateControl", "ConstantBitRate"}));
            c.mbConstantBitRate = cbr.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            // Tells an absent attribute from one that says false, as mbConstantBitRate is false in
            // both cases.
            c.mbConstantBitRateRead = !cbr.isEmpty();
        } else {
            // The element named like the encoding; a camera whose encoding the media schema has no
            // element for (H.265) puts them in one it has.
            const QString govLength = QStringLiteral("GovLength");
            QString element = c.msEncoding;
            // The configuration's own encoding is tried first, and an element counts as soon as it
            // holds a GOV length or a profile. With encoding "H265" and only an H264 element
            // filled, the second round matches and element becomes "H264". If nothing matches,
            // element stays the encoding, and the reads below give -1 and an empty profile.
            for (const QString &other : {c.msEncoding, QStringLiteral("H264"), QStringLiteral("MPEG4")}) {
                if (!R::responseValue(map, {other, govLength}).isEmpty()
                    || !R::responseValue(map, {other, other + QStringLiteral("Profile")}).isEmpty()) {
                    element = other;
                    break;
                }
            }
            c.mnGovLength = govLengthOf(R::responseValue(map, {element, govLength}));
            c.msProfile = R::responseValue(map, {element, element + QStringLiteral("Profile")});
            // Set only when the values came from an element of another codec, so an element equal
            // to the encoding, ignoring case, leaves the field as it was.
            if (element.compare(c.msEncoding, Qt::CaseInsensitive) != 0)
                c.msCodecElement = element;
            c.mnEncodingInterval = number(map, path({"RateControl", "EncodingInterval"}));
            c.msSessionTimeout = R::responseValue(map, QStringLiteral("SessionTimeout"));
        }
        // Media2 gives the limit as a float ("25.0", "12.5").
        c.mdFrameRateLimit = R::responseValue(map, path({"RateControl", "FrameRateLimit"})).toDouble();
        if (!std::isfinite(c.mdFrameRateLimit) || std::fabs(c.mdFrameRateLimit) > 1e6)
            c.mdFrameRateLimit = 0.0;
        // The cast drops the fraction, 12.5 becoming 12, so the exact limit is kept beside it in
        // mdFrameRateLimit.
        c.mnFrameRateLimit = int(c.mdFrameRateLimit);
        c.mdQuality = R::responseValue(map, QStringLiteral("Quality")).toDouble();
        c.mszResolution = QSize(number(map, path({"Resolution", "Width"})), number(map, path({"Resolution", "Height"})));
        c.mnBitrateLimit = number(map, path({"RateControl", "BitrateLimit"}));
        c.msMulticastAddressType = R::responseValue(map, path({"Multicast", "Address", "Type"}));
        const bool ipv6 = c.msMulticastAddressType.compare(QLatin1String("IPv6"), Qt::CaseInsensitive) == 0;
        // Any type other than IPv6, an empty one included, reads the IPv4 element.
        c.msMulticastAddress = R::responseValue(map, ipv6 ? path({"Multicast", "Address", "IPv6Address"})
                                                         : path({"Multicast", "Address", "IPv4Address"}));
        c.mnMulticastPort = number(map, path({"Multicast", "Port"}));
        c.mnMulticastTtl = number(map, path({"Multicast", "TTL"}));
        c.mbMulticastAutoStart = R::responseMatches(map, path({"Multicast", "AutoStart"}), QStringLiteral("true")) == 1;
        c.mnUseCount = number(map, path({"UseCount"}));
        node->setEncoderConfig(c);
    }
    return true;
}

bool tcOnvifConnection::onGetVideoEncoderConfigurationOptions(QIODevice *apReply, const QString &astrToken)
{
    const QString op = QStringLiteral("GetVideoEncoderConfigurationOptions");
    const QString item = QStringLiteral("Options");
    tmOnvifReply map = read(apReply, op, item);
    if (map.contains(kFault)) {
        qDebug() << kLogPrefix << "Get Config Options response returned a fault";
        return false;
    }
    tnOnvif::tsProfileInfo &profile = onvifNode()->profile(astrToken);
    if (mnMediaService == eOnvifMedia2) {
        // Media2 sends one Options item per encoding, so each round fills one entry. Items with an
        // unknown encoding or unpaired resolutions are skipped without failing the reply.
        for (; !map.isEmpty(); map = readNext(op, item)) {
            const QString encoding = R::responseValue(map, QStringLiteral("Encoding")).toLower();
            if (!tnOnvif::encodingIds.contains(encoding))
                continue;
            tnOnvif::tsEncoderOptions o;
            o.mnEncoding = tnOnvif::encodingIds.value(encoding);
            if (!resolutions(R::responseValues(map, path({"ResolutionsAvailable", "Width"})),
                             R::responseValues(map, path({"ResolutionsAvailable", "Height"})), o.mlResolutions)) {
                qDebug() << kLogPrefix << "Received malformed resolution data for encoder:" << encoding;
                continue;
            }
            // Media2 gives the range as one text, so "1 60" yields 1 and 60, and a single number
            // serves as both bounds. split returns at least one part even for empty text, which
            // keeps first and last valid; both bounds are then 0.
            const QStringList gov = R::responseAttribute(map, QStringLiteral("GovLengthRange")).split(QLatin1Char(' '));
            o.mnGovLengthMin = gov.first().toInt();
            o.mnGovLengthMax = gov.last().toInt();
            // Rates may be fractional and are cut to whole numbers, "12.5" becoming 12.
            for (const QString &rate : R::responseAttribute(map, QStringLiteral("FrameRatesSupported")).split(QLatin1Char(' ')))
                o.mlFrameRates.append(int(rate.toDouble()));
            const QString profiles = R::responseAttribute(map, QStringLiteral("ProfilesSupported"));
            o.mlProfilesSupported = profiles.split(QLatin1Char(' '));
            // Same text as the line above but without empty parts, so an absent attribute gives an
            // empty list here and one empty string there.
            o.mlCodecProfiles = profiles.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            o.mbConstantBitRateSupported = R::responseAttribute(map, QStringLiteral("ConstantBitRateSupported"))
                                               .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            o.mnQualityMin = int(R::responseValue(map, path({"QualityRange", "Min"})).toDouble());
            o.mnQualityMax = int(R::responseValue(map, path({"QualityRange", "Max"})).toDouble());
            o.mnBitrateMin = number(map, path({"BitrateRange", "Min"}));
            o.mnBitrateMax = number(map, path({"BitrateRange", "Max"}));
            profile.mmOptions.insert(o.mnEncoding, o);
        }
        return true;
    }
    // The older service sends a single Options item with one quality range for all codecs, so it
    // is read once and copied into each entry.
    const int qualityMin = int(R::responseValue(map, path({"QualityRange", "Min"})).toDouble());
    const int qualityMax = int(R::responseValue(map, path({"QualityRange", "Max"})).toDouble());
    // Emptied so that entries of an earlier reply do not linger and the emptiness test after the
    // loop reflects this reply alone.
    profile.mmOptions.clear();
    for (auto it = tnOnvif::encodingIds.cbegin(); it != tnOnvif::encodingIds.cend(); ++it) {
        const QString key = it.key();
        // What the media service cannot configure is not offered, whatever the camera lists.
        if (it.value() == tnOnvif::encodingIds.value(QStringLiteral("h265")))
            continue;
        const QStringList widths = R::responseValues(map, {key, QStringLiteral("ResolutionsAvailable"), QStringLiteral("Width")});
        // No widths means the camera lists nothing for this encoding, so it gets no entry.
        if (widths.isEmpty())
            continue;
        tnOnvif::tsEncoderOptions o;
        o.mnEncoding = it.value();
        // Widths and heights come from the same reader in the same order, so they still pair up by
        // position without being reversed.
        if (!resolutions(widths, R::responseValues(map, {key, QStringLiteral("ResolutionsAvailable"), QStringLiteral("Height")}),
                         o.mlResolutions)) {
            qDebug() << kLogPrefix << "Received malformed resolution data for encoder:" << key;
            continue;
        }
        o.mnGovLengthMin = number(map, {key, QStringLiteral("GovLengthRange"), QStringLiteral("Min")});
        o.mnGovLengthMax = number(map, {key, QStringLiteral("GovLengthRange"), QStringLiteral("Max")});
        // The older service gives bounds instead of a list, so the loop below spells out the whole
        // numbers between them: 1 and 30 become thirty entries, and a minimum above the maximum
        // gives none.
        const int rateMin = number(map, {key, QStringLiteral("FrameRateRange"), QStringLiteral("Min")});
        const int rateMax = number(map, {key, QStringLiteral("FrameRateRange"), QStringLiteral("Max")});
        // A camera's range is small; a hostile one is capped.
        for (int r = rateMin; r <= rateMax && o.mlFrameRates.size() < 1000; ++r)
            o.mlFrameRates.append(r);
        // Here the list holds tokens of media profiles that use this encoding, whereas the Media2
        // branch puts codec profile names in the same field. It relies on mmProfileEncodings, so
        // the profiles have to be read first.
        for (auto p = mmProfileEncodings.cbegin(); p != mmProfileEncodings.cend(); ++p)
            if (p.value().compare(key, Qt::CaseInsensitive) == 0)
                o.mlProfilesSupported.append(p.key());
        // H264ProfilesSupported, in answer order.
        o.mlCodecProfiles = R::responseValues(map, {key, key + QStringLiteral("ProfilesSupported")});
        // The reader returns repeated elements last first, hence the reversal.
        std::reverse(o.mlCodecProfiles.begin(), o.mlCodecProfiles.end());
        o.mnQualityMin = qualityMin;
        o.mnQualityMax = qualityMax;
        // The bitrate bounds sit in a separate Extension branch, again under the codec's name; a
        // camera that omits it leaves both at 0.
        o.mnBitrateMin = number(map, {QStringLiteral("Extension"), key, QStringLiteral("BitrateRange"), QStringLiteral("Min")});
        o.mnBitrateMax = number(map, {QStringLiteral("Extension"), key, QStringLiteral("BitrateRange"), QStringLiteral("Max")});
        profile.mmOptions.insert(o.mnEncoding, o);
    }
    // Reached when no encoding had widths or all of their lists were malformed. One entry under id
    // 2, its other fields at their defaults, keeps the profile's options from being empty.
    if (profile.mmOptions.isEmpty()) {
        qDebug() << kLogPrefix << "No standard encoder options found.";
        tnOnvif::tsEncoderOptions o;
        o.mnEncoding = 2;
        profile.mmOptions.insert(2, o);
    }
    return true;
}
