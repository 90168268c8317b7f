#pragma once
// Writes every Qt message to standard output and to a log file that is replaced at every midnight;
// lines written before the file opens go into it when it does. Files older than the keep period are
// removed from the log folder.
#include <QDateTime>
#include <QObject>
#include <QString>

class QThread;
class QTimer;

class tcLogRotator : public QObject
{
    Q_OBJECT
public:
    // Installs the process-wide message handler. With abOwnThread the rotation runs on a thread of
    // its own, started by start().
    explicit tcLogRotator(bool abOwnThread = false, QObject *apParent = nullptr);
    ~tcLogRotator() override;

    // An empty folder means the documents folder. Old files are only removed from a folder set here.
    void setLogDir(const QString &astrDir);
    void setPrefix(const QString &astrPrefix);
    QString logDir() const { return mstrLogDir; }

    // The path a log file opened at acTime gets.
    QString logFilePath(const QDateTime &acTime) const;
    // The current log file's path; empty while none is open.
    static QString currentLogFile();

    // Milliseconds from acTime to the next midnight (86 400 000 when the time is invalid).
    static int msecsToMidnight(const QTime &acTime);

    // Removes "<prefix>_*.txt" files of an explicitly set folder last modified before acNow minus
    // the keep period.
    void removeOldLogs(const QDateTime &acNow = QDateTime::currentDateTime());

    static void messageHandler(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrMsg);
    // The line the handler writes for one message at acTime.
    static QString formatLine(QtMsgType aeType, const QMessageLogContext &aContext, const QString &astrMsg,
                              const QDateTime &acTime);

public slots:
    void start();
    void stop();

signals:
    void logFileOpened(QString acName);

private slots:
    void initialize();
    void timerTick();

private:
    void openLogFile();

    QThread *mpThread = nullptr;
    QTimer *mpTimer = nullptr;
    int mnKeepDays = 7;
    QString mstrLogDir;
    QString mstrPrefix;
    bool mbDirSet = false;
};
