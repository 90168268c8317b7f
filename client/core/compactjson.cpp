/*
 * Produces the same bytes as Qt's compact JSON while avoiding most of Qt's work for repeated row
 * data. A tcRowWriter turns each row into text, reusing earlier number and member texts, and
 * documentPieces then writes the rest of the document around those finished rows. Whatever the
 * fast paths do not cover goes through valueText, which lets Qt do the writing, so both parts keep
 * to Qt's form.
 */
#include "compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <cstring>

namespace tnCompactJson {

namespace {
const QString kTables = QStringLiteral("tables");
const QString kRows = QStringLiteral("rows");
} // namespace

// Qt's compact JSON text of one value.
QByteArray valueText(const QJsonValue &aValue)
{
    // QJsonDocument holds only an array or an object, so the value is wrapped in an array and the
    // brackets are cut off: 5 becomes [5], and mid(1, 1) gives 5.
    const QByteArray text = QJsonDocument(QJsonArray{aValue}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

void tcRowWriter::object(const QJsonObject &aObject, QByteArray &arOut)
{
    arOut += '{';
    for (auto it = aObject.constBegin(); it != aObject.constEnd(); ++it) {
        if (it != aObject.constBegin())
            arOut += ',';
        const QString key = it.key();
        text(key, arOut);
        arOut += ':';
        const QJsonValue v = it.value();
        // Only objects that are direct members of an object are remembered by key; those inside
        // arrays are written afresh.
        if (v.isObject())
            member(key, v.toObject(), arOut);
        else
            value(v, arOut);
    }
    arOut += '}';
}

void tcRowWriter::member(const QString &astrKey, const QJsonObject &aObject, QByteArray &arOut)
{
    tsLast &last = mmLast[astrKey];
    // The count test tells a fresh entry from a filled one. Without it an empty object would equal
    // the default one and add no text at all.
    if (last.hits + last.misses > 0 && aObject == last.object) {
        ++last.hits;
        arOut += last.text;
        return;
    }
    const int at = arOut.size();
    object(aObject, arOut);
    // After 17 different objects without a hit, the entry is no longer replaced, which saves the
    // copies. It is still compared, and one hit makes remembering resume.
    if (last.hits == 0 && last.misses > 16)
        return;
    ++last.misses;
    last.object = aObject;
    last.text = arOut.mid(at);
}

void tcRowWriter::value(const QJsonValue &aValue, QByteArray &arOut)
{
    switch (aValue.type()) {
    case QJsonValue::Object:
        object(aValue.toObject(), arOut);
        return;
    case QJsonValue::Array: {
        const QJsonArray array = aValue.toArray();
        arOut += '[';
        for (int i = 0; i < array.size(); ++i) {
            if (i)
                arOut += ',';
            value(array.at(i), arOut);
        }
        arOut += ']';
        return;
    }
    case QJsonValue::String:
        text(aValue.toString(), arOut);
        return;
    case QJsonValue::Bool:
        arOut += aValue.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double:
        number(aValue, arOut);
        return;
    default:
        arOut += valueText(aValue);
    }
}

void tcRowWriter::text(const QString &astrText, QByteArray &arOut)
{
    const ushort *p = astrText.utf16();
    const int n = astrText.size();
    for (int i = 0; i < n; ++i) {
        // One such character hands the whole string to Qt, so the loop below can narrow each
        // UTF-16 unit to one byte.
        if (p[i] < 0x20 || p[i] > 0x7e || p[i] == '"' || p[i] == '\\') {
            arOut += valueText(astrText); // escapes and UTF-8 as Qt writes them
            return;
        }
    }
    const int at = arOut.size();
    arOut.resize(at + n + 2);
    char *out = arOut.data() + at;
    *out++ = '"';
    for (int i = 0; i < n; ++i)
        *out++ = char(p[i]);
    *out = '"';
}

void tcRowWriter::number(const QJsonValue &aValue, QByteArray &arOut)
{
    // Qt writes a number from its double value; beyond 2^53 it is left to Qt.
    const double d = aValue.toDouble();
    // From 2^53 on, neighbouring integers can share one double: 2^53 + 1 rounds to 2^53. A text
    // cached under the double could then belong to another integer.
    if (!std::isfinite(d) || std::fabs(d) >= 9007199254740992.0) {
        arOut += valueText(aValue);
        return;
    }
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    // The key is the bit pattern, so 0.0 and -0.0, which compare equal, have separate entries.
    auto it = mmNumbers.constFind(bits);
    if (it == mmNumbers.constEnd()) {
        // Emptying the whole cache keeps it to at most 4097 entries.
        if (mmNumbers.size() > 4096)
            mmNumbers.clear();
        it = mmNumbers.insert(bits, valueText(aValue));
    }
    arOut += it.value();
}

// The row texts stand where the rows go; everything else is written here.
std::vector<QByteArray> documentPieces(const QJsonObject &aDocument, std::vector<QByteArray> &arRowTexts)
{
    std::vector<QByteArray> out;
    // A row adds at most two pieces, the glue before it and its own text.
    out.reserve(2 * arRowTexts.size() + 64);
    QByteArray glue;
    auto flush = [&out, &glue] {
        if (!glue.isEmpty())
            out.push_back(std::move(glue));
        glue = QByteArray();
    };
    // Runs on across all tables, so arRowTexts needs at least as many entries as the tables have
    // rows together.
    size_t next = 0;
    auto writeKey = [&glue](const QString &astrKey) {
        glue += valueText(astrKey);
        glue += ':';
    };
    auto writeTable = [&](const QJsonObject &aTable) {
        glue += '{';
        for (auto it = aTable.constBegin(); it != aTable.constEnd(); ++it) {
            if (it != aTable.constBegin())
                glue += ',';
            writeKey(it.key());
            if (it.key() != kRows) {
                glue += valueText(it.value());
                continue;
            }
            glue += '[';
            const int n = it.value().toArray().size();
            for (int r = 0; r < n; ++r) {
                if (r)
                    glue += ',';
                // Ending the glue here lets the row text be moved in as its own piece, uncopied.
                // One table with only the rows A and B gives five pieces: the opening up to the
                // bracket, A, a comma, B and the closing brackets.
                flush();
                out.push_back(std::move(arRowTexts[next++]));
            }
            glue += ']';
        }
        glue += '}';
    };
    glue += '{';
    for (auto it = aDocument.constBegin(); it != aDocument.constEnd(); ++it) {
        if (it != aDocument.constBegin())
            glue += ',';
        writeKey(it.key());
        if (it.key() != kTables || !it.value().isArray()) {
            glue += valueText(it.value());
            continue;
        }
        glue += '[';
        const QJsonArray tables = it.value().toArray();
        for (int t = 0; t < tables.size(); ++t) {
            if (t)
                glue += ',';
            const QJsonValue table = tables.at(t);
            // A table without a rows array is written whole and takes nothing from arRowTexts.
            if (table.isObject() && table.toObject().value(kRows).isArray())
                writeTable(table.toObject());
            else
                glue += valueText(table);
        }
        glue += ']';
    }
    glue += '}';
    flush();
    return out;
}

} // namespace tnCompactJson
