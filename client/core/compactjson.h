#pragma once
// Compact JSON text, byte for byte as QJsonDocument writes it in its compact
// form, made faster for the many rows of a settings document. Text only: no
// files, no encryption.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <vector>

namespace tnCompactJson {

// Qt's compact JSON text of one value.
QByteArray valueText(const QJsonValue &aValue);

// Writes objects (rows): plain ASCII texts and numbers seen before are written
// directly, everything else as Qt writes it. One writer per thread.
class tcRowWriter
{
public:
    // Appends the object's text to arOut.
    void object(const QJsonObject &aObject, QByteArray &arOut);

private:
    // Objects under a key often repeat from row to row (the stream list of
    // every channel): one equal to the last under that key gives the same text.
    // Keys whose objects keep changing are no longer remembered.
    struct tsLast {
        QJsonObject object;
        QByteArray text;
        int hits = 0;
        int misses = 0;
    };

    void member(const QString &astrKey, const QJsonObject &aObject, QByteArray &arOut);
    void value(const QJsonValue &aValue, QByteArray &arOut);
    void text(const QString &astrText, QByteArray &arOut);
    void number(const QJsonValue &aValue, QByteArray &arOut);

    QHash<quint64, QByteArray> mmNumbers;
    QHash<QString, tsLast> mmLast;
};

// The text of a settings document in pieces, in order, the rows of its
// "tables" members given already written: the i-th row of the tables, in
// document order, is arRowTexts[i] (moved out of the list).
std::vector<QByteArray> documentPieces(const QJsonObject &aDocument, std::vector<QByteArray> &arRowTexts);

} // namespace tnCompactJson
