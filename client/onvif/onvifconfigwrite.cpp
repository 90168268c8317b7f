// Configuration writes of the ONVIF connection: the video encoder configuration (media and
// media2 forms) and imaging settings with their read-back. Reads and firmware are elsewhere.
#include "onvifconnection.h"
#include "onvifnode.h"

#include <QLocale>

namespace {
const QString kFault = QStringLiteral(":fault");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");

QString el(const QString &asName, const QString &asContent) { return tnOnvif::xmlElementText(asName, asContent); }
QString tt(const char *apName, const QString &asContent)
{
    return el(QStringLiteral("tt:%1").arg(QLatin1String(apName)), asContent);
}
QString num(qint64 anValue) { return QString::number(anValue); }
QString flag(bool abValue) { return abValue ? QStringLiteral("true") : QStringLiteral("false"); }
QString esc(const QString &asText) { return tnOnvif::xmlEscaped(asText); }
QString schemaAttr() { return QStringLiteral(" xmlns=\"%1\"").arg(kSchemaNs); }
QString onOff(int anMode) { return anMode != 0 ? QStringLiteral("ON") : QStringLiteral("OFF"); }
QString autoManual(int anMode) { return anMode != 0 ? QStringLiteral("AUTO") : QStringLiteral("MANUAL"); }
// Multicast's content as read, its address in the element its type names; prefix "tt:" or none.
QString multicastContent(const tnOnvif::tsEncoderConfig &c, const QString &asPrefix)
{
    auto e = [&asPrefix](const char *apName, const QString &asContent) {
        return el(asPrefix + QLatin1String(apName), asContent);
    };
    const bool ipv6 = c.msMulticastAddressType.compare(QLatin1String("IPv6"), Qt::CaseInsensitive) == 0;
    return e("Address", e("Type", esc(c.msMulticastAddressType))
                            + e(ipv6 ? "IPv6Address" : "IPv4Address", esc(c.msMulticastAddress)))
           + e("Port", num(c.mnMulticastPort)) + e("TTL", num(c.mnMulticastTtl))
           + e("AutoStart", flag(c.mbMulticastAutoStart));
}
// The schema requires a multicast address's type: without one the camera reported no multicast.
bool hasMulticast(const tnOnvif::tsEncoderConfig &c) { return !c.msMulticastAddressType.isEmpty(); }
// The fault's reason text, or the fallback when it has none.
QString faultReason(const tmOnvifReply &amMap, const char *apFallback)
{
    const QString reason = amMap.value(QStringLiteral(":reason:text"));
    return reason.isEmpty() ? QLatin1String(apFallback) : reason;
}
} // namespace

// ---------------------------------------------------------------- encoder configuration

void tcOnvifConnection::slot_updateEncoderCfg(tnOnvif::tsEncoderConfig asConfig)
{
    // A configuration the camera never reported has no token to name: nothing is sent.
    if (asConfig.msToken.isEmpty()) {
        qDebug() << kLogPrefix << "Encoder configuration without a token not sent";
        emit sig_gotSetEncCfgRsp(asConfig, QStringLiteral("No encoder configuration was read from the camera"), false);
        return;
    }
    const bool h265 = asConfig.msEncoding.contains(QLatin1String("265"));
    if (h265 && mnMediaService == eOnvifMedia) {
        // The media service's configuration has no standard H.265 form, and its camera could not
        // read the media2 one. A configuration the camera itself reported as H.265 goes back in
        // the form it came in; switching one to H.265 is refused.
        const tcOnvifNode *node = onvifNode();
        const bool own = node && node->encoderConfig(asConfig.msToken).msEncoding == asConfig.msEncoding;
        if (!own) {
            qDebug() << kLogPrefix << "H.265 configuration refused: the camera has no media2 service";
            emit sig_gotSetEncCfgRsp(asConfig, QStringLiteral("The camera's media service cannot carry H.265"), false);
            return;
        }
        sendSetVideoEncoderConfiguration(asConfig);
        return;
    }
    if (h265 || mnMediaService == eOnvifMedia2)
        sendSetVideoEncoderConfiguration2(asConfig);
    else
        sendSetVideoEncoderConfiguration(asConfig);
}

