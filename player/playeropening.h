#pragma once
// What the player opens: the command line's file list, start times carried by clip file names, and
// the tiles of a master file's first session block.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

namespace tnPlayerOpening {

// A start time read from a clip file name.
struct tsNameTime
{
    bool mbValid = false;
    bool mbChannel = false; // the channel-suffix pattern: compared by date and time of day
    QDateTime mdtTime;
};

// The most tiles opened at once: the largest layout's cells (8 x 8).
constexpr int kMaxTiles = 64;

// Client clip names ("<name>_<yyyy-MM-ddTHH-mm-ss>[Z|+hh-mm][(n)].<ext>") first, then the
// patterns of older exports.
tsNameTime startTimeFromName(const QString &astrPath);
bool sameStart(const tsNameTime &aA, const tsNameTime &aB);
// The session time of the first master file entry beside the clip that names it; invalid when none.
QDateTime startTimeFromMasterFiles(const QString &astrPath);
// The start time all clips share (master file entry first, else the name); invalid when none
// carries one or two of them differ.
QDateTime commonStartTime(const QStringList &alFiles);

// The files the command line names (the arguments after the program name).
QStringList scanCommandLine(const QStringList &alArgs);
// True when the list opens as one master file: its first entry ends in ".mst" (letter case counts).
bool isMasterFileList(const QStringList &alFiles);

// The text of a style-sheet file: its bytes up to the first NUL as Latin-1; empty when unreadable.
QString readStyleSheet(const QString &astrPath);

struct tsTile
{
    QString mstrPath;
    QString mstrLabel;
};

struct tsMasterFilePlan
{
    bool mbHasSession = false;
    QDateTime mdtStart;
    QList<tsTile> mlTiles; // at most kMaxTiles
    int mnLeftOut = 0;     // entries beyond kMaxTiles
};

// Reads a master file, read-only, into the tiles of its first session block; the data files are
// looked for next to the master file. False when the file cannot be read.
bool readMasterFile(const QString &astrPath, QObject *apParent, tsMasterFilePlan *apPlan);

// What the user is told when entries beyond kMaxTiles were not opened.
QString leftOutMessage(int anLeftOut);

} // namespace tnPlayerOpening
