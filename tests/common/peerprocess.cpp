/*
 * Starts, watches and ends the peer programs of the tests. tcPeerProcess owns one QProcess and
 * collects what it prints in mabOut; the script peers run python3 through it and learn their port
 * from the line beginning with PORT. Addresses and proxy log lines are parsed anew from that
 * collected output at each call, so whatever reads from the process has to add it to mabOut.
 */
#include "peerprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <sys/types.h>

// The system picks the number and the server gives it back on return, so another program can take
// it before the peer binds it. Gives 0 when listening fails.
quint16 cqFreeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Tries with a fresh socket each time, up to 200 ms for the connection and 50 ms of pause between
// tries. The try that succeeds is a real connection, which the listener sees open and close.
bool cqWaitForLoopbackPort(quint16 anPort, int aiTimeoutMs)
{
    QDeadlineTimer deadline(aiTimeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, anPort);
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

int cqPeerStartTimeoutMs()
{
    bool bSet = false;
    const int ms = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT", &bSet);
    const int nDefault = 5 * 60 * 1000; // Qt's default
    // 60000 stays 60000, 900000 is cut to 300000, and an unset, unreadable or non-positive value
    // gives 300000.
    return bSet && ms > 0 ? qMin(ms, nDefault) : nDefault;
}

tcPeerProcess::~tcPeerProcess()
{
    stop();
}

// On failure the process object is kept, so output() can still tell what the program said; the
// next stop() or start() clears it away.
bool tcPeerProcess::start(const QString &astrProgram, const QStringList &alArgs, const QString &astrReadyPrefix)
{
    stop();
    // One deadline covers both the launch and the wait for the ready line.
    const QDeadlineTimer deadline(cqPeerStartTimeoutMs());
    mpProcess = new QProcess;
    mpProcess->setProcessChannelMode(QProcess::SeparateChannels);
    mpProcess->start(astrProgram, alArgs);
    if (!mpProcess->waitForStarted(int(deadline.remainingTime())))
        return false;
    if (astrReadyPrefix.isEmpty())
        return true;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken before waiting, because waitForReadyRead() returns only
        // for new data. The short wait lets the loop notice soon that the program has exited.
        if (!mpProcess->canReadLine() && !mpProcess->waitForReadyRead(100)) {
            if (mpProcess->state() != QProcess::Running)
                return false;
            continue;
        }
        while (mpProcess->canReadLine()) {
            const QByteArray abLine = mpProcess->readLine();
            // readLine() takes the line out of QProcess, so it is kept here for output().
            mabOut += abLine;
            const QString strLine = QString::fromUtf8(abLine).trimmed();
            if (strLine.startsWith(astrReadyPrefix)) {
                // With the prefix "PORT", a line "PORT 8554" leaves "8554".
                mstrReady = strLine.mid(astrReadyPrefix.size()).trimmed();
                return true;
            }
        }
    }
    return false;
}

bool tcPeerProcess::waitForPort(quint16 anPort)
{
    const QDeadlineTimer deadline(cqPeerStartTimeoutMs());
    while (isRunning() && !deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, anPort);
        if (socket.waitForConnected(200))
            return true;
        // This is the pause between tries, and it also lets QProcess notice an exit without an
        // event loop, so isRunning() turns false in time.
        mpProcess->waitForFinished(50);
    }
    return false;
}

bool tcPeerProcess::setPaused(bool abPaused)
{
    if (!isRunning() || ::kill(pid_t(mpProcess->processId()), abPaused ? SIGSTOP : SIGCONT) != 0)
        return false;
    mbPaused = abPaused;
    return true;
}

void tcPeerProcess::stop()
{
    if (!mpProcess)
        return;
    if (mbPaused)
        setPaused(false); // it ends on the terminate, not only on the kill after it
    if (mpProcess->state() != QProcess::NotRunning) {
        mpProcess->terminate();
        // A program that does not end on the terminate within three seconds is killed.
        if (!mpProcess->waitForFinished(3000)) {
            mpProcess->kill();
            mpProcess->waitForFinished(3000);
        }
    }
    // Output not yet fetched goes with the process object; callers that want it must call output()
    // before stop().
    delete mpProcess;
    mpProcess = nullptr;
}

