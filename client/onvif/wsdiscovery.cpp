/*
 * Writes WS-Discovery Probe messages and reads ProbeMatches replies into site data. probe fills
 * one XML template. parseProbeMatches walks Envelope, Body, ProbeMatches and ProbeMatch with a
 * streaming reader and lets readMatch collect the types, scopes and addresses of each match. All
 * these steps share one reader that only moves forward, so each has to consume exactly the element
 * it was given. Names are compared by local part and without case.
 */
#include "wsdiscovery.h"

#include <QUrl>
#include <QXmlStreamReader>

#include "constants.h"

namespace tnWsDiscovery {

namespace {

// Markers start at %2 and are filled from the lowest number up by the three arg calls in probe:
// nine for %2 to %10, nine for %11 to %19, then %20 and %21. A repeated number, such as an
// element's opening and closing tag, gets the same text.
const char kTemplate[] = "<%2 %3 %4><%5><%6 %7>%8</%6><%9>%10</%9><%11><%12>%13</%12></%11><%14 %7>%15</%14></%5>"
                         "<%16><%17 %18><%19 %20>dp0:%21</%19></%17></%16></%2>";

const char kSoapEnv[] = "http://www.w3.org/2003/05/soap-envelope";
const char kAddressing[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char kDiscovery[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char kProbeAction[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
const char kTargetUrn[] = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
const char kDeviceWsdl[] = "http://www.onvif.org/ver10/device/wsdl";
const char kNetworkWsdl[] = "http://www.onvif.org/ver10/network/wsdl";
const char kHardwareScope[] = "onvif://www.onvif.org/hardware/";
const char kNameScope[] = "onvif://www.onvif.org/name/";

QString xmlns(const char *apPrefix, const char *apUri)
{
    return QStringLiteral("xmlns:%1=\"%2\"").arg(QLatin1String(apPrefix), QLatin1String(apUri));
}

bool isNamed(const QXmlStreamReader &aReader, const char *apName)
{
    // Namespace processing is off in this reader, so the prefix is still part of the qualified
    // name and is cut off here.
    return localName(aReader.qualifiedName().toString()).compare(QLatin1String(apName), Qt::CaseInsensitive) == 0;
}

// Percent escapes of printable characters decoded; the text stays a path, so a colon keeps its case.
QString scopeText(const QString &astrRest)
{
    // For example "ACME%20Cam" becomes "ACME Cam".
    QUrl url;
    url.setPath(astrRest, QUrl::TolerantMode);
    return url.path(QUrl::PrettyDecoded);
}

void readTypes(const QString &astrText, tsSiteData &aData)
{
    // Types holds prefixed names separated by spaces, such as "dn:NetworkVideoTransmitter
    // tds:Device". One known name is enough to set mbEnabled, without which readMatch drops the
    // device.
    for (const QString &strToken : astrText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString strName = localName(strToken);
        if (strName.compare(QLatin1String("NetworkVideoTransmitter"), Qt::CaseInsensitive) == 0
            || strName.compare(QLatin1String("Device"), Qt::CaseInsensitive) == 0) {
            aData.mbEnabled = true;
            return;
        }
    }
}

// Returns the hardware text, which alone decides whether the device is another locator's business.
QString readScopes(const QString &astrText, tsSiteData &aData)
{
    // Remembers which scope came last, because some values contain plain spaces and arrive split.
    // "…/hardware/IPC 200" gives the items "…/hardware/IPC" and "200", and the second is joined
    // back to make "IPC 200".
    enum { eNone, eHardware, eName } eLast = eNone;
    QString strHardware, strName;
    for (const QString &strItem : astrText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (strItem.contains(QLatin1String("://"))) {
            if (strItem.startsWith(QLatin1String(kHardwareScope), Qt::CaseInsensitive)) {
                // sizeof counts the terminating zero, so one is taken off to get the prefix
                // length. A later hardware scope replaces an earlier one.
                strHardware = scopeText(strItem.mid(int(sizeof kHardwareScope) - 1));
                eLast = eHardware;
            } else if (strItem.startsWith(QLatin1String(kNameScope), Qt::CaseInsensitive)) {
                strName = scopeText(strItem.mid(int(sizeof kNameScope) - 1));
                eLast = eName;
            } else {
                // Another scope ends the joining, so loose words after it are not added to the
                // hardware or the name.
                eLast = eNone;
            }
        } else if (eLast == eHardware) {
            strHardware += QLatin1Char(' ') + strItem;
        } else if (eLast == eName) {
            strName += QLatin1Char(' ') + strItem;
        }
    }
    // Written even when empty, so a Scopes element without these entries replaces the type name
    // that readMatch set as default.
    aData.msModelName = strHardware;
    aData.mstrName = strName;
    return strHardware;
}

void readXAddrs(const QString &astrText, tsSiteData &aData)
{
    for (const QString &strAddress : astrText.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Bracketed IPv6 hosts are passed over because the split at colons below would cut them
        // apart; only plain http addresses are taken.
        if (strAddress.contains(QLatin1Char('['))
            || !strAddress.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            continue;
        const QStringList lParts = strAddress.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (lParts.size() < 2)
            continue;
        const QStringList lHostPort = lParts.at(1).split(QLatin1Char(':'));
        aData.mstrIP = lHostPort.at(0);
        // Without a port in the address the 80 set by readMatch stays.
        if (lHostPort.size() > 1)
            aData.mnHttpPort = lHostPort.at(1).toInt(); // 0 when not a number
        aData.mstrServicePath = lParts.mid(2).join(QLatin1Char('/'));
        // The first usable address wins; the rest are ignored.
        return;
    }
}

// One ProbeMatch, the reader on its start; null when not to report. A match cut by an XML error
// is not reported: its last text may be cut too.
tpSiteData readMatch(QXmlStreamReader &aReader, const QStringList &alExcludedModels)
{
    tpSiteData pData(new tsSiteData);
    pData->msNodeType = tnConst::kTypeOnvifCamera;
    pData->msModelName = tnConst::kTypeOnvifCamera;
    pData->mstrName = tnConst::kTypeOnvifCamera;
    // These defaults hold for whatever the match leaves out. mbEnabled starts false so that only a
    // known type in readTypes can turn it on.
    pData->mnHttpPort = 80;
    pData->mbEnabled = false;
    // Without a Scopes element the model is the type name, which is no maker's hardware.
    QString strHardware;
    while (aReader.readNextStartElement()) {
        // readElementText and skipCurrentElement both stop on the end tag of the child, so the
        // loop goes on with its next sibling, in whatever order the children come.
        if (isNamed(aReader, "Types"))
            readTypes(aReader.readElementText(QXmlStreamReader::SkipChildElements), *pData);
        else if (isNamed(aReader, "Scopes"))
            strHardware = readScopes(aReader.readElementText(QXmlStreamReader::SkipChildElements), *pData);
        else if (isNamed(aReader, "XAddrs"))
            readXAddrs(aReader.readElementText(QXmlStreamReader::SkipChildElements), *pData);
        else
            aReader.skipCurrentElement();
    }
    if (aReader.hasError() || !pData->mbEnabled)
        return {};
    // Upper case makes the lookup in the excluded list independent of how the device writes its
    // hardware. Without a hardware scope the key is empty.
    const QString strKey = strHardware.toUpper();
    if (alExcludedModels.contains(strKey) || strKey.contains(QLatin1String("ONSIP"))
        || strKey.contains(QLatin1String("tarvo"), Qt::CaseInsensitive))
        return {};
    return pData;
}

// Enters the children of the current element named apName at each of the levels in turn.
template <typename F>
void forEachChild(QXmlStreamReader &aReader, const char *apName, F afHandle)
{
    // The loop ends at the end tag of the current element or on an XML error. afHandle must leave
    // the reader on the end tag of the element it was given, or the outer loops would continue at
    // the wrong depth.
    while (aReader.readNextStartElement()) {
        if (isNamed(aReader, apName))
            afHandle();
        else
            aReader.skipCurrentElement();
    }
}

} // namespace

QString probeType(int anLeft)
{
    // As the count falls the types take turns: 5, 4 and 3 left ask for NetworkVideoTransmitter,
    // Device and NetworkVideoDisplay.
    switch (anLeft % 3) {
    case 2:
        return QStringLiteral("NetworkVideoTransmitter");
    case 1:
        return QStringLiteral("Device");
    default:
        return QStringLiteral("NetworkVideoDisplay");
    }
}

QByteArray probe(const QString &aType, const QUuid &aMessageId)
{
    const QString strId = QStringLiteral("uuid:%1").arg(aMessageId.toString(QUuid::WithoutBraces));
    // The dp0 prefix in front of the type must be bound to the namespace that defines it: Device
    // is in the device WSDL, the other two types in the network one.
    const char *pTypeNs = aType == QLatin1String("Device") ? kDeviceWsdl : kNetworkWsdl;
    return QString::fromLatin1(kTemplate)
        .arg(QStringLiteral("s:Envelope"), xmlns("s", kSoapEnv), xmlns("a", kAddressing), QStringLiteral("s:Header"),
             QStringLiteral("a:Action"), QStringLiteral("s:mustUnderstand=\"1\""), QLatin1String(kProbeAction),
             QStringLiteral("a:MessageID"), strId)
        .arg(QStringLiteral("a:ReplyTo"), QStringLiteral("a:Address"), QLatin1String(kAnonymous),
             QStringLiteral("a:To"), QLatin1String(kTargetUrn), QStringLiteral("s:Body"), QStringLiteral("d:Probe"),
             xmlns("d", kDiscovery), QStringLiteral("d:Types"))
        .arg(xmlns("dp0", pTypeNs), aType)
        .toUtf8();
}

QString localName(const QString &astrName)
{
    // "dn:Device" gives "Device", and a name without a colon is returned unchanged.
    const QStringList l = astrName.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return l.size() > 1 ? l.at(1) : astrName;
}

QList<tpSiteData> parseProbeMatches(const QByteArray &aDatagram, const QStringList &alExcludedModels)
{
    QList<tpSiteData> l;
    QXmlStreamReader reader(aDatagram);
    // Prefixes are matched by local name, so an undeclared one is no error.
    reader.setNamespaceProcessing(false);
    // The first step enters the document's root, so a datagram with another root gives an empty
    // list. After an XML error the loops all end, and matches completed before it are kept.
    forEachChild(reader, "Envelope", [&] {
        forEachChild(reader, "Body", [&] {
            forEachChild(reader, "ProbeMatches", [&] {
                forEachChild(reader, "ProbeMatch", [&] {
                    if (const tpSiteData p = readMatch(reader, alExcludedModels))
                        l << p;
                });
            });
        });
    });
    return l;
}

} // namespace tnWsDiscovery
