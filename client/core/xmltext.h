#pragma once
// Text pieces of XML request bodies written by hand: escaped element text and
// attribute values, CDATA sections. Pure; it reads no XML.
#include <QString>

namespace tnXml {

// Text for element content or a double-quoted attribute value: & < > " escaped.
QString xmlEscaped(const QString &astrText);
// As xmlEscaped, with ' escaped too: for single-quoted attribute values as well.
QString attrEscaped(const QString &astrText);
// A CDATA section holding the text; "]]>" inside it is split across two sections.
QString cdata(const QString &astrText);

} // namespace tnXml
