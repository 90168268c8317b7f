/*
 * Feeds byte streams to an RTSP reply reader and checks the replies, interleaved frames and
 * failures it reports. A helper drives a reader through the input until its end or the first
 * failure and turns the events into text, and the table rows must give the same text whether the
 * bytes come at once or singly. Separate tests check where a frame's payload lies in memory and
 * how the words of the status line are tidied. A reader keeps state between feeds, so a new one is
 * made for each run.
 */
#include "rtspreplyreader.h"

#include <QtTest>

namespace {
// What the reader reports for a byte stream, one line per event: "F<channel>:<hex payload>",
// "R<status>:<header names>:<body>" or "X<failure>:<value>". With abByteWise the bytes come one
// at a time.
QStringList events(const QByteArray &aabInput, bool abByteWise)
{
    tcRtspReplyReader r;
    QStringList out;
    // With empty input the step is 0, but the loop below is not entered then, so it cannot spin.
    const int step = abByteWise ? 1 : aabInput.size();
    for (int pos = 0; pos < aabInput.size(); pos += step) {
        const char *p = aabInput.constData() + pos;
        qint64 n = qMin(step, aabInput.size() - pos);
        while (n > 0) {
            // A feed may stop at an event before using up the bytes; the rest is offered again.
            // The event and its data are read before the next feed replaces them.
            const qint64 used = r.feed(p, n);
            p += used;
            n -= used;
            switch (r.event()) {
            case tcRtspReplyReader::eFrame:
                out << QStringLiteral("F%1:%2").arg(r.channel()).arg(QString::fromLatin1(r.payload().toHex()));
                break;
            case tcRtspReplyReader::eReply:
                // The rows expect header names in lower case and alphabetical order, not in the
                // order sent: CSeq before Content-Length still gives "content-length,cseq".
                out << QStringLiteral("R%1:%2:%3")
                           .arg(r.status())
                           .arg(QStringList(r.headers().keys()).join(','))
                           .arg(QString::fromLatin1(r.body()));
                break;
            case tcRtspReplyReader::eFailure:
                out << QStringLiteral("X%1:%2").arg(int(r.failure())).arg(r.failureValue());
                // A failure is final for the run, so the bytes after it are not offered.
                return out;
            case tcRtspReplyReader::eNone:
                break;
            }
        }
    }
    return out;
}
} // namespace

class tst_RtspReplyReader : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void wholeFramesInPlace();
    void reasonPhrase_data();
    void reasonPhrase();
};

void tst_RtspReplyReader::split_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("skipped");

    QTest::newRow("reply with body") << QByteArray("RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 3\r\n\r\nabc")
                                     << QStringList{"R200:content-length,cseq:abc"} << 0;
    QTest::newRow("reply without length ends at the empty line")
        << QByteArray("RTSP/1.0 404 Not Found\r\nCSeq: 3\r\n\r\n") << QStringList{"R404:cseq:"} << 0;
    QTest::newRow("lower-case protocol and header, bare line feeds")
        << QByteArray("Rtsp/1.0 200 OK\ncontent-length: 2\nno colon here\n\nxy") << QStringList{"R200:content-length:xy"}
        << 0;
    // An unusable status line is reported as a reply with status 400, not as a failure.
    QTest::newRow("other protocol is 400") << QByteArray("RTP/2.0 200 OK\r\n\r\n") << QStringList{"R400::"} << 0;
    QTest::newRow("no status code is 400") << QByteArray("RTSP/1.0\r\n\r\n") << QStringList{"R400::"} << 0;
    // The length is given because the data holds zero bytes. The three skipped bytes are the two x
    // and \x01; the frame, the reply and the empty frame make up the other 29.
    QTest::newRow("garbage skipped, frames between replies")
        << QByteArray("xx\x01$\x02\x00\x02\xab\xcd" "RTSP/1.0 200 OK\r\n\r\n$\x00\x00\x00", 32)
        << QStringList{"F2:abcd", "R200::", "F0:"} << 3;
    QTest::newRow("repeated header keeps the last value")
        << QByteArray("RTSP/1.0 200 OK\r\nSession: 1\r\nSESSION: 2\r\n\r\n") << QStringList{"R200:session:"} << 0;
    // The line has no end, so the failure must come while it is still being collected.
    QTest::newRow("long line") << QByteArray("RTSP/1.0 200 " + QByteArray(9000, 'O')) << QStringList{"X1:0"} << 0;
    // The lines repeat one name, so a limit on distinct names would not trip; the lines themselves
    // have to be counted.
    QByteArray flood = "RTSP/1.0 200 OK\r\n";
    for (int i = 0; i < 200; ++i)
        flood += "X: 1\r\n";
    QTest::newRow("header flood") << flood << QStringList{"X2:0"} << 0;
    // 4294967296 is 2 to the power of 32, which 32 bits would cut to 0, making the reply look as
    // if it had no body.
    QTest::newRow("huge body") << QByteArray("RTSP/1.0 200 OK\r\nContent-Length: 4294967296\r\n\r\n")
                               << QStringList{"X3:4294967296"} << 0;
    // The last R could begin another "RTSP/", so it is held back: it is neither body nor counted
    // as skipped.
    QTest::newRow("unreadable length means no body")
        << QByteArray("RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nR") << QStringList{"R200:content-length:"} << 0;
}

