// The thumbnail request queue: one request outstanding, late and foreign answers
// send nothing, unsendable requests and time-outs end at once and the next goes out.
#include "thumbnailqueue.h"

#include <QtTest>

namespace {
// Each call makes a new node, so a test that needs several requests of one channel must keep the
// node and pass it again.
tpVideoNode channel(const QString &astrName)
{
    return tpVideoNode(new DVChannel(astrName, 1, QStringLiteral("NVR")));
}

// The slot starts on the full hour and the picture lies 30 s into it, so slot start and snapshot
// time cannot be mixed up unnoticed. The hour must be 0 to 23 for a valid QTime.
tsSnapshotRequest request(const tpVideoNode &apNode, int anHour)
{
    tsSnapshotRequest r;
    r.mpNode = apNode;
    r.mdtSlotStart = QDateTime(QDate(2026, 3, 14), QTime(anHour, 0));
    r.mdtSnapshot = r.mdtSlotStart.addSecs(30);
    r.mnInterval = 3600;
    return r;
}

// Taken by value: answered() may send the next request, which appends to the list the argument
// came from, and a reference into that list could then dangle.
tsSnapshotRequest answerOf(tsSnapshotRequest r)
{
    r.mbDone = true;
    return r;
}
} // namespace

class tst_EzSearchQueue : public QObject
{
    Q_OBJECT
private slots:
    void oneOutstandingAtATime();
    void lateAndForeignAnswersSendNothing_data();
    void lateAndForeignAnswersSendNothing();
    void unsendableEndsAtOnce();
    void answerInsideTheSend();
    void timeoutEndsTheRequest();
    void clearKeepsTheOutstanding();
    void recordCopiesThePicture();
};

void tst_EzSearchQueue::oneOutstandingAtATime()
{
    QList<tsSnapshotRequest> sent;
    // The comma expression notes the request and then returns true, which tells the queue that it
    // went out.
    tcThumbnailQueue queue([&](const tsSnapshotRequest &r) { return sent << r, true; },
                           [](const tsSnapshotRequest &) {});
    const tpVideoNode ch = channel("A");
    for (int h = 0; h < 3; ++h)
        queue.enqueue(request(ch, h));
    queue.pump();
    // The second pump finds a request outstanding and must send nothing.
    queue.pump();
    QCOMPARE(sent.size(), 1);
    // No pump follows: accepting the answer is itself what sends the next request, here the 01:00
    // slot.
    QVERIFY(queue.answered(answerOf(sent.last())));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().mdtSlotStart.time(), QTime(1, 0));
    QVERIFY(queue.answered(answerOf(sent.last())));
    QVERIFY(queue.answered(answerOf(sent.last())));
    // The third answer found nothing waiting, so the count stays at 3 and nothing is outstanding.
    QCOMPARE(sent.size(), 3);
    QVERIFY(!queue.hasOutstanding());
    QCOMPARE(queue.answeredCount(), 3);
}

void tst_EzSearchQueue::lateAndForeignAnswersSendNothing_data()
{
    QTest::addColumn<int>("variant");
    QTest::newRow("earlier slot") << 0;
    QTest::newRow("other channel") << 1;
    QTest::newRow("other slot length") << 2;
    QTest::newRow("without a channel") << 3;
    QTest::newRow("blank record") << 4;
}

void tst_EzSearchQueue::lateAndForeignAnswersSendNothing()
{
    QFETCH(int, variant);
    QList<tsSnapshotRequest> sent;
    tcThumbnailQueue queue([&](const tsSnapshotRequest &r) { return sent << r, true; },
                           [](const tsSnapshotRequest &) {});
    const tpVideoNode ch = channel("A");
    queue.enqueue(request(ch, 5));
    // A second request waits, so a stray answer taken for the right one would show at once as a
    // second send.
    queue.enqueue(request(ch, 6));
    queue.pump();
    // Starts as the matching answer; variants 1 to 3 then change a single field, so each shows
    // that this field alone is enough to turn the answer away.
    tsSnapshotRequest stray = answerOf(sent.first());
    switch (variant) {
    case 0: stray = answerOf(request(ch, 4)); break;
    case 1: stray.mpNode = channel("B"); break;
    case 2: stray.mnInterval = 150; break;
    case 3: stray.mpNode.reset(); break;
    // A default record with nothing but the done flag set: being done does not make it an answer
    // to the outstanding request.
    default: stray = tsSnapshotRequest(); stray.mbDone = true; break;
    }
    // Being turned away has three effects: false is returned, the 05:00 request stays outstanding,
    // and the answer counts as late.
    QVERIFY(!queue.answered(stray));
    QCOMPARE(sent.size(), 1);
    QVERIFY(queue.hasOutstanding());
    QCOMPARE(queue.lateCount(), 1);
}

void tst_EzSearchQueue::unsendableEndsAtOnce()
{
    QList<tsSnapshotRequest> sent, failed;
    tcThumbnailQueue queue(
        [&](const tsSnapshotRequest &r) {
            // False means the request could not go out; the queue hands it to the second callback
            // and goes on.
            if (r.mpNode->channelName() == QLatin1String("gone"))
                return false;
            sent << r;
            return true;
        },
        [&](const tsSnapshotRequest &r) { failed << r; });
    queue.enqueue(request(channel("gone"), 1));
    queue.enqueue(request(channel("gone"), 2));
    queue.enqueue(request(channel("A"), 3));
    // A single pump passes both refused requests and stops at the third, which is sent and stays
    // outstanding.
    queue.pump();
    QCOMPARE(failed.size(), 2);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().mdtSlotStart.time(), QTime(3, 0));
    QCOMPARE(queue.unsendableCount(), 2);
    QVERIFY(queue.hasOutstanding());
}