QString tcOnvifConnection::encoderConfigBody2(const tnOnvif::tsEncoderConfig &c)
{
    // No codec profile, no attribute: the schema makes it optional, and an empty one is a value a
    // camera may refuse. Likewise no GOV length where the camera reported none and none was set
    // (JPEG has none).
    const QString profile = c.msProfile.isEmpty() ? QString() : QStringLiteral(" Profile=\"%1\"").arg(esc(c.msProfile));
    const QString gov = c.mnGovLength < 0 ? QString() : QStringLiteral(" GovLength=\"%1\"").arg(num(c.mnGovLength));
    const QString attrs =
        QStringLiteral(" xmlns:tt=\"%1\"%2%3 token=\"%4\"").arg(kSchemaNs, profile, gov, esc(c.msToken));
    // A reported fraction goes back while the limit was left at its whole part.
    const bool fraction = c.mdFrameRateLimit != c.mnFrameRateLimit && int(c.mdFrameRateLimit) == c.mnFrameRateLimit;
    const QString frameRate = fraction ? QString::number(c.mdFrameRateLimit, 'g', QLocale::FloatingPointShortest)
                                       : num(c.mnFrameRateLimit);
    const QString cbr = c.mbConstantBitRateRead || c.mbConstantBitRate
                            ? QStringLiteral(" ConstantBitRate=\"%1\"").arg(flag(c.mbConstantBitRate))
                            : QString();
    QString content;
    content += tt("Name", esc(c.msName));
    content += tt("UseCount", num(c.mnUseCount));
    content += tt("Encoding", esc(c.msEncoding));
    content += tt("Resolution", tt("Width", num(c.mszResolution.width())) + tt("Height", num(c.mszResolution.height())));
    content += tnOnvif::xmlElement(QStringLiteral("tt:RateControl"),
                                   tt("FrameRateLimit", frameRate) + tt("BitrateLimit", num(c.mnBitrateLimit)), cbr);
    if (hasMulticast(c))
        content += tt("Multicast", multicastContent(c, QStringLiteral("tt:")));
    // The quality as read: the dialog hands over the slider's whole number only when the operator
    // moved it, so a camera's 4.7 left alone is not lowered to 4.
    content += tt("Quality", QString::number(c.mdQuality, 'g', QLocale::FloatingPointShortest));
    return tnOnvif::xmlElement(QStringLiteral("trt2:Configuration"), content, attrs);
}

