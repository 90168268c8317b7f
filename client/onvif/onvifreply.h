#pragma once
// Flattens a SOAP reply into the reply map (lower-case element paths to texts) and looks values up.
// Names are matched by their local part: prefixes are neither resolved nor required to be declared.
// Pure code: no network, no request state; it refuses DTDs and caps depth and memory.
#include <QByteArray>
#include <QMultiMap>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <initializer_list>

// Element path (":a:b", attributes "...*name") to texts; the value added last comes first.
using tmOnvifReply = QMultiMap<QString, QString>;

struct tsOnvifReplyCounters
{
    quint64 mlDocuments = 0;  // documents offered
    quint64 mlFaults = 0;     // SOAP faults read
    quint64 mlInvalid = 0;    // replies answered with the synthetic fault
    quint64 mlDeepSkipped = 0; // elements below the depth cap, left out
};

class tcOnvifReplyReader
{
public:
    static constexpr int kMaxDepth = 32;               // element levels flattened below the subject
    static constexpr qint64 kMaxChars = 8 * 1024 * 1024; // path and text characters stored per call

    // With abNewDocument the bytes start a fresh document; without, the next item of the same
    // reply is read (an empty map when none is left). An unusable reply gives the synthetic fault.
    tmOnvifReply parseEnvelope(const QByteArray &aabReply, const QString &asOperation, const QString &asItem,
                               bool abFlatten, bool abAttributes, bool abNewDocument);

    const tsOnvifReplyCounters &counters() const { return msCounters; }
    // Why the current document was refused for a bound ("Reply of ... bytes holds more than ...");
    // empty when it was not.
    QString refusal() const { return mstrRefusal; }

    // Lookups by element path parts (case-insensitive); missing paths give empty results.
    static QString responseValue(const tmOnvifReply &amReply, const QStringList &alPath);
    static QString responseValue(const tmOnvifReply &amReply, const QString &asName);
    // An identity text (model, maker, firmware, serial, a name): cut to kMaxIdentityChars with a
    // log line naming it when it is longer. Real ones are a few dozen characters.
    static constexpr int kMaxIdentityChars = 256;
    static QString identityText(const tmOnvifReply &amReply, const QString &asName);
    static QStringList responseValues(const tmOnvifReply &amReply, const QStringList &alPath);
    // The last part is an attribute name.
    static QString responseAttribute(const tmOnvifReply &amReply, const QStringList &alPath);
    static QString responseAttribute(const tmOnvifReply &amReply, const QString &asName);
    // -1 empty or missing, 1 equal ignoring case, else 0.
    static int responseMatches(const tmOnvifReply &amReply, const QStringList &alPath, const QString &asText);
    // -999 when empty or not a number.
    static double responseNumber(const tmOnvifReply &amReply, const QStringList &alPath);
    static void responseRange(const tmOnvifReply &amReply, const QStringList &alPath, double &adMin, double &adMax);

    static QString pathKey(const QStringList &alPath);
    // Path parts from literals: parts({"Resolution", "Width"}).
    static QStringList parts(std::initializer_list<const char *> alParts)
    {
        QStringList out;
        for (const char *p : alParts)
            out << QLatin1String(p);
        return out;
    }
    static void setInvalid(tmOnvifReply &amReply);

private:
    bool findChild(const QString &asName, const QString &asOther, QString *apFound);
    bool flatten(tmOnvifReply &amReply, bool abAttributes);
    tmOnvifReply invalid();
    bool mbDone = true; // the current document has nothing more to give
    qint64 mlDocumentBytes = 0;
    QString mstrRefusal;

    QXmlStreamReader mReader;
    tsOnvifReplyCounters msCounters;
};
