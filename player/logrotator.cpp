/*
 * Sends Qt's messages through one static handler to standard output and to a dated log file, and
 * swaps that file at midnight by a single-shot timer. start() leads to initialize(), which arms
 * the timer; each tick closes the file, opens the next, sweeps old ones and re-arms. Messages can
 * come from whatever thread logs, so the open file and the waiting lines are shared under
 * gLogMutex. Set folder and prefix before start(), as the first file is opened a few milliseconds
 * later.
 */
#include "logrotator.h"

#include "mutexlocker.h"
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kMsecsPerDay = 86400000;
constexpr int kFirstTickMs = 5;

QMutex gLogMutex;
QFile *gpLogFile = nullptr; // the current log file; guarded by gLogMutex
// Lines written while no log file is open (before the first one, between two): they go into the
// next file opened. Guarded by gLogMutex.
QStringList gPendingLines;
// Once this many lines wait, further ones go to standard output alone, so the list stays bounded
// if no file is ever opened.
constexpr int kMaxPendingLines = 2000;

// Call with gLogMutex held. The local stream hands its buffer to the file when it is destroyed, so
// a flush of the file afterwards covers the line.
void writeLine(QFile *apFile, const QString &astrLine)
{
    QTextStream stream(apFile);
    stream << astrLine << Qt::endl;
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
} // namespace

tcLogRotator::tcLogRotator(bool abOwnThread, QObject *apParent) : QObject(apParent), mstrLogDir(documentsDir())
{
    // Qt refuses to move an object that has a parent to another thread, so pass no parent together
    // with abOwnThread.
    if (abOwnThread) {
        mpThread = new QThread;
        moveToThread(mpThread);
        connect(mpThread, &QThread::started, this, &tcLogRotator::initialize);
    }
    qInstallMessageHandler(&tcLogRotator::messageHandler);
}

tcLogRotator::~tcLogRotator()
{
    if (mpTimer)
        mpTimer->deleteLater();
    // The thread must have ended before its object is deleted; wait() also lets the timer's
    // deferred deletion run as the thread finishes.
    if (mpThread) {
        mpThread->quit();
        mpThread->wait();
        delete mpThread;
    }
}

// Takes effect with the next file opened and the next sweep; a file already open stays where it
// is.
void tcLogRotator::setLogDir(const QString &astrDir)
{
    mbDirSet = !astrDir.isEmpty();
    mstrLogDir = mbDirSet ? astrDir : documentsDir();
}

void tcLogRotator::setPrefix(const QString &astrPrefix)
{
    mstrPrefix = astrPrefix;
}