QString tcOnvifConnection::encoderConfigBody(const tnOnvif::tsEncoderConfig &c)
{
    const QString s = schemaAttr();
    auto schemaEl = [&s](const QString &asName, const QString &asContent) {
        return tnOnvif::xmlElement(asName, asContent, s);
    };
    const QString encoding = esc(c.msEncoding);
    QString content;
    content += schemaEl(QStringLiteral("Name"), esc(c.msName));
    content += schemaEl(QStringLiteral("UseCount"), num(c.mnUseCount));
    content += schemaEl(QStringLiteral("Encoding"), encoding);
    content += schemaEl(QStringLiteral("Resolution"), el(QStringLiteral("Width"), num(c.mszResolution.width()))
                                                          + el(QStringLiteral("Height"), num(c.mszResolution.height())));
    content += schemaEl(QStringLiteral("Quality"), QString::number(c.mdQuality, 'g', 6));
    // The encoding interval as read, none when the camera reported none.
    const QString interval =
        c.mnEncodingInterval > 0 ? el(QStringLiteral("EncodingInterval"), num(c.mnEncodingInterval)) : QString();
    content += schemaEl(QStringLiteral("RateControl"), el(QStringLiteral("FrameRateLimit"), num(c.mnFrameRateLimit))
                                                           + interval
                                                           + el(QStringLiteral("BitrateLimit"), num(c.mnBitrateLimit)));
    // GOV length and codec profile go where the camera reported them, or in the new encoding's
    // element when the operator chose one; an element only when there is something to put in it
    // (the schema has none for JPEG, and JPEG has neither). An encoding name that is no XML name
    // cannot name an element.
    const QString codec = c.msCodecElement.isEmpty() ? c.msEncoding : c.msCodecElement;
    const bool something = c.mnGovLength >= 0 || !c.msProfile.isEmpty();
    if (something && !codec.isEmpty() && !codec.contains(QRegExp(QStringLiteral("[^A-Za-z0-9_.-]")))
        && !codec.at(0).isDigit()) {
        // The schema names MPEG-4's profile Mpeg4Profile. Its H264 and MPEG4 elements require the
        // profile; the others get none when there is none.
        const bool mpeg4 = codec.compare(QLatin1String("MPEG4"), Qt::CaseInsensitive) == 0;
        const bool required = mpeg4 || codec.compare(QLatin1String("H264"), Qt::CaseInsensitive) == 0;
        const QString profile = mpeg4 ? QStringLiteral("Mpeg4Profile") : QStringLiteral("%1Profile").arg(codec);
        QString codecContent;
        if (c.mnGovLength >= 0)
            codecContent += el(QStringLiteral("GovLength"), num(c.mnGovLength));
        if (required || !c.msProfile.isEmpty())
            codecContent += el(profile, esc(c.msProfile));
        content += schemaEl(codec, codecContent);
    }
    if (hasMulticast(c))
        content += schemaEl(QStringLiteral("Multicast"), multicastContent(c, QString()));
    // The session timeout as read.
    if (!c.msSessionTimeout.isEmpty())
        content += schemaEl(QStringLiteral("SessionTimeout"), esc(c.msSessionTimeout));
    return tnOnvif::xmlElement(QStringLiteral("Configuration"), content,
                               QStringLiteral(" token=\"%1\"").arg(esc(c.msToken)))
           + el(QStringLiteral("ForcePersistence"), QStringLiteral("true"));
}

void tcOnvifConnection::sendSetVideoEncoderConfiguration2(const tnOnvif::tsEncoderConfig &asConfig)
{
    post(mnMediaService == eOnvifNoService ? eOnvifMedia2 : mnMediaService, eReqSetVideoEncoderConfiguration,
         QStringLiteral("SetVideoEncoderConfiguration"), encoderConfigBody2(asConfig), true,
         {{QStringLiteral("VideoEncoderConfiguration"), QVariant::fromValue(asConfig)}});
}

void tcOnvifConnection::sendSetVideoEncoderConfiguration(const tnOnvif::tsEncoderConfig &asConfig)
{
    post(eOnvifMedia, eReqSetVideoEncoderConfiguration, QStringLiteral("SetVideoEncoderConfiguration"),
         encoderConfigBody(asConfig), true, {{QStringLiteral("VideoEncoderConfiguration"), QVariant::fromValue(asConfig)}});
}

bool tcOnvifConnection::onSetVideoEncoderConfiguration(QIODevice *apReply, QNetworkReply *apNetReply)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("SetVideoEncoderConfiguration"));
    const QVariant prop = apNetReply->property("VideoEncoderConfiguration");
    const tnOnvif::tsEncoderConfig config =
        prop.canConvert<tnOnvif::tsEncoderConfig>() ? prop.value<tnOnvif::tsEncoderConfig>() : tnOnvif::tsEncoderConfig();
    if (map.contains(kFault)) {
        qDebug() << kLogPrefix << "Set Video Encoder Configuration returned a fault";
        emit sig_gotSetEncCfgRsp(config, faultReason(map, "Set video encoder configuration failed."), false);
        return false;
    }
    emit sig_gotSetEncCfgRsp(config, QStringLiteral("Video encoder configuration set successfully"), true);
    return true;
}

// ---------------------------------------------------------------- imaging settings

void tcOnvifConnection::slot_updateImagingSettings(tnOnvif::tsImagingSettings asSettings)
{
    if (asSettings.msSourceToken.isEmpty()) {
        qDebug() << kLogPrefix << "Imaging settings without a video source not sent";
        emit sig_gotSetImgSettingsRsp(asSettings, QStringLiteral("No imaging settings were read from the camera"), false);
        return;
    }
    sendSetImagingSettings(asSettings);
}