// A producer that answers before its request call returns (the tank SDK does).
void tst_EzSearchQueue::answerInsideTheSend()
{
    QList<QTime> order;
    // The send callback needs the queue that is still being constructed around it, so it goes
    // through a pointer, set before the first pump.
    tcThumbnailQueue *pQueue = nullptr;
    tcThumbnailQueue queue(
        [&](const tsSnapshotRequest &r) {
            // Noted before answering, because the answer may bring on the next send from within
            // this one.
            order << r.mdtSlotStart.time();
            // The queue must already hold the request as outstanding when it calls the sender;
            // otherwise this answer would count as late and the queue would wait for another.
            pQueue->answered(answerOf(r));
            return true;
        },
        [](const tsSnapshotRequest &) {});
    pQueue = &queue;
    const tpVideoNode ch = channel("A");
    for (int h = 0; h < 24; ++h)
        queue.enqueue(request(ch, h));
    // One pump carries all 24 requests through, each sent once and in the order queued.
    queue.pump();
    QCOMPARE(order.size(), 24);
    for (int h = 0; h < 24; ++h)
        QCOMPARE(order.at(h), QTime(h, 0));
    QVERIFY(!queue.hasOutstanding());
    QCOMPARE(queue.lateCount(), 0);
}

void tst_EzSearchQueue::timeoutEndsTheRequest()
{
    QList<tsSnapshotRequest> sent, failed;
    tcThumbnailQueue *pQueue = nullptr;
    tcThumbnailQueue queue(
        [&](const tsSnapshotRequest &r) {
            sent << r;
            // The second request outlives any pause of a loaded machine before it is checked.
            if (sent.size() == 2)
                pQueue->setTimeoutMs(600000);
            return true;
        },
        [&](const tsSnapshotRequest &r) { failed << r; });
    pQueue = &queue;
    QCOMPARE(queue.timeoutMs(), 10000);
    // Set before the pump, so the first request, which nobody answers, runs out after 50 ms.
    queue.setTimeoutMs(50);
    const tpVideoNode ch = channel("A");
    queue.enqueue(request(ch, 1));
    queue.enqueue(request(ch, 2));
    queue.pump();
    // The wait keeps the event loop running, which the time-out needs; the second send comes from
    // the time-out, not from a pump.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, 20000);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().mdtSlotStart.time(), QTime(1, 0));
    // The late answer of the timed-out request ends nothing.
    QVERIFY(!queue.answered(answerOf(failed.first())));
    // The late answer just before must have left the second request outstanding, or its own answer
    // would be refused here.
    QVERIFY(queue.answered(answerOf(sent.last())));
    QCOMPARE(queue.timeoutCount(), 1);
}

void tst_EzSearchQueue::clearKeepsTheOutstanding()
{
    QList<tsSnapshotRequest> sent;
    tcThumbnailQueue queue([&](const tsSnapshotRequest &r) { return sent << r, true; },
                           [](const tsSnapshotRequest &) {});
    const tpVideoNode ch = channel("A");
    queue.enqueue(request(ch, 1));
    queue.enqueue(request(ch, 2));
    queue.pump();
    // Drops the waiting 02:00 request but not the one already sent, whose answer is still to come.
    queue.clear();
    queue.enqueue(request(ch, 9));
    queue.pump();
    QCOMPARE(sent.size(), 1); // the reload waits for the outstanding answer
    // The answer still counts after the clear and releases the 09:00 request; the dropped 02:00
    // one is never sent.
    QVERIFY(queue.answered(answerOf(sent.first())));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().mdtSlotStart.time(), QTime(9, 0));
}

void tst_EzSearchQueue::recordCopiesThePicture()
{
    tsSnapshotRequest a = request(channel("A"), 1);
    a.mimgPicture = QImage(4, 4, QImage::Format_RGB32);
    a.mimgPicture.fill(Qt::red);
    // Construction here and assignment below are separate operations, and each has to copy the
    // pixels itself.
    const tsSnapshotRequest b = a;
    tsSnapshotRequest c;
    c = a;
    // QImage copies normally share their pixels until one is written to, so different addresses
    // show a deep copy. constBits() matters: bits() would detach the image and make the addresses
    // differ anyway.
    QVERIFY(b.mimgPicture.constBits() != a.mimgPicture.constBits());
    QVERIFY(c.mimgPicture.constBits() != a.mimgPicture.constBits());
    QCOMPARE(b.mimgPicture, a.mimgPicture);
    // The node, unlike the picture, is shared: both records point to the same channel.
    QCOMPARE(b.mpNode, a.mpNode);
    QCOMPARE(c.mdtSnapshot, a.mdtSnapshot);
}

// A core application is enough: it has the event loop for the time-out, and QImage works without a
// GUI application.
QTEST_GUILESS_MAIN(tst_EzSearchQueue)
#include "tst_ezsearchqueue.moc"
