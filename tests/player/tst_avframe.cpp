// Frame records, format names and the stream identifier.
#include "avframe.h"

#include <QThread>
#include <QtTest>

// Checks the defaults of a fresh frame record, the text of a stream identifier, the names of
// format codes, and how long a shared record lives when it is passed between threads. The first
// three compare plain values, two of them from data tables. For the last, a source object emits a
// record through a queued connection to a sink living in another thread, which keeps the payload
// and only a weak pointer for the test to look at afterwards.
class tcFrameSource : public QObject
{
    Q_OBJECT
signals:
    void sig_frame(tpAVFrame);
};

class tcFrameSink : public QObject
{
    Q_OBJECT
public slots:
    void take(tpAVFrame apFrame)
    {
        mbPayload = apFrame->payload;
        // Weak on purpose: a strong pointer here would keep the record alive and the final
        // isNull() check could not pass.
        mpWeak = apFrame;
    }

public:
    QByteArray mbPayload;
    QWeakPointer<tsAVFrame> mpWeak;
};

class tst_AVFrame : public QObject
{
    Q_OBJECT
private slots:
    void newRecord();
    void identifierText_data();
    void identifierText();
    void formatNames_data();
    void formatNames();
    void queuedRecordOutlivesEmitter();
};

void tst_AVFrame::newRecord()
{
    const tsAVFrame f;
    QVERIFY(f.frameTime.isNull());
    QVERIFY(f.payload.isEmpty());
    QVERIFY(!f.audio && !f.keyFrame);
    QCOMPARE(f.format, 0);
}

void tst_AVFrame::identifierText_data()
{
    QTest::addColumn<int>("site");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("stream");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("unset") << -1 << -1 << -1 << 0 << "Sid -1:-1:-1 [Error: unknown stream type [0]]";
    QTest::newRow("export") << 2 << 5 << 1 << 5 << "Sid 2:5:1 [Export]";
    QTest::newRow("live") << 0 << 0 << 0 << 1 << "Sid 0:0:0 [Live]";
    QTest::newRow("server playback") << 1 << 2 << 3 << 2 << "Sid 1:2:3 [Server Playback]";
    QTest::newRow("remote playback") << 1 << 2 << 3 << 3 << "Sid 1:2:3 [Remote Playback]";
    QTest::newRow("server export") << 1 << 2 << 3 << 4 << "Sid 1:2:3 [Server Export]";
    // Type 6 lies just past 5, the highest type with a name, so the text carries the number
    // instead.
    QTest::newRow("unknown type") << 7 << 8 << 9 << 6 << "Sid 7:8:9 [Error: unknown stream type [6]]";
}

void tst_AVFrame::identifierText()
{
    QFETCH(int, site);
    QFETCH(int, channel);
    QFETCH(int, stream);
    QFETCH(int, type);
    QFETCH(QString, text);
    tcStreamIdentifier id;
    // The "unset" row (-1, type 0) skips the assignments, so it tests the values the constructor
    // leaves.
    if (site != -1 || type != 0) {
        id.SiteIdx = site;
        id.ChannelIdx = channel;
        id.StreamIdx = stream;
        id.StreamType = type;
    }
    QCOMPARE(id.toString(), text);
    // Deleted through its base.
    tcDbItem *item = new tcStreamIdentifier(id);
    delete item;
}

void tst_AVFrame::formatNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "Unknown";
    QTest::newRow("2") << 2 << "H264 Packets";
    QTest::newRow("5") << 5 << "MPEG 4";
    // Compared with case: code 6 gives "unknown", code 0 "Unknown", and 20 and -1 give "INVALID".
    QTest::newRow("6") << 6 << "unknown";
    QTest::newRow("10") << 10 << "G711-64k-ulaw";
    QTest::newRow("17") << 17 << "H726-varIII-16k";
    QTest::newRow("101") << 101 << "HEVC Packets";
    QTest::newRow("200") << 200 << "G711-64k-Alaw-16kHz";
    QTest::newRow("32769") << 32769 << "Object Metadata";
    QTest::newRow("20") << 20 << "INVALID";
    QTest::newRow("-1") << -1 << "INVALID";
}

void tst_AVFrame::formatNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(recordFormatName(code), name);
}

// A record emitted to another thread and dropped by the emitter lives until the slot has run.
void tst_AVFrame::queuedRecordOutlivesEmitter()
{
    registerAVFrameType();
    QThread thread;
    tcFrameSource source;
    tcFrameSink sink;
    sink.moveToThread(&thread);
    connect(&source, &tcFrameSource::sig_frame, &sink, &tcFrameSink::take, Qt::QueuedConnection);
    {
        // The emitter's reference ends with this block, before the thread starts, so only the
        // queued call still holds the record.
        tpAVFrame f = tpAVFrame::create();
        f->payload = QByteArray("unit");
        emit source.sig_frame(f);
    }
    thread.start();
    QTRY_COMPARE(sink.mbPayload, QByteArray("unit"));
    thread.quit();
    // Once the thread has ended, the slot has returned and its reference is gone; the thread
    // object must not be destroyed while still running either.
    thread.wait();
    QVERIFY(sink.mpWeak.isNull()); // released once the slot was done with it
}

QTEST_GUILESS_MAIN(tst_AVFrame)
#include "tst_avframe.moc"