bool tcPeerProcess::isRunning() const
{
    return mpProcess && mpProcess->state() == QProcess::Running;
}

// Drains both channels into mabOut, standard output first, so lines of the two channels are not in
// the order of time. After stop() it still returns what was collected before.
QByteArray tcPeerProcess::output()
{
    if (mpProcess) {
        mabOut += mpProcess->readAllStandardOutput();
        mabOut += mpProcess->readAllStandardError();
    }
    return mabOut;
}

// True means that QProcess accepted the bytes, not that the program has read them, which is why
// command() waits for an answer line.
bool tcPeerProcess::write(const QByteArray &abData)
{
    return isRunning() && mpProcess->write(abData) == abData.size();
}

QString tcGstRtspPeer::missing()
{
    // The script's own imports: without GStreamer's Python bindings it would only print a traceback.
    static const QString strMissing = []() -> QString {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
            return QStringLiteral("/usr/bin/python3");
        if (!QFileInfo::exists(QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py")))
            return QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py");
        QProcess p;
        // sys.exit() with a text prints it to standard error and exits with 1, so the script
        // itself names the package to report. gi is tried alone first to tell its absence from
        // that of the GStreamer parts.
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys\n"
                                "try:\n"
                                "    import gi\n"
                                "except ImportError:\n"
                                "    sys.exit('python3-gi')\n"
                                "try:\n"
                                "    gi.require_version('Gst', '1.0'); gi.require_version('GstRtsp', '1.0')\n"
                                "    gi.require_version('GstRtspServer', '1.0')\n"
                                "    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer\n"
                                "except (ImportError, ValueError):\n"
                                "    sys.exit('gir1.2-gst-rtsp-server-1.0')\n")});
        if (!p.waitForFinished(cqPeerStartTimeoutMs())) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("GStreamer's Python bindings (python3 did not answer)");
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return QString();
        const QString strSaid = QString::fromUtf8(p.readAllStandardError()).trimmed();
        // Only the last line is the name; warnings may stand before it.
        return strSaid.isEmpty() ? QStringLiteral("GStreamer's Python bindings")
                                 : strSaid.section(QLatin1Char('\n'), -1);
    }();
    return strMissing;
}

