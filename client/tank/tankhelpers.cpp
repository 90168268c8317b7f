/*
 * Converts between the recorder's words and XML on one side and numbers, times and flat hashes on
 * the other. A reply can be decoded by decodeXml, and a stream reader over such text is moved by
 * readToElement or skipToItem to a start element, which readXMLSectionToHash then flattens into
 * path keys. For the way back, replaceElementText edits the decoded text, and encodeXml picks the
 * codec from that text's own declaration, as decodeXml did from the bytes. Nothing is kept between
 * calls but constant tables; the position of the caller's reader is the only state passed on.
 */
#include "tankhelpers.h"

#include "tankxmlbounds.h"

#include <QDateTime>
#include <QDebug>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QStringList>
#include <QTextCodec>
#include <QVariant>
#include <QVector>
#include <QXmlStreamReader>

namespace {
const QMap<QString, int> &qualityLevels()
{
    static const QMap<QString, int> map{
        {QStringLiteral("lowest"), 0}, {QStringLiteral("lower"), 1},   {QStringLiteral("medium"), 2},
        {QStringLiteral("higher"), 3}, {QStringLiteral("highest"), 4},
    };
    return map;
}

QString itemSuffix(const QString &astrKey, int anItem)
{
    return QStringLiteral("%1#%2").arg(astrKey).arg(anItem, 4, 10, QLatin1Char('0'));
}

// The encoding named by the document's XML declaration; empty when none.
QByteArray declaredEncoding(const QByteArray &aabHead)
{
    // Anchored at the start, with only blanks allowed before the declaration. A UTF-8 byte-order
    // mark in front therefore hides the declaration, and codecOf falls back to UTF-8.
    static const QRegularExpression re(QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(aabHead.left(200)));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// Does not return null: codecForName gives null for a name Qt does not know, and UTF-8 then steps
// in. Qt owns the codec, so callers delete only the decoder or encoder they make from it.
QTextCodec *codecOf(const QByteArray &aabHead)
{
    const QByteArray name = declaredEncoding(aabHead);
    QTextCodec *pCodec = name.isEmpty() ? nullptr : QTextCodec::codecForName(name);
    return pCodec ? pCodec : QTextCodec::codecForName("UTF-8");
}
} // namespace

namespace tnTank {

bool isCBR(const QString &astrText) { return astrText == QLatin1String("CBR"); }

QString bitrateTypeText(int anType) { return anType == 1 ? QStringLiteral("CBR") : QStringLiteral("VBR"); }

QString directionText(int anDirection)
{
    switch (anDirection) {
    case 1:
        return QStringLiteral("rightortop");
    case 2:
        return QStringLiteral("leftorbottom");
    default:
        return QStringLiteral("none");
    }
}

QString qualityText(int anQuality)
{
    switch (anQuality) {
    case 1:
        return QStringLiteral("lower");
    case 2:
        return QStringLiteral("medium");
    case 3:
        return QStringLiteral("higher");
    case 4:
        return QStringLiteral("highest");
    default:
        return QStringLiteral("lowest");
    }
}

// An unknown word gives 0, the same as "lowest". A caller that must tell them apart asks
// isQualityWord first, as readStreamValues does.
int qualityFromText(const QString &astrText) { return qualityLevels().value(astrText.toLower(), 0); }

QString encodingText(int anEncoding)
{
    switch (anEncoding) {
    case eEncH264:
        return QStringLiteral("H264");
    case eEncH265:
        return QStringLiteral("H265");
    default:
        return QStringLiteral("MJPEG");
    }
}

int encodingFromText(const QString &astrText)
{
    if (astrText.compare(QLatin1String("H264"), Qt::CaseInsensitive) == 0)
        return eEncH264;
    if (astrText.compare(QLatin1String("H265"), Qt::CaseInsensitive) == 0)
        return eEncH265;
    return eEncMJPEG;
}

bool isBitrateTypeWord(const QString &astrText)
{
    return astrText == QLatin1String("CBR") || astrText == QLatin1String("VBR");
}

bool isEncodingWord(const QString &astrText)
{
    for (const char *word : {"H264", "H265", "MJPEG"})
        if (astrText.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isQualityWord(const QString &astrText) { return qualityLevels().contains(astrText.toLower()); }

QString boolText(bool abValue) { return abValue ? QStringLiteral("true") : QStringLiteral("false"); }

bool isTrueText(const QString &astrText) { return astrText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

void toSdkTime(tsSdkTime &aTime, qint64 alMsecs, int anBaseYear)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(alMsecs, Qt::LocalTime);
    aTime = tsSdkTime();
    aTime.second = quint8(t.time().second());
    aTime.minute = quint8(t.time().minute());
    aTime.hour = quint8(t.time().hour());
    aTime.day = quint8(t.date().day());
    // 5 March 2024 gives month 2 and year 124 with base year 1900, but month 3 and year 2024 with
    // base year 0.
    aTime.month = quint8(anBaseYear != 0 ? t.date().month() - 1 : t.date().month());
    aTime.year = quint16(t.date().year() - anBaseYear);
}

QString attributeKey(const QString &astrElement, const QString &astrAttribute)
{
    return QStringLiteral("%1*%2").arg(astrElement.toLower(), astrAttribute.toLower());
}

int replaceElementText(QString &astrXml, const QString &astrElement, const QString &astrValue)
{
    const QString name = QRegularExpression::escape(astrElement);
    // The text must reach the end tag without a "<", so a self-closed element, or one that holds a
    // child or a CDATA section, does not match and is not counted.
    const QRegularExpression re(QStringLiteral("(<%1[^>]*>)[^<]*(</%1>)").arg(name),
                                QRegularExpression::CaseInsensitiveOption);
    const QString value = xmlEscaped(astrValue);
    // The result is put together from pieces, since QString::replace with a pattern would read a
    // backslash and digit in the value as a back-reference.
    QString out;
    int nFrom = 0;
    int n = 0;
    QRegularExpressionMatchIterator it = re.globalMatch(astrXml);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += astrXml.midRef(nFrom, m.capturedStart() - nFrom);
        out += m.captured(1) + value + m.captured(2);
        nFrom = m.capturedEnd();
        ++n;
    }
    if (n == 0)
        return 0;
    out += astrXml.midRef(nFrom);
    astrXml = out;
    return n;
}

bool isNamed(const QXmlStreamReader &aReader, const QString &astrName)
{
    return aReader.name().compare(astrName, Qt::CaseInsensitive) == 0;
}

QString xmlHeader() { return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"); }

bool readToElement(QXmlStreamReader &aReader, const QString &astrElement)
{
    // Moving on first lets a caller loop: the start element found by the last call is not found
    // again, while elements nested in it still are, unless the caller skips or reads them.
    aReader.readNext();
    while (!aReader.atEnd() && aReader.tokenType() != QXmlStreamReader::Invalid) {
        if (aReader.isStartElement() && aReader.name().compare(astrElement, Qt::CaseInsensitive) == 0)
            return true;
        aReader.readNext();
    }
    if (aReader.hasError()) {
        qDebug() << "tnTank: Error reading xml while searching for" << astrElement;
        qDebug() << aReader.errorString();
    }
    return false;
}

// nDepth counts the elements opened since the call. The end tag that takes it below 0 closes the
// element the walk started in, which ends the search. An item must be read to its end tag before
// the next call, or that tag would end the walk early.
bool skipToItem(QXmlStreamReader &aReader)
{
    int nDepth = 0;
    for (;;) {
        const QXmlStreamReader::TokenType t = aReader.readNext();
        if (t == QXmlStreamReader::Invalid || t == QXmlStreamReader::EndDocument || aReader.atEnd())
            return false;
        if (t == QXmlStreamReader::StartElement) {
            if (aReader.name().compare(QLatin1String("item"), Qt::CaseInsensitive) == 0)
                return true;
            ++nDepth;
        } else if (t == QXmlStreamReader::EndElement) {
            if (--nDepth < 0)
                return false;
        }
    }
}

int requestIdOf(const QObject *apReply)
{
    if (!apReply)
        return 0;
    const QString text = apReply->property("request").toString();
    bool ok = false;
    // split gives at least one part even for empty text, so last() has something to return.
    // "a/b/17" gives 17, and "a/b/17x" gives 0.
    const int n = text.split(QLatin1Char('/')).last().toInt(&ok, 10);
    return ok ? n : 0;
}

// Keys leave out the root's name except for its own attributes. For a root named item with an id,
// the id is filed as "item*id", the text of a gop child as "gop" and that child's min attribute as
// "gop*min". A deeper element becomes "a_b", and a list's entries carry their item number, as in
// "item_name#0000". With abMerge, repeated entries are joined by a backslash; without it the last
// one wins.
tmSection readXMLSectionToHash(QXmlStreamReader &aReader, bool abMerge)
{
    tmSection hash;
    if (!aReader.isStartElement())
        return hash;
    const QString root = aReader.name().toString().toLower();
    bool bList = false;
    bool bTypeSeen = false;
    for (const QXmlStreamAttribute &a : aReader.attributes()) {
        hash.insert(attributeKey(root, a.name().toString()), a.value().toString());
        if (a.name().compare(QLatin1String("type"), Qt::CaseInsensitive) == 0 &&
            a.value().compare(QLatin1String("list"), Qt::CaseInsensitive) == 0) {
            bList = true;
            bTypeSeen = true;
        }
    }
    if (!abMerge && !bTypeSeen && root.endsWith(QLatin1String("list")))
        bList = true;

    QStringList path;
    QString joined;          // the path joined with "_", grown and cut as elements open and close
    QVector<int> joinedEnds; // its length below each open element
    QString key;
    int nItem = 0;
    auto inItem = [&]() { return bList && !path.isEmpty() && path.first() == QLatin1String("item"); };

    aReader.readNext();
    while (!aReader.atEnd()) {
        switch (aReader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            // The error ends the loop, and the hash read so far is returned. The reader keeps the
            // error, so the caller's next search stops too.
            if (path.size() >= tcTankXmlBounds::kMaxDepth) {
                aReader.raiseError(tcTankXmlBounds::textOf(tcTankXmlBounds::eTooDeep));
                break;
            }
            // Stored before the separator is added, so the later cut removes separator and name
            // together: "a_b" is cut back to length 1, which leaves "a".
            joinedEnds.append(joined.size());
            if (!path.isEmpty())
                joined += QLatin1Char('_');
            path.append(aReader.name().toString().toLower());
            joined += path.last();
            key = joined;
            for (const QXmlStreamAttribute &a : aReader.attributes()) {
                QString attrKey = attributeKey(key, a.name().toString());
                QString value = a.value().toString();
                if (inItem())
                    attrKey = itemSuffix(attrKey, nItem);
                else if (abMerge && hash.contains(attrKey))
                    value = hash.value(attrKey) + QLatin1Char('\\') + value;
                hash.insert(attrKey, value);
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // Blanks between elements are layout, not text.
            if (key.isEmpty() || (aReader.isWhitespace() && !aReader.isCDATA()))
                break;
            if (inItem()) {
                hash.insert(itemSuffix(key, nItem), aReader.text().toString().simplified());
            } else if (abMerge && hash.contains(key)) {
                hash.insert(key, hash.value(key) + QLatin1Char('\\') + aReader.text().toString().simplified());
            } else {
                // Kept as written, unlike the simplified text above, so callers trim before
                // reading a number.
                hash.insert(key, aReader.text().toString());
            }
            break;
        case QXmlStreamReader::EndElement:
            // The path is empty only at the section's own end tag. The reader is left standing on
            // it, so readToElement goes on behind the section.
            if (path.isEmpty())
                return hash;
            // key is still set only if the element closing is the last one opened, so this files
            // an empty entry for a direct child without text or children.
            if (!bList && !abMerge && path.size() == 1 && !key.isEmpty() && !hash.contains(key))
                hash.insert(key, QString());
            // Counted at the item's end tag, so that all its entries share one number.
            if (bList && path.size() == 1 && path.first() == QLatin1String("item"))
                ++nItem;
            path.removeLast();
            joined.truncate(joinedEnds.takeLast());
            key.clear();
            break;
        default:
            qDebug() << "TankConnection::readXMLSectionToHash encountered unexpected token.";
            break;
        }
        aReader.readNext();
    }
    qDebug() << "TankConnection::readXMLSectionToHash reached unexpected end of document.";
    return hash;
}

QString decodeXml(const QByteArray &aabReply)
{
    const int nZero = aabReply.indexOf('\0');
    const QByteArray bytes = nZero < 0 ? aabReply : aabReply.left(nZero);
    // A byte-order mark stays in the text, so that encodeXml writes it back.
    QScopedPointer<QTextDecoder> decoder(codecOf(bytes)->makeDecoder(QTextCodec::IgnoreHeader));
    return decoder->toUnicode(bytes);
}

QByteArray encodeXml(const QString &astrXml)
{
    QScopedPointer<QTextEncoder> encoder(codecOf(astrXml.left(200).toLatin1())->makeEncoder(QTextCodec::IgnoreHeader));
    return encoder->fromUnicode(astrXml);
}

bool isWellFormedXml(const QString &astrXml, QString *apError)
{
    QXmlStreamReader reader(astrXml.startsWith(QChar(0xFEFF)) ? astrXml.mid(1) : astrXml);
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return true;
    if (apError)
        *apError = QStringLiteral("malformed XML at line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    return false;
}

} // namespace tnTank
