#pragma once
// The mark that makes a settings folder one client's: a QLockFile (Qt's lines:
// process, program, host, machine id, boot id) on which its maker holds Qt's
// exclusive flock() for as long as it runs. A mark is taken over only when its
// maker is gone: its lock is free and it names no process still running here.
#include <QSharedPointer>
#include <QString>

class QLockFile;

namespace tnFolderMark {

enum teOutcome {
    eOwned,       // the mark is this process's
    eUnmarked,    // no mark can be made (a folder that cannot be written)
    eInUse,       // another client's
    eLettingGo,   // its owner runs but no longer holds its lock: it is closing
    eTakingOver,  // another start is taking over a mark whose maker is gone, at this moment
};

struct tsResult {
    teOutcome eOutcome = eInUse;
    // The mark, while this process owns it.
    QSharedPointer<QLockFile> pLock;
    // Who holds the folder: "process 12 on host", "user nobody, whose mark cannot be
    // read", or empty when the mark does not tell.
    QString strOwner;
};

// Makes the mark at astrPath, or takes over one whose maker is gone.
tsResult acquire(const QString &astrPath);

} // namespace tnFolderMark
