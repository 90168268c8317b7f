#pragma once
// The mark that makes a settings folder one client's: a file in Qt's lock-file lines
// (process, program, host, machine id, boot id) and a line telling its maker by its pid
// namespace and start time, on which its maker holds an exclusive flock() for as long as it
// runs, from before it writes itself in until after it has removed the mark; a mark its lines
// cannot be written into is held empty. A mark is taken over only when its maker is gone: its
// lock is free (or the file system keeps no locks) and it names no process still running here
// that could be its maker, whatever name that was launched under. Without locks a maker this
// process cannot look into (in another pid namespace, hidden by /proc) is refused, saying so,
// and so is an empty mark, which names nobody who could be told gone. Anything but a file under
// that name is refused.
#include <QSharedPointer>
#include <QString>

namespace tnFolderMark {

// A mark this process holds; removed and let go of with the last reference.
class tcHeldMark;

enum teOutcome {
    eOwned,      // the mark is this process's
    eUnmarked,   // no mark can be made (a folder that cannot be written, no free inode)
    eInUse,      // another client's
    eTakingOver, // another start is taking over a mark whose maker is gone, at this moment
    eNotAFile,   // something other than a file stands where the mark or the takeover's turn goes
    eCannotTakeOver, // the mark's maker is gone, but the takeover's turn cannot be made
};

struct tsResult {
    teOutcome eOutcome = eInUse;
    // The mark, while this process owns it.
    QSharedPointer<tcHeldMark> pMark;
    // Who holds the folder: "process 12 on host", "user nobody, whose mark cannot be
    // read", or empty when the mark does not tell. With eCannotTakeOver: who held it.
    QString strOwner;
    // With eInUse, when the holder cannot be looked into: why its end cannot be told.
    QString strUnseen;
    // With eNotAFile: where, and what stands there ("a named pipe (FIFO)", "a folder", ...).
    // With eCannotTakeOver: the turn that cannot be made.
    QString strPath;
    QString strWhat;
    // With eUnmarked and eCannotTakeOver: why no file can be made ("No space left on device", ...).
    QString strWhy;
};

// Makes the mark at astrPath, or takes over one whose maker is gone.
tsResult acquire(const QString &astrPath);

enum teHeld {
    eStillHeld,    // its name stands for the file this process made, which still says what it wrote
    eNoLongerHeld, // no file stands under its name (so says the file system), another file does, or
                   // it says what another start wrote
    eCannotTell,   // it cannot be looked at now (an I/O error): nothing is decided
};

// Whether the mark is still this process's. With eNoLongerHeld: who holds the folder now
// ("process 12 on host"; empty when no mark there names anybody). With eCannotTell: why
// ("Input/output error").
teHeld stillHeld(const QSharedPointer<tcHeldMark> &apMark, QString &arHolder, QString &arWhy);

} // namespace tnFolderMark