bool tcGstRtspPeer::start(const QStringList &alArgs)
{
    QStringList lArgs{QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_peer.py")};
    lArgs += alArgs;
    if (!mProcess.start(QStringLiteral("/usr/bin/python3"), lArgs, QStringLiteral("PORT")))
        return false;
    // Text that is no number gives 0, which counts as a failed start.
    mnPort = static_cast<quint16>(mProcess.readyText().toUInt());
    return mnPort != 0;
}

QStringList tcGstRtspPeer::addresses()
{
    QStringList out;
    // mnAddrFrom is a byte position in the collected output; it stays valid because that output
    // only grows.
    const QByteArray log = output().mid(mnAddrFrom);
    for (const QByteArray &line : log.split('\n'))
        if (line.startsWith("ADDR ") && !out.contains(QString::fromLatin1(line.mid(5))))
            out << QString::fromLatin1(line.mid(5));
    return out;
}

// Matches any part of an address, so "chID=1" is also found in "chID=12".
bool tcGstRtspPeer::sawAddress(const QString &astrPart)
{
    for (const QString &a : addresses())
        if (a.contains(astrPart))
            return true;
    return false;
}

QString tcGstRtspPeer::url(const QString &astrPath) const
{
    return QStringLiteral("rtsp://127.0.0.1:%1%2").arg(mnPort).arg(astrPath);
}

QString tcStampPlaybackPeer::missing()
{
    for (const QString &file : {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/bin/ffmpeg"),
                                QStringLiteral(CQ_SOURCE_DIR "/tests/peers/stamp_playback_peer.py")})
        if (!QFileInfo::exists(file))
            return file;
    return QString();
}

bool tcStampPlaybackPeer::start(const QString &astrDir, int anSessionTimeout)
{
    const QStringList lArgs{QStringLiteral(CQ_SOURCE_DIR "/tests/peers/stamp_playback_peer.py"), QStringLiteral("--dir"),
                            astrDir, QStringLiteral("--session-timeout"), QString::number(anSessionTimeout)};
    if (!mProcess.start(QStringLiteral("/usr/bin/python3"), lArgs, QStringLiteral("PORT"))) {
        qWarning("the stamp playback peer did not start: %s", mProcess.output().constData());
        mProcess.stop();
        return false;
    }
    mnPort = static_cast<quint16>(mProcess.readyText().toUInt());
    return mnPort != 0;
}

bool tcRtspFieldProxy::start(quint16 anServerPort, const QStringList &alArgs)
{
    QStringList lArgs{QStringLiteral(CQ_SOURCE_DIR "/tests/peers/rtsp_field_proxy.py"), QStringLiteral("--upstream"),
                      QString::number(anServerPort)};
    if (!mProcess.start(QStringLiteral("/usr/bin/python3"), lArgs + alArgs, QStringLiteral("PORT"))) {
        // Read before stop(), which deletes the process along with its unread output.
        const QByteArray said = mProcess.output(); // a bad option, say
        mProcess.stop();
        qWarning("the RTSP proxy did not start: %s", said.constData());
        return false;
    }
    mnPort = static_cast<quint16>(mProcess.readyText().toUInt());
    return mnPort != 0;
}

bool tcRtspFieldProxy::command(const QString &astrLine)
{
    // Answered "OK <line>" or "ERROR <line>: why"; the same command may have been sent before.
    const auto answers = [this, &astrLine] {
        int n = 0;
        for (const tsLine &l : lines())
            if (l.text == QStringLiteral("OK ") + astrLine || l.text.startsWith(QStringLiteral("ERROR ") + astrLine + ':'))
                ++n;
        return n;
    };
    // Counted before the command is sent, so an older answer to the same text is not taken for the
    // new one: with one "OK forget" already logged, the wait is for a second.
    const int before = answers();
    if (!mProcess.write(astrLine.toUtf8() + '\n'))
        return false;
    // qWaitFor() processes events meanwhile, which lets QProcess send the command and receive the
    // answer.
    if (!QTest::qWaitFor([&] { return answers() > before; }, 30000)) {
        qWarning("the proxy did not answer \"%s\"", qPrintable(astrLine));
        return false;
    }
    const QList<tsLine> all = lines();
    // Searched from the end, so the newest answer to this command decides.
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all.at(i).text == QStringLiteral("OK ") + astrLine)
            return true;
        if (all.at(i).text.startsWith(QStringLiteral("ERROR ") + astrLine + ':')) {
            qWarning("the proxy refused: %s", qPrintable(all.at(i).text));
            return false;
        }
    }
    return false;
}

QList<tcRtspFieldProxy::tsLine> tcRtspFieldProxy::lines(int anFrom)
{
    // The first group is greedy, so only the last " @number" is taken as the time: "OK forget
    // @12.5" gives the text "OK forget" and 12.5.
    static const QRegularExpression timed(QStringLiteral("^(.*) @([0-9.]+)$"));
    QList<tsLine> out;
    QList<QByteArray> all = output().split('\n');
    // split() gives at least one element even for empty output, so there is one to remove.
    all.removeLast(); // empty, or a line still being written
    for (const QByteArray &raw : all) {
        const QRegularExpressionMatch m = timed.match(QString::fromLatin1(raw).trimmed());
        if (!m.hasMatch())
            continue; // the port line
        tsLine line;
        line.at = m.captured(2).toDouble();
        line.text = m.captured(1);
        line.words = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        out << line;
    }
    // anFrom counts the timed lines, not the raw ones; past the end the list is empty.
    return out.mid(anFrom);
}
