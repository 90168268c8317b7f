#pragma once
// Writes a file whole or not at all: the bytes go to a temporary file beside
// it, are forced to disk, and only then replace the file. Any failure leaves
// the previous file as it was.
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace tnDurableFile {

// Writes the pieces in order as the file's new contents. afBeforeCommit (may
// be empty) is called once every byte is on disk; returning false abandons the
// write. The reason of a failure, or an empty text.
QString write(const QString &astrPath, const std::vector<QByteArray> &alPieces,
              const std::function<bool(const QString &)> &afBeforeCommit);

} // namespace tnDurableFile
