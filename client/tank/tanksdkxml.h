#pragma once
// Request filling and reply reading shared by the requests of the device library:
// named placeholders filled in one pass, escaping, section capture. Pure.
#include <QHash>
#include <QString>
#include <QStringList>

#include "xmltext.h"

class QXmlStreamReader;

namespace tnTankSdk {

// The request head and close of every analytics command.
QString requestHead();
QString requestClose();
// The channel query: head, condition on the channel, the part asked for, close.
QString channelQuery(const QString &astrChannelId, const QString &astrRequire);

// The alarm linkage of a parameter block (face detection, intrusion zone, line crossing).
QString paramLinkage();

// Every "%name%" of the template that the hash holds is replaced by its value, in one
// pass: a value's own "%name%" is not replaced again. Other percent signs stay.
QString fillNamed(const QString &astrTemplate, const QHash<QString, QString> &ahshValues);
// Text for a single- or double-quoted attribute value or element text.
using tnXml::attrEscaped;

// The reply's document text with the pieces of one text (split CDATA sections) joined,
// so that flattening sees each element's text once; the decoded text when not well-formed.
QString readableReply(const QByteArray &aabReply);

// Copies the section whose start element the reader stands on, end tag included; the
// reader is left on that end tag.
QString captureSection(QXmlStreamReader &aReader);
// A captured section flattened (its root's keys as the reply helpers give them).
QHash<QString, QString> flattenSection(const QString &astrSection, bool abMerge);

// "true" in any case; a base-10 integer, 0 for missing or bad text.
bool flag(const QHash<QString, QString> &ahsh, const QString &astrKey);
int number(const QHash<QString, QString> &ahsh, const QString &astrKey);
// Split at backslashes; empty parts kept or dropped.
QStringList parts(const QString &astrText, bool abKeepEmpty);

} // namespace tnTankSdk
