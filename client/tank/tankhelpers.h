#pragma once
// Tank protocol helpers: word tables, the SDK time record, XML walking and
// the flattening of an XML section into a hash of path keys.
#include "dvrnetsdk.h"
#include "xmltext.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class QObject;
class QXmlStreamReader;

namespace tnTank {

enum teVidEncoding { eEncH264 = 0, eEncH265 = 1, eEncMJPEG = 2 };

// The SDK's 16-byte time record.
using ::tsSdkTime;

typedef QHash<QString, QString> tmSection;

bool isCBR(const QString &astrText);
QString bitrateTypeText(int anType);
QString directionText(int anDirection);
QString qualityText(int anQuality);
int qualityFromText(const QString &astrText);
QString encodingText(int anEncoding);
int encodingFromText(const QString &astrText);
// Whether a recorder's word is one the tables know: a bitrate type "CBR" or "VBR" (case as
// written), an encoding "H264", "H265" or "MJPEG" or a quality level (both in any case).
bool isBitrateTypeWord(const QString &astrText);
bool isEncodingWord(const QString &astrText);
bool isQualityWord(const QString &astrText);
QString boolText(bool abValue);
bool isTrueText(const QString &astrText);

// Local time of the instant; year less the base year; with a base year the month counts from 0.
void toSdkTime(tsSdkTime &aTime, qint64 alMsecs, int anBaseYear);

// "element*attribute", both lower-cased.
QString attributeKey(const QString &astrElement, const QString &astrAttribute);

// Replaces the text of every <element ...>text</element> (case-insensitive, attributes kept)
// by the value. The element name is matched literally and the value is written as XML text.
// Returns how many elements were written.
int replaceElementText(QString &astrXml, const QString &astrElement, const QString &astrValue);

// The reader's current element has that name (case-insensitive).
bool isNamed(const QXmlStreamReader &aReader, const QString &astrName);

// The declaration that XML request bodies start with.
QString xmlHeader();

// Reads forward (never examining the current token) to the next start element of that name.
bool readToElement(QXmlStreamReader &aReader, const QString &astrElement);
// Reads forward to the next "item" start element inside the current element.
bool skipToItem(QXmlStreamReader &aReader);

// The "request" property of a reply, split at "/", last part as a decimal number; 0 otherwise.
int requestIdOf(const QObject *apReply);

// Flattens the section whose start element the reader stands on; see the key forms in the .cpp.
tmSection readXMLSectionToHash(QXmlStreamReader &aReader, bool abMerge);

// ---- safe request building ----
// Text escaped for an XML element or a double-quoted attribute value.
using tnXml::xmlEscaped;
// A CDATA section holding the text; "]]>" inside it is split across two sections.
using tnXml::cdata;
// The document text of a reply (up to its first zero byte), decoded by the encoding its
// XML declaration names (UTF-8 when it names none or one this client does not know).
QString decodeXml(const QByteArray &aabReply);
// The document text encoded by the encoding its own XML declaration names, so that a
// reply decoded with decodeXml and posted back is byte-identical.
QByteArray encodeXml(const QString &astrXml);
// Whether the document text is one whole, well-formed XML document (a leading byte-order
// mark allowed); apError says where it is not.
bool isWellFormedXml(const QString &astrXml, QString *apError = nullptr);

} // namespace tnTank