QString tcOnvifConnection::imagingSettingsBody(const tnOnvif::tsImagingSettings &s)
{
    const QString a = schemaAttr();
    auto number = [](const char *apName, double adValue, const QString &asAttr = QString()) {
        return tnOnvif::xmlNumberElement(QLatin1String(apName), adValue, asAttr);
    };
    auto group = [&a](const char *apName, const QString &asContent) {
        return tnOnvif::xmlElement(QLatin1String(apName), asContent, a);
    };
    QString groups;
    if (s.mnBacklightCompMode >= 0)
        groups += group("BacklightCompensation",
                        el(QStringLiteral("Mode"), onOff(s.mnBacklightCompMode)) + number("Level", s.mdBacklightCompLevel));
    groups += number("Brightness", s.mdBrightness, a);
    groups += number("ColorSaturation", s.mdColorSaturation, a);
    groups += number("Contrast", s.mdContrast, a);
    if (s.mnExposureMode >= 0) {
        QString exposure = el(QStringLiteral("Mode"), autoManual(s.mnExposureMode));
        if (!s.msExposurePriority.isEmpty())
            exposure += el(QStringLiteral("Priority"), esc(s.msExposurePriority));
        exposure += number("MinExposureTime", s.mdMinExposureTime) + number("MaxExposureTime", s.mdMaxExposureTime)
                    + number("MinGain", s.mdMinGain) + number("MaxGain", s.mdMaxGain) + number("MinIris", s.mdMinIris)
                    + number("MaxIris", s.mdMaxIris) + number("ExposureTime", s.mdExposureTime)
                    + number("Gain", s.mdGain) + number("Iris", s.mdIris);
        groups += group("Exposure", exposure);
    }
    if (s.mnAutoFocusMode >= 0)
        groups += group("Focus", el(QStringLiteral("AutoFocusMode"), autoManual(s.mnAutoFocusMode))
                                     + number("DefaultSpeed", s.mdDefaultSpeed) + number("NearLimit", s.mdNearLimit)
                                     + number("FarLimit", s.mdFarLimit));
    if (!s.msIrCutFilter.isEmpty())
        groups += group("IrCutFilter", esc(s.msIrCutFilter));
    groups += number("Sharpness", s.mdSharpness, a);
    if (s.mnWdrMode >= 0)
        groups += group("WideDynamicRange", el(QStringLiteral("Mode"), onOff(s.mnWdrMode)) + number("Level", s.mdWdrLevel));
    if (s.mnWhiteBalanceMode >= 0)
        groups += group("WhiteBalance", el(QStringLiteral("Mode"), autoManual(s.mnWhiteBalanceMode))
                                            + number("CrGain", s.mdCrGain) + number("CbGain", s.mdCbGain));
    return QStringLiteral("%1%2%3").arg(el(QStringLiteral("VideoSourceToken"), esc(s.msSourceToken)),
                                        el(QStringLiteral("ImagingSettings"), groups),
                                        el(QStringLiteral("ForcePersistence"), QStringLiteral("true")));
}

void tcOnvifConnection::sendSetImagingSettings(const tnOnvif::tsImagingSettings &asSettings)
{
    post(eOnvifImaging, eReqSetImagingSettings, QStringLiteral("SetImagingSettings"), imagingSettingsBody(asSettings),
         true, {{QStringLiteral("ImagingSettings"), QVariant::fromValue(asSettings)}});
}

bool tcOnvifConnection::onSetImagingSettings(QIODevice *apReply, QNetworkReply *apNetReply)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("SetImagingSettings"));
    const QVariant prop = apNetReply->property("ImagingSettings");
    const tnOnvif::tsImagingSettings settings = prop.canConvert<tnOnvif::tsImagingSettings>()
                                                    ? prop.value<tnOnvif::tsImagingSettings>()
                                                    : tnOnvif::tsImagingSettings();
    if (!map.contains(kFault))
        return true;
    qDebug() << kLogPrefix << "Set Imaging Settings response returned a fault";
    emit sig_gotSetImgSettingsRsp(settings, faultReason(map, "Set imaging settings failed."), false);
    return false;
}
