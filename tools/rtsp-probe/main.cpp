// rtsp-probe: opens one RTSP stream with the client's engine and reports
// each answered request, what the session description offers, and the end.
//
//   rtsp-probe [--user U] [--password P] [--seconds N] [--png FILE] URL
//
// Exit status 0 once PLAY succeeded and pictures were decoded for N seconds, or
// until the peer ended the clip (RTCP BYE); otherwise 1 with the engine's error
// text and the last reply status on the last line ("FAILED: text (status n)").
// --png writes the first decoded picture.
#include "ddnsresolver.h"
#include "logging.h"
#include "netnode.h"
#include "rtspstream.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QImage>
#include <QTimer>
#include <QUrl>
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The device as the engine sees it: a camera at the given address.
class tcProbeNode : public NetNode
{
public:
    tcProbeNode(const QString &astrName, const tsHostInfo &aHost, const QString &astrUrl)
        : NetNode(astrName, aHost), mstrUrl(astrUrl)
    {
    }
    QString typeName() const override { return QStringLiteral("IP Camera"); }
    QString series() const override { return QStringLiteral("ONSIP"); }
    // Whatever channel, stream or time is asked for, the answer is the one URL given at
    // construction, which main() has already stripped of its user and password.
    QString streamUrl(int, int, const QString &, bool, bool, const PlayTimes &) const override { return mstrUrl; }
    // The node stands alone: it claims one channel, yet hands out no video nodes and no stream
    // choices, so callers get empty values here.
    tpVideoNode videoNode(int, int) override { return {}; }
    QMap<int, tpVideoNode> channels() const override { return {}; }
    int channelCount() const override { return 1; }
    QList<tsStreamRef> streamChoices() const override { return {}; }

private:
    QString mstrUrl;
};

void out(const QString &astrLine)
{
    std::fprintf(stdout, "%s\n", qPrintable(astrLine));
    // Flushing after each line lets a reader on a pipe follow the session as it happens, since
    // stdout is block-buffered there.
    std::fflush(stdout);
}

