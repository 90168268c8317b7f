// PTZ side of the ONVIF connection: the configuration, node and preset queries after connect,
// and the dock's command codes as ContinuousMove, Stop, GotoPreset and SetPreset requests.
// Each goes out when given, beside unanswered ones; the transport keeps a Stop behind its move.
#include "onvifconnection.h"

using R = tcOnvifReplyReader;

namespace {
// The reply reader sets this key for a SOAP fault and also for a reply it could not read, so one
// test covers both.
const QString kFault = QStringLiteral(":fault");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");

// The PTZ request types with the line a fault in their answer logs.
const QMap<int, const char *> kFaultLines{{eReqGetConfigurations, "Get PTZ Configs response returned a fault"},
                                          {eReqGetNodes, "Get PTZ nodes response returned a fault"},
                                          {eReqGetPresets, "Get PTZ presets response returned a fault"},
                                          {eReqContinuousMove, "Continuous move response returned a fault"},
                                          {eReqStop, "Stop response returned a fault"},
                                          {eReqSetPreset, "Set preset response returned a fault"},
                                          {eReqGotoPreset, "Goto preset response returned a fault"}};

// asText may itself be markup, as with Velocity, so callers escape plain text before passing it
// in.
QString element(const char *apName, const QString &asText)
{
    return tnOnvif::xmlElementText(QLatin1String(apName), asText);
}

// Velocity attributes per movement code; empty for codes without a move.
QString panTiltVelocity(ePTZCmd aeCommand)
{
    // Positive x is right and positive y is up. A diagonal drives both axes at full value in one
    // request.
    switch (aeCommand) {
    case ePTZ_Up: return QStringLiteral("x=\"0.0\" y=\"1.0\"");
    case ePTZ_Down: return QStringLiteral("x=\"0.0\" y=\"-1.0\"");
    case ePTZ_Left: return QStringLiteral("x=\"-1.0\" y=\"0.0\"");
    case ePTZ_Right: return QStringLiteral("x=\"1.0\" y=\"0.0\"");
    case ePTZ_LeftUp: return QStringLiteral("x=\"-1.0\" y=\"1.0\"");
    case ePTZ_LeftDown: return QStringLiteral("x=\"-1.0\" y=\"-1.0\"");
    case ePTZ_RightUp: return QStringLiteral("x=\"1.0\" y=\"1.0\"");
    case ePTZ_RightDown: return QStringLiteral("x=\"1.0\" y=\"-1.0\"");
    default: return QString();
    }
}
} // namespace

QString tcOnvifConnection::ptzPresetName(int anPreset)
{
    // Two digits are the minimum width: 7 gives "CQPreset-07" and 123 gives "CQPreset-123".
    // Storing and recalling a preset both go through this name, so a change here loses the presets
    // already stored on cameras.
    return QStringLiteral("CQPreset-%1").arg(anPreset, 2, 10, QLatin1Char('0'));
}

// Looks through the presets of the last GetPresets answer, ignoring case. An empty result means
// the name is not listed: sendSetPreset() then leaves the token out, and sendGotoPreset() sends
// the name in its place.
QString tcOnvifConnection::presetToken(const QString &asName) const
{
    // Key order: the smallest token wins among equal names.
    for (auto it = mmPresets.cbegin(); it != mmPresets.cend(); ++it)
        if (R::responseValue(it.value(), QStringLiteral("Name")).compare(asName, Qt::CaseInsensitive) == 0)
            return R::responseAttribute(it.value(), QStringLiteral("token"));
    return QString();
}

void tcOnvifConnection::sendPtzCommand(int anSite, int anChannel, int anFlag, ePTZCmd aeCommand, int, int anPreset)
{
    // Only the low byte chooses the profile: 0x01 selects the high stream's, 0x100 the low one's.
    const bool high = (anFlag & 0xff) != 0;
    mPtzTag = ptzTag(aeCommand, anSite, anChannel);
    switch (aeCommand) {
    case ePTZ_GoToPreset: sendGotoPreset(ptzPresetName(anPreset), high); return;
    case ePTZ_SetPreset: sendSetPreset(ptzPresetName(anPreset), high); return;
    case ePTZ_ZoomIn: sendContinuousMoveZoom(QStringLiteral("x=\"1.0\""), high); return;
    case ePTZ_ZoomOut: sendContinuousMoveZoom(QStringLiteral("x=\"-1.0\""), high); return;
    case ePTZ_Stop:
        // It ends the moves the connection knows under way.
        mPtzTag.axes = (mbPanTiltMoving ? ePtzPanTilt : 0) | (mbZoomMoving ? ePtzZoom : 0);
        // The tag's axes have to be filled in before this call, because sendStop() clears both
        // moving flags.
        sendStop(high);
        return;
    default: break;
    }
    // A code without a movement yields an empty velocity, and no request is sent.
    const QString velocity = panTiltVelocity(aeCommand);
    if (!velocity.isEmpty())
        sendContinuousMovePanTilt(velocity, high);
}

