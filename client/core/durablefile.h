#pragma once
// Writes a file whole or not at all: the bytes go to a temporary file beside
// it, are forced to disk, and only then replace the file. Any failure leaves
// the previous file as it was.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

namespace tnDurableFile {

// Writes the pieces in order as the file's new contents. afBeforeCommit (may
// be empty) is called once every byte is on disk; returning false abandons the
// write. A valid adtModified becomes the file's modification time before it
// replaces the old one. The reason of a failure, or an empty text.
QString write(const QString &astrPath, const std::vector<QByteArray> &alPieces,
              const std::function<bool(const QString &)> &afBeforeCommit, const QDateTime &adtModified = QDateTime());

} // namespace tnDurableFile
