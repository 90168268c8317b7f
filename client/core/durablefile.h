#pragma once
// Writes a file whole or not at all: the bytes go to a temporary file beside
// it, are forced to disk, and only then replace the file. Any failure leaves
// the previous file as it was. Reads one whole without ever waiting on a pipe
// or a device named like it.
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

// Reads the whole file (a link to one is followed) into *apBytes (when given);
// anything else under the name (a FIFO, a device, a link to one) is opened
// without waiting and refused. The reason of a failure, or an empty text.
QString readWhole(const QString &astrPath, QByteArray *apBytes);

// What stands under the name when it is not a file ("a named pipe (FIFO)", "a
// folder", or a symbolic link, whatever it leads to, with its target and what
// that is); empty for a file or for no entry.
QString notAFile(const QString &astrPath);

} // namespace tnDurableFile