// ---------------------------------------------------------------- requests

QString tcOnvifConnection::ptzProfileElement(bool abHigh) const
{
    // Escaped because a token may hold characters with a meaning in XML, such as an ampersand.
    return element("ProfileToken", tnOnvif::xmlEscaped(profileToken(abHigh)));
}

void tcOnvifConnection::sendGetPtzConfigurations()
{
    post(eOnvifPtz, eReqGetConfigurations, QStringLiteral("GetConfigurations"), QString(), true);
}

void tcOnvifConnection::sendGetPtzNodes()
{
    post(eOnvifPtz, eReqGetNodes, QStringLiteral("GetNodes"), QString(), true);
}

void tcOnvifConnection::sendGetPresets()
{
    // Presets are always asked for with the high profile's token, whichever profile later commands
    // use.
    post(eOnvifPtz, eReqGetPresets, QStringLiteral("GetPresets"), ptzProfileElement(true), true);
}

void tcOnvifConnection::sendContinuousMove(const QString &asVector, const QString &asVelocity, bool abHigh)
{
    // Up, for example, gives an empty PanTilt element with x="0.0" y="1.0". It declares the schema
    // namespace itself, since the vector belongs to that namespace and not to the PTZ service's.
    const QString vector = QStringLiteral("<%1 %2 %3/>")
                               .arg(asVector, asVelocity, QStringLiteral("xmlns=\"%1\"").arg(kSchemaNs));
    post(eOnvifPtz, eReqContinuousMove, QStringLiteral("ContinuousMove"),
         ptzProfileElement(abHigh) + element("Velocity", vector), true);
}

void tcOnvifConnection::sendContinuousMovePanTilt(const QString &asVelocity, bool abHigh)
{
    sendContinuousMove(QStringLiteral("PanTilt"), asVelocity, abHigh);
    // Set on sending, without waiting for the answer, so that a Stop given right afterwards
    // already names this axis.
    mbPanTiltMoving = true;
}

void tcOnvifConnection::sendContinuousMoveZoom(const QString &asVelocity, bool abHigh)
{
    sendContinuousMove(QStringLiteral("Zoom"), asVelocity, abHigh);
    // Kept apart from the pan and tilt flag, as a zoom can run beside a pan and one Stop then has
    // to end both.
    mbZoomMoving = true;
}

// Names just the axes believed to be moving: after a pan alone, PanTilt is "true" and Zoom is
// "false".
void tcOnvifConnection::sendStop(bool abHigh)
{
    auto flag = [](bool ab) { return ab ? QStringLiteral("true") : QStringLiteral("false"); };
    const QString body = QStringLiteral("%1%2%3").arg(ptzProfileElement(abHigh),
                                                      element("PanTilt", flag(mbPanTiltMoving)),
                                                      element("Zoom", flag(mbZoomMoving)));
    // Cleared only now that the body has been built from them. The next Stop covers only moves
    // sent after this one.
    mbPanTiltMoving = false;
    mbZoomMoving = false;
    post(eOnvifPtz, eReqStop, QStringLiteral("Stop"), body, true);
}

void tcOnvifConnection::sendSetPreset(const QString &asName, bool abHigh)
{
    // With a token the camera overwrites that preset; without one it creates a new preset and
    // picks the token itself.
    const QString token = presetToken(asName);
    const QString tokenElement = token.isEmpty() ? QString() : element("PresetToken", tnOnvif::xmlEscaped(token));
    // This form of arg() replaces the three markers in one pass, so a "%1" inside a token or name
    // is left as it is.
    post(eOnvifPtz, eReqSetPreset, QStringLiteral("SetPreset"),
         QStringLiteral("%1%2%3").arg(ptzProfileElement(abHigh), tokenElement,
                                      element("PresetName", tnOnvif::xmlEscaped(asName))),
         true);
}

