#pragma once
// Plain value records of what an ONVIF camera reports about its profiles, encoders and imaging,
// and the encoding-id map. Only construction and copying: no parsing, no writing to cameras.
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tnOnvif {

// One video encoder configuration. What the camera left out is not written back: a negative
// GOV length, an encoding interval of 0, an empty session timeout or multicast address type.
struct tsEncoderConfig
{
    QString msName;
    QString msToken;
    QString msEncoding;
    int mnGovLength = 0;
    int mnFrameRateLimit = 0;
    QString msProfile;
    bool mbConstantBitRate = false;
    double mdQuality = 0.0;
    QSize mszResolution{-1, -1};
    int mnBitrateLimit = 0;
    QString msMulticastAddressType;
    QString msMulticastAddress; // IPv4Address, or IPv6Address with the type IPv6
    int mnMulticastPort = 0;
    int mnMulticastTtl = 0;
    bool mbMulticastAutoStart = false;
    int mnUseCount = 0;
    // Media service: the element that held the GOV length and codec profile when it is not the
    // one named like the encoding (H.265 reported inside H264); written back there.
    QString msCodecElement;
    // Media: RateControl's EncodingInterval and the SessionTimeout as read.
    int mnEncodingInterval = 0;
    QString msSessionTimeout;
    // Media2: the frame rate limit as reported (12.5); written while mnFrameRateLimit still
    // holds its whole part.
    double mdFrameRateLimit = 0.0;
    // Media2: the camera reported RateControl's ConstantBitRate; without it only true is written.
    bool mbConstantBitRateRead = false;
};

// What one encoding of one media profile allows.
struct tsEncoderOptions
{
    int mnEncoding = 0;
    int mnGovLengthMin = 0;
    int mnGovLengthMax = 0;
    QList<int> mlFrameRates;
    QStringList mlProfilesSupported; // media2: codec profiles; media: tokens of the profiles using it
    QStringList mlCodecProfiles;     // the codec profiles the camera lists for the encoding
    bool mbConstantBitRateSupported = false;
    int mnQualityMin = 0;
    int mnQualityMax = 0;
    QList<QSize> mlResolutions;
    int mnBitrateMin = 0;
    int mnBitrateMax = 0;
};

// One media profile, kept by the node under its token.
struct tsProfileInfo
{
    tsProfileInfo() = default;
    tsProfileInfo(const QString &asToken, const QString &asName) : msToken(asToken), msName(asName) {}

    QString msToken;
    QString msName;
    QMap<int, tsEncoderOptions> mmOptions; // by encoding id
    QString msEncoderToken;
};

// Imaging ranges; -1.0 never received, -999.0 missing from the answer.
struct tsImagingOptions
{
    bool mbBacklightCompOn = false;
    double mdBacklightCompLevelMin = -1.0, mdBacklightCompLevelMax = -1.0;
    double mdBrightnessMin = -1.0, mdBrightnessMax = -1.0;
    double mdColorSaturationMin = -1.0, mdColorSaturationMax = -1.0;
    double mdContrastMin = -1.0, mdContrastMax = -1.0;
    double mdSharpnessMin = -1.0, mdSharpnessMax = -1.0;
    bool mbAutoFocusAuto = false;
    bool mbAutoFocusManual = false;
    double mdDefaultSpeedMin = -1.0, mdDefaultSpeedMax = -1.0;
    double mdNearLimitMin = -1.0, mdNearLimitMax = -1.0;
    double mdFarLimitMin = -1.0, mdFarLimitMax = -1.0;
    QStringList mlIrCutFilterModes;
    bool mbWdrOn = false;
    double mdWdrLevelMin = -1.0, mdWdrLevelMax = -1.0;
    bool mbWhiteBalanceAuto = false;
    bool mbWhiteBalanceManual = false;
    double mdYbGainMin = -1.0, mdYbGainMax = -1.0;
    double mdYrGainMin = -1.0, mdYrGainMax = -1.0;
    bool mbExposureAuto = false;
    bool mbExposureManual = false;
    QStringList mlExposurePriorities;
    double mdMinExposureTimeMin = -1.0, mdMinExposureTimeMax = -1.0;
    double mdMaxExposureTimeMin = -1.0, mdMaxExposureTimeMax = -1.0;
    double mdMinGainMin = -1.0, mdMinGainMax = -1.0;
    double mdMaxGainMin = -1.0, mdMaxGainMax = -1.0;
    double mdMinIrisMin = -1.0, mdMinIrisMax = -1.0;
    double mdMaxIrisMin = -1.0, mdMaxIrisMax = -1.0;
    double mdExposureTimeMin = -1.0, mdExposureTimeMax = -1.0;
    double mdGainMin = -1.0, mdGainMax = -1.0;
    double mdIrisMin = -1.0, mdIrisMax = -1.0;
};

// Imaging settings of one video source. A double of -999.0 or less, a negative mode and an
// empty text are absent: not shown as known, not written.
struct tsImagingSettings
{
    QString msSourceToken{""};
    QString msName;
    int mnBacklightCompMode = -1;
    double mdBacklightCompLevel = -999.0;
    double mdBrightness = -999.0;
    double mdColorSaturation = -999.0;
    double mdContrast = -999.0;
    int mnExposureMode = -1;
    QString msExposurePriority;
    double mdExposureWindow[4] = {0.0, 0.0, 0.0, 0.0};
    double mdMinExposureTime = -999.0;
    double mdMaxExposureTime = -999.0;
    double mdMinGain = -999.0;
    double mdMaxGain = -999.0;
    double mdMinIris = -999.0;
    double mdMaxIris = -999.0;
    double mdExposureTime = -999.0;
    double mdGain = -999.0;
    double mdIris = -999.0;
    QStringList mlAfModes;
    int mnAutoFocusMode = -1;
    double mdDefaultSpeed = -999.0;
    double mdNearLimit = -999.0;
    double mdFarLimit = -999.0;
    QString msIrCutFilter;
    double mdSharpness = -999.0;
    int mnWdrMode = -1;
    double mdWdrLevel = -999.0;
    int mnWhiteBalanceMode = -1;
    double mdCrGain = -999.0;
    double mdCbGain = -999.0;
    tsImagingOptions mOptions;
};

// Lower-case encoding name to encoding id: "h265" 0, "h264" 1, "jpeg" 2.
extern const QMap<QString, int> encodingIds;

} // namespace tnOnvif

Q_DECLARE_METATYPE(tnOnvif::tsEncoderConfig)
Q_DECLARE_METATYPE(tnOnvif::tsImagingSettings)
