#pragma once
// Cuts the row texts out of a settings file's text, so that a JSON reader
// parses only the rest. Every string element of a "rows" array of an object of
// the top-level "tables" array is taken out and an empty string left in its
// place (the skeleton); the texts come back as places in the source.
//
// A pure scan over bytes: it builds no JSON values and checks only what it
// walks. What it does not expect (an escape in a row text, a key that decides
// the layout written with escapes or given twice, nesting deeper than
// kMaxDepth, a value that does not start as JSON values do) makes it give up,
// and the caller parses the whole text instead. A text that is not JSON may
// still be split: the skeleton is then not JSON either.
#include <QByteArray>
#include <vector>

namespace tnRowTextSplitter {

constexpr int kMaxDepth = 32;

struct tsRowText {
    qsizetype nAt = 0; // first byte of the text, after its opening quote
    qsizetype nSize = 0;
};

struct tsSplit {
    QByteArray skeleton;
    // The row texts in the order they stand, which is the order of the empty
    // strings left in the skeleton's rows.
    std::vector<tsRowText> rows;
};

// False when the scan gave up; arOut is then unspecified.
bool split(const QByteArray &aabText, tsSplit &arOut);

} // namespace tnRowTextSplitter