// Joins FFmpeg's short name in upper case with the numeric id, so id 27 gives "H264 (FFmpeg id
// 27)". Zero is FFmpeg's "no codec" and is answered before the lookup.
QString codecText(int aiCodec)
{
    if (aiCodec == 0)
        return QStringLiteral("none");
    return QStringLiteral("%1 (FFmpeg id %2)")
        .arg(QString::fromLatin1(avcodec_get_name(static_cast<AVCodecID>(aiCodec))).toUpper())
        .arg(aiCodec);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rtsp-probe"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Opens one RTSP stream and reports how the session goes."));
    parser.addHelpOption();
    const QCommandLineOption optUser(QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("U"));
    const QCommandLineOption optPassword(QStringLiteral("password"), QStringLiteral("Password."), QStringLiteral("P"));
    const QCommandLineOption optSeconds(QStringLiteral("seconds"), QStringLiteral("Seconds to keep the session (5)."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption optPng(QStringLiteral("png"),
                                    QStringLiteral("Write the first decoded picture to FILE (PNG)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption optDdns(QStringLiteral("ddns"),
                                     QStringLiteral("Resolve the host as a DDNS name under DOMAIN."),
                                     QStringLiteral("DOMAIN"));
    const QCommandLineOption optTimeout(QStringLiteral("timeout"),
                                        QStringLiteral("Seconds allowed to reach PLAY (20)."), QStringLiteral("T"),
                                        QStringLiteral("20"));
    const QCommandLineOption optDebug(QStringLiteral("debug"), QStringLiteral("Log mask (hex) of the engine."),
                                      QStringLiteral("MASK"));
    parser.addOptions({optUser, optPassword, optSeconds, optPng, optDdns, optTimeout, optDebug});
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("rtsp://[user:password@]host[:port]/path"));
    // Ends the process by itself for --help or an unknown option, so the code below sees only
    // options declared above.
    parser.process(app);

    if (parser.positionalArguments().size() != 1) {
        out(QStringLiteral("FAILED: exactly one URL expected (status 0)"));
        // Exit status 2 marks an unusable command line; 1 is kept for a failed host lookup or a
        // failed session.
        return 2;
    }
    QUrl url(parser.positionalArguments().at(0), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty()) {
        // The password is removed before the URL is echoed, because this line may end up in a log.
        out(QStringLiteral("FAILED: not an rtsp:// URL: %1 (status 0)").arg(url.toString(QUrl::RemovePassword)));
        return 2;
    }
    // toInt() clears this flag for text that is not a whole number or does not fit an int. Zero
    // seconds passes the check: the done timer then fires on the next turn of the event loop after
    // PLAY.
    bool bOk = false;
    const int nSeconds = parser.value(optSeconds).toInt(&bOk);
    if (!bOk || nSeconds < 0) {
        out(QStringLiteral("FAILED: --seconds needs a number (status 0)"));
        return 2;
    }
    const int nTimeout = parser.value(optTimeout).toInt(&bOk);
    if (!bOk || nTimeout <= 0) {
        out(QStringLiteral("FAILED: --timeout needs a positive number (status 0)"));
        return 2;
    }
    // The mask is read in base 16, so "ff" sets 255; text that is not hex yields 0.
    if (parser.isSet(optDebug))
        gnLogMask = parser.value(optDebug).toInt(nullptr, 16);

    // Credentials from the options, else from the URL (percent-decoded).
    const QString strUser = parser.isSet(optUser) ? parser.value(optUser) : url.userName(QUrl::FullyDecoded);
    const QString strPassword =
        parser.isSet(optPassword) ? parser.value(optPassword) : url.password(QUrl::FullyDecoded);
    // Must come after both reads above, which take the credentials from the URL. From here on
    // neither the printed URL nor the one given to the node contains them.
    url.setUserInfo(QString());

    QString strHost = url.host();
    if (parser.isSet(optDdns)) {
        // The name stays unresolved in strHost on this path; hostType 1 below marks it as a DDNS
        // name. The domain is set before the stream is created and started.
        tcDDNSResolver::setServiceDomain(parser.value(optDdns));
    } else if (QHostAddress(strHost).protocol() != QAbstractSocket::IPv4Protocol) {
        // Plain host names are looked up here; the engine takes others for DDNS names.
        const QHostInfo info = QHostInfo::fromName(strHost);
        // The first IPv4 address wins. A host with only IPv6 addresses leaves this empty and ends
        // the probe with status 1. The lookup blocks, which is harmless here as the event loop is
        // not running yet.
        QString strAddr;
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                strAddr = a.toString();
                break;
            }
        if (strAddr.isEmpty()) {
            out(QStringLiteral("FAILED: cannot resolve %1: %2 (status 0)").arg(strHost, info.errorString()));
            return 1;
        }
        strHost = strAddr;
    }

    tsHostInfo host;
    host.userId = strUser;
    host.userPw = strPassword;
    host.ipAddr = strHost;
    host.hostType = parser.isSet(optDdns) ? 1 : 0;
    // 554 is the standard RTSP port, used when the URL names none.
    host.rtspPort = url.port(554);
    // The node's URL keeps the host as typed, while ipAddr holds the looked-up address when a
    // lookup was made.
    tpNetNode node(new tcProbeNode(QStringLiteral("probe"), host, url.toString(QUrl::FullyEncoded)));

    RtspStreamRecord record;
    record.host = parser.isSet(optDdns) ? url.host() : strHost;
    record.rtspPort = url.port(554);
    record.userId = strUser;
    record.userPw = strPassword;
    record.streamId = QStringLiteral("1");

    tcRTSPStream stream(record, node, 0, false);
    out(QStringLiteral("probe: %1 as %2").arg(url.toString(), strUser.isEmpty() ? QStringLiteral("(no user)") : strUser));
    int nPictures = 0;
    QImage firstPicture;
    // Counts each picture but keeps only the first, for --png and for the size in the closing
    // report. With app as context object the lambda runs in the main thread, so the counter needs
    // no lock.
    QObject::connect(&stream, &tcRTSPStream::sig_frameReady, &app, [&]() {
        if (++nPictures == 1)
            firstPicture = stream.currentImage();
    });

    // -1 means no result yet; finish() stores the exit status here once.
    int nExit = -1;
    bool bPlaying = false;
    QStringList lErrors;
    QString strFirstCoded;
    QTimer doneTimer, setupTimer;
    // clock runs from just before the event loop starts; playClock stays invalid until the first
    // PLAY answer, and the goodbye handler tests for that.
    QElapsedTimer clock, playClock;
    doneTimer.setSingleShot(true);
    setupTimer.setSingleShot(true);

    // Single way out of the session: reports the counters, writes the PNG, prints the result,
    // tears down and quits. Several handlers and queued fail() calls may get here, but only the
    // first call counts.
    auto finish = [&](int anExit, const QString &astrLine) {
        if (nExit >= 0)
            return;
        const QImage image = firstPicture;
        out(QStringLiteral("frames: video %1, audio %2, bytes %3, pictures %4 (%5x%6)")
                .arg(stream.interleavedFrames(0))
                .arg(stream.interleavedFrames(2))
                .arg(stream.interleavedBytes())
                .arg(nPictures)
                .arg(image.width())
                .arg(image.height()));
        QString strLine = astrLine;
        if (parser.isSet(optPng)) {
            if (image.isNull()) {
                out(QStringLiteral("png: no picture to write"));
                // Only a success is turned into a failure here; a run that already failed keeps
                // its own reason.
                if (anExit == 0) {
                    anExit = 1;
                    strLine = QStringLiteral("FAILED: no picture for %1 (status %2)")
                                  .arg(parser.value(optPng))
                                  .arg(stream.status());
                }
            } else if (!image.save(parser.value(optPng), "PNG")) {
                anExit = 1;
                strLine = QStringLiteral("FAILED: cannot write %1 (status %2)").arg(parser.value(optPng)).arg(stream.status());
            } else {
                out(QStringLiteral("png: %1").arg(parser.value(optPng)));
            }
        }
        // Set before the teardown, so that a signal raised by it which leads back into finish()
        // returns at once.
        nExit = anExit;
        out(strLine);
        stream.slot_teardown();
        // Quitting is posted because finish() can run inside one of the stream's own signals,
        // which should unwind first. anExit is captured by value since it is gone by the time the
        // lambda runs.
        QTimer::singleShot(0, &app, [&app, anExit]() { app.exit(anExit); });
    };
    // The reason is the engine's own text: a coded error of a reply first, then the text the
    // engine kept for the failure, then what the probe saw.
    auto fail = [&]() {
        QString strText = strFirstCoded;
        if (strText.isEmpty())
            strText = stream.errorText();
        // value(0) gives an empty string for an empty list, where at(0) would not be allowed.
        if (strText.isEmpty())
            strText = lErrors.value(0);
        finish(1, QStringLiteral("FAILED: %1 (status %2)").arg(strText).arg(stream.status()));
    };

    QObject::connect(&stream, &tcRTSPStream::sig_rtspResponse, &app, [&](int aiState) {
        out(QStringLiteral("state: %1 -> %2 (status %3) +%4 ms")
                .arg(rtspStateName(aiState))
                .arg(aiState == eRtspPlay ? QStringLiteral("playing") : QStringLiteral("ok"))
                .arg(stream.status())
                .arg(clock.elapsed()));
        // The tracks are read at this point because the answer to DESCRIBE carries the session
        // description. An empty audio control is taken to mean that no audio is offered.
        if (aiState == eRtspDescribe) {
            const tsMediaTrack &v = stream.videoTrack();
            const tsMediaTrack &a = stream.audioTrack();
            out(QStringLiteral("video: %1, payload type %2, clock %3 Hz, control %4")
                    .arg(codecText(v.meCodecId))
                    .arg(v.muPayloadType)
                    .arg(v.mnClockRate)
                    .arg(stream.videoControl()));
            if (stream.audioControl().isEmpty())
                out(QStringLiteral("audio: none"));
            else
                out(QStringLiteral("audio: %1, payload type %2, %3 Hz, control %4")
                        .arg(codecText(a.meCodecId))
                        .arg(a.muPayloadType)
                        .arg(a.mnClockRate)
                        .arg(stream.audioControl()));
        }
        // Only the first PLAY answer switches from the setup limit to the playing time; a later
        // one must not restart the count. With the defaults, up to 20 s for setup are followed by
        // 5000 ms of play.
        if (aiState == eRtspPlay && !bPlaying) {
            bPlaying = true;
            playClock.start();
            setupTimer.stop();
            doneTimer.start(nSeconds * 1000);
        }
    });
    QObject::connect(&stream, &tcRTSPStream::sig_error, &app, [&](const QString &astrText, int aiCode) {
        out(QStringLiteral("error: %1 (code %2)").arg(astrText).arg(aiCode));
        lErrors << astrText;
        // The first error with a nonzero code is preferred even if it came second: after "A" (code
        // 0) and "B" (code 401), the result names "B".
        if (aiCode != 0 && strFirstCoded.isEmpty())
            strFirstCoded = astrText;
        // Let a following error of the same reply arrive first.
        QTimer::singleShot(0, &app, fail);
    });
    QObject::connect(&stream, &tcRTSPStream::sig_disconnected, &app, [&]() {
        // This text reaches the result only if no coded error, engine text or earlier message
        // exists. Deferring fail() gives errors emitted right after the disconnect a chance to be
        // recorded.
        lErrors << QStringLiteral("connection closed by the peer");
        QTimer::singleShot(0, &app, fail);
    });
    QObject::connect(&stream, &tcRTSPStream::sig_gotHostIp, &app, [&](const QString &astrAddr, int aiPort, bool) {
        out(QStringLiteral("ddns: %1:%2").arg(astrAddr).arg(aiPort));
    });
    QObject::connect(&doneTimer, &QTimer::timeout, &app, [&]() {
        // Reaching PLAY is not enough for success: at least one picture must have been decoded by
        // the time the timer fires.
        if (nPictures == 0) {
            finish(1, QStringLiteral("FAILED: no picture decoded in %1 s after PLAY (status %2)")
                          .arg(nSeconds)
                          .arg(stream.status()));
            return;
        }
        finish(0, QStringLiteral("OK: played %1 s, session %2").arg(nSeconds).arg(stream.session()));
    });
    // The peer ends a clip with RTCP BYE; the engine closes the session then.
    QObject::connect(&stream, &tcRTSPStream::sig_goodbye, &app, [&]() {
        // Without a PLAY answer the time counts as 0.0. Otherwise 12345 ms is shown as 12.3 s.
        const double dSeconds = playClock.isValid() ? playClock.elapsed() / 1000.0 : 0.0;
        out(QStringLiteral("bye: the peer ended the stream +%1 ms, %2 s after PLAY")
                .arg(clock.elapsed())
                .arg(dSeconds, 0, 'f', 1));
        // A clip shorter than --seconds still succeeds if it gave a picture. A done timer still
        // pending afterwards does no harm, as finish() ignores a second result.
        if (nPictures == 0)
            finish(1, QStringLiteral("FAILED: the peer ended the stream before a picture was decoded (status %1)")
                          .arg(stream.status()));
        else
            finish(0, QStringLiteral("OK: the clip ended after %1 s, session %2")
                          .arg(dSeconds, 0, 'f', 1)
                          .arg(stream.session()));
    });
    QObject::connect(&setupTimer, &QTimer::timeout, &app, [&]() {
        // Appended to the list, so an error recorded earlier still comes first when fail() picks
        // the reason.
        lErrors << QStringLiteral("no PLAY within %1 s (state %2)").arg(nTimeout).arg(rtspStateName(stream.state()));
        fail();
    });

    setupTimer.start(nTimeout * 1000);
    clock.start();
    // Startup is posted to run inside app.exec(), after all handlers are connected. An early
    // failure can then quit properly, since exit() has no effect before the loop runs.
    QTimer::singleShot(0, &stream, &tcRTSPStream::slot_startup);
    return app.exec();
}
