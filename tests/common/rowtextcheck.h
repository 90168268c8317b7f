#pragma once
// Checks a cut of a settings text (rowtextsplitter.h) against the JSON reader:
// where the scan goes on and every cut text is hexadecimal digits only (what
// the loader then uses), the reader makes of the skeleton, its row texts put
// back, what it makes of the whole text. Shared by the splitter's test and its
// fuzz target.
#include "rowtextsplitter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tnRowTextCheck {

struct tsOutcome {
    bool bCompared = false; // the scan went on and every text was digits only
    bool bCut = false;      // and at least one text was cut
    QString strMismatch;    // empty when the two readings agree
};

inline bool digitsOnly(const QByteArray &aabText)
{
    for (const char c : aabText)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

inline tsOutcome check(const QByteArray &aabText)
{
    tsOutcome out;
    tnRowTextSplitter::tsSplit s;
    if (!tnRowTextSplitter::split(aabText, s))
        return out;
    QStringList texts;
    for (const tnRowTextSplitter::tsRowText &r : s.rows) {
        const QByteArray text = aabText.mid(int(r.nAt), int(r.nSize));
        if (!digitsOnly(text))
            return out;
        texts << QString::fromLatin1(text);
    }
    out.bCompared = true;
    out.bCut = !texts.isEmpty();
    const QJsonDocument whole = QJsonDocument::fromJson(aabText);
    const QJsonDocument skeleton = QJsonDocument::fromJson(s.skeleton);
    if (whole.isNull() != skeleton.isNull()) {
        out.strMismatch = QStringLiteral("one reading is JSON, the other is not");
        return out;
    }
    if (whole.isNull())
        return out;
    // The skeleton's empty row strings, in order, take the cut texts back.
    int next = 0;
    QJsonDocument back = skeleton;
    if (skeleton.isObject() && skeleton.object().value(QStringLiteral("tables")).isArray()) {
        QJsonObject doc = skeleton.object();
        QJsonArray tables = doc.value(QStringLiteral("tables")).toArray();
        for (int t = 0; t < tables.size(); ++t) {
            QJsonObject table = tables.at(t).toObject();
            if (!table.value(QStringLiteral("rows")).isArray())
                continue;
            QJsonArray rows = table.value(QStringLiteral("rows")).toArray();
            for (int r = 0; r < rows.size(); ++r) {
                if (!rows.at(r).isString())
                    continue;
                if (next >= texts.size() || !rows.at(r).toString().isEmpty()) {
                    out.strMismatch = QStringLiteral("a row string of the skeleton was not cut");
                    return out;
                }
                rows[r] = texts.at(next++);
            }
            table.insert(QStringLiteral("rows"), rows);
            tables[t] = table;
        }
        doc.insert(QStringLiteral("tables"), tables);
        back = QJsonDocument(doc);
    }
    if (next != texts.size())
        out.strMismatch = QStringLiteral("%1 texts cut, %2 put back").arg(texts.size()).arg(next);
    else if (back != whole)
        out.strMismatch = QStringLiteral("the documents differ");
    return out;
}

} // namespace tnRowTextCheck