void tcOnvifConnection::sendGotoPreset(const QString &asName, bool abHigh)
{
    // Falling back to the name lets the request go out even if the preset list has not been read
    // or lacks the name.
    QString token = presetToken(asName);
    if (token.isEmpty())
        token = asName;
    post(eOnvifPtz, eReqGotoPreset, QStringLiteral("GotoPreset"),
         QStringLiteral("%1%2").arg(ptzProfileElement(abHigh), element("PresetToken", tnOnvif::xmlEscaped(token))),
         true);
}

// ---------------------------------------------------------------- answers

bool tcOnvifConnection::readPtzList(QIODevice *apReply, const char *apOperation, const char *apItem,
                                    QMap<QString, tmOnvifReply> &amTarget)
{
    const QString op = QLatin1String(apOperation);
    const QString item = QLatin1String(apItem);
    // read() delivers the first item and readNext() each following one, until an empty map ends
    // the loop. If the first read reports a fault, amTarget keeps its earlier content; an answer
    // without items empties it and still counts as success. Items sharing a token overwrite one
    // another, the last one staying.
    tmOnvifReply map = read(apReply, op, item);
    if (map.contains(kFault))
        return false;
    amTarget.clear();
    for (; !map.isEmpty(); map = readNext(op, item))
        amTarget.insert(R::responseAttribute(map, QStringLiteral("token")), map);
    return true;
}

// The table of log lines doubles as the set of PTZ request types, so a new type needs an entry
// there to be recognised.
bool tcOnvifConnection::isPtzRequest(int anReqType) { return kFaultLines.contains(anReqType); }

// The result becomes the handler's own return value: true after a GetNodes fault, false after a
// fault in the other requests.
bool tcOnvifConnection::ptzFaultResult(int anReqType)
{
    qDebug() << kLogPrefix << kFaultLines.value(anReqType, "PTZ response returned a fault");
    // Without nodes the presets are still worth asking for.
    return anReqType == eReqGetNodes;
}

bool tcOnvifConnection::onGetPtzConfigurations(QIODevice *apReply)
{
    if (!readPtzList(apReply, "GetConfigurations", "PTZConfiguration", mmPtzConfigs))
        return ptzFaultResult(eReqGetConfigurations);
    // Capabilities are set only if at least one configuration came back; an empty list is no
    // failure but leaves them untouched.
    if (!mmPtzConfigs.isEmpty())
        setPtzCapabilities(true, false, false, true, true, true, true, true, 99, 99);
    return true;
}

bool tcOnvifConnection::onGetPtzNodes(QIODevice *apReply)
{
    if (!readPtzList(apReply, "GetNodes", "PTZNode", mmPtzNodes))
        return ptzFaultResult(eReqGetNodes);
    return true;
}

bool tcOnvifConnection::onGetPresets(QIODevice *apReply)
{
    if (readPtzList(apReply, "GetPresets", "Preset", mmPresets))
        return true;
    return ptzFaultResult(eReqGetPresets);
}

bool tcOnvifConnection::readPtzCommand(QIODevice *apReply, int anReqType)
{
    static const QMap<int, const char *> kOperations{{eReqContinuousMove, "ContinuousMove"},
                                                     {eReqStop, "Stop"},
                                                     {eReqSetPreset, "SetPreset"},
                                                     {eReqGotoPreset, "GotoPreset"}};
    // Only the presence of a fault matters; whatever else the answer holds is dropped.
    if (read(apReply, QLatin1String(kOperations.value(anReqType, ""))).contains(kFault))
        return ptzFaultResult(anReqType);
    // A new preset is found by name only once the list is read again.
    if (anReqType == eReqSetPreset)
        sendGetPresets();
    return true;
}

// These four handlers differ only in the request type, which selects the expected operation name
// and the line logged on a fault.
bool tcOnvifConnection::onContinuousMove(QIODevice *apReply) { return readPtzCommand(apReply, eReqContinuousMove); }
bool tcOnvifConnection::onStop(QIODevice *apReply) { return readPtzCommand(apReply, eReqStop); }
bool tcOnvifConnection::onSetPreset(QIODevice *apReply) { return readPtzCommand(apReply, eReqSetPreset); }
bool tcOnvifConnection::onGotoPreset(QIODevice *apReply) { return readPtzCommand(apReply, eReqGotoPreset); }
