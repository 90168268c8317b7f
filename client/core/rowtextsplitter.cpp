#include "rowtextsplitter.h"

#include <QLatin1String>
#include <cstring>

namespace tnRowTextSplitter {

namespace {

// Where a value stands: the document itself, its "tables" array, one table
// object, a table's "rows" array, or anywhere else.
enum teRole { eOther, eTop, eTables, eTable, eRows };

bool isScalarStart(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

bool isScalarChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

class tcScanner
{
public:
    tcScanner(const QByteArray &aabText, tsSplit &arOut)
        : mpBegin(aabText.constData()), mp(mpBegin), mpEnd(mpBegin + aabText.size()), mpCopied(mpBegin), mOut(arOut)
    {
    }

    bool run()
    {
        mOut.skeleton.clear();
        mOut.rows.clear();
        space();
        if (!value(eTop, 0))
            return false;
        // Whatever follows is left for the reader to judge.
        mOut.skeleton.append(mpCopied, int(mpEnd - mpCopied));
        return true;
    }

private:
    void space()
    {
        while (mp < mpEnd && (*mp == ' ' || *mp == '\t' || *mp == '\n' || *mp == '\r'))
            ++mp;
    }

    bool at(char c) const { return mp < mpEnd && *mp == c; }

    // At an opening quote: moves past the closing one and gives the content's place.
    bool string(const char *&arFrom, const char *&arTo, bool &arEscaped)
    {
        arFrom = ++mp;
        arEscaped = false;
        for (;;) {
            const auto *quote = static_cast<const char *>(std::memchr(mp, '"', size_t(mpEnd - mp)));
            if (!quote)
                return false;
            const auto *escape = static_cast<const char *>(std::memchr(mp, '\\', size_t(quote - mp)));
            if (!escape) {
                arTo = quote;
                mp = quote + 1;
                return true;
            }
            // An escape (the character after it, a quote too, is part of the text).
            arEscaped = true;
            mp = escape + 2;
            if (mp >= mpEnd)
                return false;
        }
    }

    bool value(teRole aeRole, int anDepth)
    {
        if (at('{'))
            return object(aeRole, anDepth + 1);
        if (at('['))
            return array(aeRole, anDepth + 1);
        if (at('"')) {
            const char *from, *to;
            bool escaped;
            return string(from, to, escaped);
        }
        if (mp >= mpEnd || !isScalarStart(*mp))
            return false;
        while (mp < mpEnd && isScalarChar(*mp))
            ++mp;
        return true;
    }

    // Steps past an opening bracket and the space after it; true when the
    // closing one follows at once (stepped past as well).
    bool opensEmpty(char acClose)
    {
        ++mp;
        space();
        if (!at(acClose))
            return false;
        ++mp;
        return true;
    }

    // After an element: 1 when another follows (the comma stepped past), 0 when
    // the container closes (stepped past), -1 for anything else.
    int afterElement(char acClose)
    {
        space();
        if (at(',')) {
            ++mp;
            space();
            return 1;
        }
        if (!at(acClose))
            return -1;
        ++mp;
        return 0;
    }

    bool object(teRole aeRole, int anDepth)
    {
        if (anDepth > kMaxDepth)
            return false;
        if (opensEmpty('}'))
            return true;
        bool tables = false, rows = false;
        for (;;) {
            if (!at('"'))
                return false;
            const char *from, *to;
            bool escaped;
            if (!string(from, to, escaped))
                return false;
            teRole inner = eOther;
            if (aeRole == eTop || aeRole == eTable) {
                if (escaped)
                    return false;
                const QLatin1String key(from, int(to - from));
                if (aeRole == eTop && key == QLatin1String("tables")) {
                    if (tables)
                        return false;
                    tables = true;
                    inner = eTables;
                } else if (aeRole == eTable && key == QLatin1String("rows")) {
                    if (rows)
                        return false;
                    rows = true;
                    inner = eRows;
                }
            }
            space();
            if (!at(':'))
                return false;
            ++mp;
            space();
            if (!value(inner, anDepth))
                return false;
            const int next = afterElement('}');
            if (next <= 0)
                return next == 0;
        }
    }

    bool array(teRole aeRole, int anDepth)
    {
        if (anDepth > kMaxDepth)
            return false;
        if (opensEmpty(']'))
            return true;
        const teRole element = aeRole == eTables ? eTable : eOther;
        for (;;) {
            if (aeRole == eRows && at('"')) {
                const char *from, *to;
                bool escaped;
                if (!string(from, to, escaped) || escaped)
                    return false;
                cut(from, to);
            } else if (!value(element, anDepth)) {
                return false;
            }
            const int next = afterElement(']');
            if (next <= 0)
                return next == 0;
        }
    }

    // Takes a row text out: the skeleton goes on from its closing quote.
    void cut(const char *apFrom, const char *apTo)
    {
        mOut.skeleton.append(mpCopied, int(apFrom - mpCopied));
        mpCopied = apTo;
        mOut.rows.push_back(tsRowText{apFrom - mpBegin, apTo - apFrom});
    }

    const char *const mpBegin;
    const char *mp;
    const char *const mpEnd;
    const char *mpCopied; // the source is in the skeleton up to here
    tsSplit &mOut;
};

} // namespace

bool split(const QByteArray &aabText, tsSplit &arOut)
{
    return tcScanner(aabText, arOut).run();
}

} // namespace tnRowTextSplitter
