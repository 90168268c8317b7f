// Imaging-service reads of the ONVIF connection: the settings and options of the first video
// source. Writing settings back is not here.
#include "onvifconnection.h"
#include "onvifnode.h"

#include <algorithm>

using R = tcOnvifReplyReader;

namespace {
// Asks the camera for the imaging settings and options of one video source and turns each good
// reply into a struct stored on the node. The source comes from mmVideoSources, which
// onGetConfigurations fills, so the video source configurations must be read before a request can
// name a source. The reply handlers take the source token as an argument instead of reading it
// from the reply. Both read the reply into a map, return false on a fault with the node untouched,
// and otherwise look values up by path below one root element.
const QString kFault = QStringLiteral(":fault");
QStringList path(std::initializer_list<const char *> alParts) { return R::parts(alParts); }
} // namespace

// mmVideoSources is a QMap keyed by configuration token, so "first" means the lowest token in sort
// order, not the first one the camera listed: answers "VSC_2", "VSC_1" give "VSC_1". What comes
// back is the SourceToken inside that configuration, not the configuration's own token. With an
// empty map the result is empty and apName is left as the caller set it.
QString tcOnvifConnection::firstVideoSource(QString *apName) const
{
    if (mmVideoSources.isEmpty())
        return QString();
    const tmOnvifReply &config = mmVideoSources.first();
    if (apName)
        *apName = R::identityText(config, QStringLiteral("Name"));
    return R::responseValue(config, QStringLiteral("SourceToken"));
}

void tcOnvifConnection::sendGetImagingSettings()
{
    // Stays empty when no configuration is stored; the request is then still posted, with an empty
    // token.
    QString name;
    const QString source = firstVideoSource(&name);
    sendGetImagingSettingsFor(source, name);
}

void tcOnvifConnection::sendGetImagingSettingsFor(const QString &source, const QString &name)
{
    // The token is escaped for the XML body but kept raw in the pairs, so the two must not be
    // swapped: an "&" in a token would break the body unescaped, and an escaped copy would no
    // longer equal the camera's own token.
    post(eOnvifImaging, eReqGetImagingSettings, QStringLiteral("GetImagingSettings"),
         tnOnvif::xmlElementText(QStringLiteral("VideoSourceToken"), tnOnvif::xmlEscaped(source)), true,
         {{QStringLiteral("SourceToken"), source}, {QStringLiteral("Name"), name}});
}

void tcOnvifConnection::sendGetImagingOptions()
{
    // A null name pointer is allowed here because the options are stored by token alone.
    const QString source = firstVideoSource(nullptr);
    post(eOnvifImaging, eReqGetOptions, QStringLiteral("GetOptions"),
         tnOnvif::xmlElementText(QStringLiteral("VideoSourceToken"), tnOnvif::xmlEscaped(source)), true,
         {{QStringLiteral("SourceToken"), source}});
}

bool tcOnvifConnection::onGetImagingSettings(QIODevice *apReply, const QString &astrToken, const QString &astrName)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("GetImagingSettings"));
    if (map.contains(kFault)) {
        qDebug() << kLogPrefix << "Get Imaging Settings response returned a fault";
        return false;
    }
    // A list of one element that the lambdas prepend to their path, so {"Exposure", "Gain"} is
    // looked up as ImagingSettings, Exposure, Gain.
    const QStringList base(QStringLiteral("ImagingSettings"));
    auto value = [&](std::initializer_list<const char *> alParts) {
        return R::responseNumber(map, base + path(alParts));
    };
    auto mode = [&](std::initializer_list<const char *> alParts, const char *apWord) {
        // Folds every negative match result into -1, so a mode field has a single "no result"
        // value beside the match results from zero up.
        const int match = R::responseMatches(map, base + path(alParts), QLatin1String(apWord));
        return match < 0 ? -1 : match;
    };
    tnOnvif::tsImagingSettings s;
    s.msSourceToken = astrToken;
    s.msName = astrName;
    s.mnBacklightCompMode = mode({"BacklightCompensation", "Mode"}, "ON");
    s.mdBacklightCompLevel = value({"BacklightCompensation", "Level"});
    s.mdBrightness = value({"Brightness"});
    s.mdColorSaturation = value({"ColorSaturation"});
    s.mdContrast = value({"Contrast"});
    s.mnExposureMode = mode({"Exposure", "Mode"}, "AUTO");
    s.msExposurePriority = R::responseValue(map, base + path({"Exposure", "Priority"}));
    s.mdMinExposureTime = value({"Exposure", "MinExposureTime"});
    s.mdMaxExposureTime = value({"Exposure", "MaxExposureTime"});
    s.mdMinGain = value({"Exposure", "MinGain"});
    s.mdMaxGain = value({"Exposure", "MaxGain"});
    s.mdMinIris = value({"Exposure", "MinIris"});
    s.mdMaxIris = value({"Exposure", "MaxIris"});
    s.mdExposureTime = value({"Exposure", "ExposureTime"});
    s.mdGain = value({"Exposure", "Gain"});
    s.mdIris = value({"Exposure", "Iris"});
    s.mlAfModes = R::responseValues(map, base + path({"Focus", "AFMode"}));
    s.mnAutoFocusMode = mode({"Focus", "AutoFocusMode"}, "AUTO");
    s.mdDefaultSpeed = value({"Focus", "DefaultSpeed"});
    s.mdNearLimit = value({"Focus", "NearLimit"});
    s.mdFarLimit = value({"Focus", "FarLimit"});
    s.msIrCutFilter = R::responseValue(map, base + path({"IrCutFilter"}));
    s.mdSharpness = value({"Sharpness"});
    s.mnWdrMode = mode({"WideDynamicRange", "Mode"}, "ON");
    s.mdWdrLevel = value({"WideDynamicRange", "Level"});
    s.mnWhiteBalanceMode = mode({"WhiteBalance", "Mode"}, "AUTO");
    s.mdCrGain = value({"WhiteBalance", "CrGain"});
    s.mdCbGain = value({"WhiteBalance", "CbGain"});
    // The node is updated before the signal goes out, so a directly connected slot that asks the
    // node already finds the new values. The signal is sent only while mbImagingSetPending is set;
    // an ordinary read updates the node silently.
    onvifNode()->setImagingSettings(s);
    if (mbImagingSetPending)
        emit sig_gotSetImgSettingsRsp(s, QString(), true);
    return true;
}