QString tcLogRotator::logFilePath(const QDateTime &acTime) const
{
    QString dir = mstrLogDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + QStringLiteral("%1_%2.txt").arg(mstrPrefix, acTime.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss")));
}

QString tcLogRotator::currentLogFile()
{
    tcMutexLocker lock(&gLogMutex);
    return gpLogFile && gpLogFile->isOpen() ? gpLogFile->fileName() : QString();
}

// Ranges from 1 to 86400000 for a valid time: 23:59:59.000 gives 1000, and midnight itself gives a
// full day rather than 0, so the timer does not fire again at once.
int tcLogRotator::msecsToMidnight(const QTime &acTime)
{
    if (!acTime.isValid())
        return kMsecsPerDay;
    return kMsecsPerDay - acTime.msecsSinceStartOfDay();
}

QString tcLogRotator::formatLine(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrMsg,
                                 const QDateTime &acTime)
{
    QString line = QStringLiteral("%1: ").arg(acTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    line += QStringLiteral("%1:%2 ").arg(QString::fromUtf8(aContext.file)).arg(aContext.line);
    switch (aeType) {
    case QtDebugMsg:
        line += astrMsg;
        break;
    case QtWarningMsg:
        line += QStringLiteral("WARNING: %1").arg(astrMsg);
        break;
    case QtCriticalMsg:
        line += QStringLiteral("CRITICAL: %1").arg(astrMsg);
        break;
    case QtFatalMsg:
        line += QStringLiteral("FATAL: %1").arg(astrMsg);
        break;
    case QtInfoMsg:
        line += QStringLiteral("INFO: %1").arg(astrMsg);
        break;
    }
    return line;
}

void tcLogRotator::messageHandler(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrMsg)
{
    const QString line = formatLine(aeType, aContext, astrMsg, QDateTime::currentDateTime());
    {
        tcMutexLocker lock(&gLogMutex);
        // A file that failed to open stays set but closed: lines then go to standard output alone,
        // neither written nor queued, until the next tick replaces it.
        if (gpLogFile && gpLogFile->isOpen() && gpLogFile->isWritable()) {
            writeLine(gpLogFile, line);
            gpLogFile->flush();
        } else if (!gpLogFile && gPendingLines.size() < kMaxPendingLines) {
            gPendingLines << line;
        }
    }
    const QByteArray bytes = line.toLatin1() + '\n';
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
    if (aeType == QtFatalMsg)
        abort();
}

void tcLogRotator::start()
{
    if (mpThread)
        mpThread->start(QThread::InheritPriority);
    else
        QTimer::singleShot(0, this, &tcLogRotator::initialize);
}

void tcLogRotator::stop()
{
    if (mpTimer)
        mpTimer->stop();
}

// Runs on the thread the object lives on, so that the timer is created there and ticks there.
// Deleting the previous timer first makes a repeated start harmless to the schedule.
void tcLogRotator::initialize()
{
    delete mpTimer;
    mpTimer = new QTimer(this);
    mpTimer->setSingleShot(true);
    mpTimer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire early and rotate twice
    connect(mpTimer, &QTimer::timeout, this, &tcLogRotator::timerTick);
    // The first file is opened at once, also shortly before midnight; the tick then waits for midnight.
    mpTimer->start(kFirstTickMs);
}

void tcLogRotator::timerTick()
{
    {
        // The old file must go first, as openLogFile() returns early while one is set. Lines
        // logged between the two steps wait in gPendingLines.
        tcMutexLocker lock(&gLogMutex);
        delete gpLogFile;
        gpLogFile = nullptr;
    }
    openLogFile();
    removeOldLogs();
    // Computed afresh from the clock after the work is done, so the time a rotation takes does not
    // add up from day to day.
    mpTimer->start(msecsToMidnight(QTime::currentTime()));
}

void tcLogRotator::openLogFile()
{
    QFile *pFile = nullptr;
    QString path;
    QString error;
    {
        tcMutexLocker lock(&gLogMutex);
        if (gpLogFile)
            return;
        QString dir = mstrLogDir;
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        QDir().mkpath(dir);
        path = logFilePath(QDateTime::currentDateTime());
        gpLogFile = pFile = new QFile(path);
        // Opened under the lock: a line written meanwhile must not see a half-opened file.
        if (!pFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            error = pFile->errorString();
            pFile = nullptr;
        } else {
            for (const QString &line : qAsConst(gPendingLines))
                writeLine(pFile, line);
            pFile->flush();
        }
        // Cleared on failure too; these lines have already gone to standard output.
        gPendingLines.clear();
    }
    // Done after the lock is released: qCritical comes back through messageHandler, which takes
    // the same mutex and would deadlock.
    if (pFile)
        emit logFileOpened(path);
    else
        qCritical().noquote() << "Cannot open log file" << path << error;
}

void tcLogRotator::removeOldLogs(const QDateTime &acNow)
{
    if (!mbDirSet || mstrPrefix.isEmpty())
        return; // never sweep a folder the rotator was not given, nor files of every prefix
    // Judged by last modification, not by the date in the name: with 7 days kept, a sweep on the
    // 10th at noon removes files last written before noon on the 3rd.
    const QDateTime cutoff = acNow.addDays(-mnKeepDays);
    const QDir dir(mstrLogDir);
    const QFileInfoList files =
        dir.entryInfoList(QStringList{mstrPrefix + QStringLiteral("_*.txt")}, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QFileInfo &info : files) {
        if (info.lastModified() < cutoff && !QFile::remove(info.absoluteFilePath()))
            qWarning().noquote() << "Failed to remove old log file: " + info.absoluteFilePath();
    }
}