// The same events whether the bytes come at once or one by one.
void tst_RtspReplyReader::split()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QCOMPARE(events(input, false), expected);
    QCOMPARE(events(input, true), expected);
    tcRtspReplyReader r;
    // input.size() - n is the offset of the first unused byte. The loop ends at a failure, as the
    // helper does.
    for (qint64 n = input.size(), used = 0; n > 0 && r.event() != tcRtspReplyReader::eFailure; n -= used)
        used = r.feed(input.constData() + input.size() - n, n);
    QTEST(int(r.counters().mlSkipped), "skipped");
}

// Frames that lie whole in one read are handed out where they lie; a frame cut by the end of a
// read is collected, and the bytes of the next read do not disturb what was handed out.
void tst_RtspReplyReader::wholeFramesInPlace()
{
    // The literals are split after the length byte because a, b, c, d, e and f would otherwise be
    // read as more digits of the hex escape.
    const QByteArray first("$\x00\x00\x03" "abc" "$\x01\x00\x02" "de" "$\x00\x00\x04" "fg", 19);
    const QByteArray second("hi" "$\x00\x00\x01" "j", 7);
    tcRtspReplyReader r;
    QStringList got;
    for (const QByteArray *read : {&first, &second}) {
        const char *p = read->constData();
        for (qint64 n = read->size(), used = 0; n > 0; p += used, n -= used) {
            used = r.feed(p, n);
            if (r.event() != tcRtspReplyReader::eFrame)
                continue;
            // The payload lies in place when its pointer falls inside the buffer just fed.
            const bool inRead = r.payloadData() >= read->constData() && r.payloadData() < read->constData() + read->size();
            got << QStringLiteral("%1:%2:%3").arg(r.channel()).arg(QString::fromLatin1(r.payload())).arg(inRead);
        }
    }
    // The third frame announces four bytes but finds "fg" in the first read and "hi" in the
    // second, so it is collected and marked 0. Of the four frames three are in place.
    QCOMPARE(got, QStringList({"0:abc:1", "1:de:1", "0:fghi:0", "0:j:1"}));
    QCOMPARE(r.counters().mlFrames, 4ULL);
    QCOMPARE(r.counters().mlInPlace, 3ULL);
}

void tst_RtspReplyReader::reasonPhrase_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("words") << QByteArray("RTSP/1.0 503 Service Unavailable") << 503 << "Service Unavailable";
    QTest::newRow("none") << QByteArray("RTSP/1.0 454") << 454 << "";
    QTest::newRow("runs of blanks folded") << QByteArray("RTSP/1.0 404  Not   Found ") << 404 << "Not Found";
    // The escape and bell bytes go, while the printable "[2J" between them stays.
    QTest::newRow("control bytes dropped") << QByteArray("RTSP/1.0 500 Bad\x1b[2Jthing\x07") << 500 << "Bad[2Jthing";
    // The 400 is the reader's own verdict, so the words sent with 503 are not used for it.
    QTest::newRow("not RTSP has none") << QByteArray("RTP/2.0 503 Service Unavailable") << 400 << "";
    QTest::newRow("cut at 80 bytes") << QByteArray("RTSP/1.0 500 " + QByteArray(200, 'x')) << 500 << QString(80, 'x');
}

// The status line's own words, as an operator may be shown them.
void tst_RtspReplyReader::reasonPhrase()
{
    QFETCH(QByteArray, statusLine);
    tcRtspReplyReader r;
    const QByteArray reply = statusLine + "\r\nCSeq: 1\r\n\r\n";
    r.feed(reply.constData(), reply.size());
    QCOMPARE(int(r.event()), int(tcRtspReplyReader::eReply));
    QTEST(r.status(), "status");
    QTEST(r.reason(), "reason");
}

QTEST_GUILESS_MAIN(tst_RtspReplyReader)
#include "tst_rtspreplyreader.moc"