bool tcOnvifConnection::onGetImagingOptions(QIODevice *apReply, const QString &astrToken)
{
    const tmOnvifReply map = read(apReply, QStringLiteral("GetOptions"));
    if (map.contains(kFault)) {
        qDebug() << kLogPrefix << "Get Imaging Options response returned a fault";
        return false;
    }
    const QStringList base(QStringLiteral("ImagingOptions"));
    auto range = [&](std::initializer_list<const char *> alParts, double &adMin, double &adMax) {
        // Both bounds are written through the references, so one call fills a Min and Max pair of
        // the struct.
        R::responseRange(map, base + path(alParts), adMin, adMax);
    };
    auto texts = [&](std::initializer_list<const char *> alParts) {
        QStringList list = R::responseValues(map, base + path(alParts));
        // The reader hands repeated elements back last first; turning the list round restores the
        // order in which the camera sent them.
        std::reverse(list.begin(), list.end()); // answer order
        return list;
    };
    auto has = [&](std::initializer_list<const char *> alParts, const char *apWord) {
        // Tests whether a word is among the modes offered, ignoring case: a list of "OFF" and "ON"
        // gives true for "ON", and an empty list gives false.
        return texts(alParts).contains(QLatin1String(apWord), Qt::CaseInsensitive);
    };
    tnOnvif::tsImagingOptions o;
    o.mbBacklightCompOn = has({"BacklightCompensation", "Mode"}, "ON");
    range({"BacklightCompensation", "Level"}, o.mdBacklightCompLevelMin, o.mdBacklightCompLevelMax);
    range({"Brightness"}, o.mdBrightnessMin, o.mdBrightnessMax);
    range({"ColorSaturation"}, o.mdColorSaturationMin, o.mdColorSaturationMax);
    range({"Contrast"}, o.mdContrastMin, o.mdContrastMax);
    range({"Sharpness"}, o.mdSharpnessMin, o.mdSharpnessMax);
    // Auto and manual are tested separately against the same list, so both, one or neither can be
    // true.
    o.mbAutoFocusAuto = has({"Focus", "AutoFocusModes"}, "AUTO");
    o.mbAutoFocusManual = has({"Focus", "AutoFocusModes"}, "MANUAL");
    range({"Focus", "DefaultSpeed"}, o.mdDefaultSpeedMin, o.mdDefaultSpeedMax);
    range({"Focus", "NearLimit"}, o.mdNearLimitMin, o.mdNearLimitMax);
    range({"Focus", "FarLimit"}, o.mdFarLimitMin, o.mdFarLimitMax);
    o.mlIrCutFilterModes = texts({"IrCutFilterModes"});
    o.mbWdrOn = has({"WideDynamicRange", "Mode"}, "ON");
    range({"WideDynamicRange", "Level"}, o.mdWdrLevelMin, o.mdWdrLevelMax);
    o.mbWhiteBalanceAuto = has({"WhiteBalance", "Mode"}, "AUTO");
    o.mbWhiteBalanceManual = has({"WhiteBalance", "Mode"}, "MANUAL");
    // The gain names differ between the two replies: the ranges are read under YbGain and YrGain,
    // the current values in onGetImagingSettings under CbGain and CrGain.
    range({"WhiteBalance", "YbGain"}, o.mdYbGainMin, o.mdYbGainMax);
    range({"WhiteBalance", "YrGain"}, o.mdYrGainMin, o.mdYrGainMax);
    o.mbExposureAuto = has({"Exposure", "Mode"}, "AUTO");
    o.mbExposureManual = has({"Exposure", "Mode"}, "MANUAL");
    o.mlExposurePriorities = texts({"Exposure", "Priority"});
    range({"Exposure", "MinExposureTime"}, o.mdMinExposureTimeMin, o.mdMinExposureTimeMax);
    range({"Exposure", "MaxExposureTime"}, o.mdMaxExposureTimeMin, o.mdMaxExposureTimeMax);
    range({"Exposure", "MinGain"}, o.mdMinGainMin, o.mdMinGainMax);
    range({"Exposure", "MaxGain"}, o.mdMaxGainMin, o.mdMaxGainMax);
    range({"Exposure", "MinIris"}, o.mdMinIrisMin, o.mdMinIrisMax);
    range({"Exposure", "MaxIris"}, o.mdMaxIrisMin, o.mdMaxIrisMax);
    range({"Exposure", "ExposureTime"}, o.mdExposureTimeMin, o.mdExposureTimeMax);
    range({"Exposure", "Gain"}, o.mdGainMin, o.mdGainMax);
    range({"Exposure", "Iris"}, o.mdIrisMin, o.mdIrisMax);
    // Stored under the token given by the caller, as the options struct is not given a source
    // token of its own here.
    onvifNode()->setImagingOptions(astrToken, o);
    return true;
}
