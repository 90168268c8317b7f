// The diagnostics dialog: counters, the object-count tree and its refresh timer.
#include "diagnosticdlg.h"
#include "diagnostics.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTextDocument>
#include <QtTest>

namespace {
// The dialog takes its counters as plain function pointers, which cannot carry state, so the
// values sit in globals that a test changes between two ticks.
int gnStreams = 0, gnSockets = 0, gnReceiving = 0;
int streams() { return gnStreams; }
int sockets() { return gnSockets; }
int receiving() { return gnReceiving; }

// The label has to exist: the result of findChild() is used without a null check, so a renamed
// label ends the test program.
QString label(QWidget &aDlg, const char *apName)
{
    return aDlg.findChild<QLabel *>(QLatin1String(apName))->text();
}

// Gives "missing" both when no row has this name and when several do, so a type listed twice fails
// the comparison as well.
QString countOf(QWidget &aDlg, const QString &astrName)
{
    const auto items = aDlg.findChild<QTreeWidget *>("treeWidget_objCounts")->findItems(astrName, Qt::MatchExactly, 0);
    return items.size() == 1 ? items.first()->text(1) : QStringLiteral("missing");
}
} // namespace

// Qt Test runs the slots in the order they are declared. formBeforeAnyObject() expects an empty
// tree and no counters, so it has to stay ahead of the tests that count objects.
class tst_DiagnosticDlg : public QObject
{
    Q_OBJECT
private slots:
    void formBeforeAnyObject();
    void refreshShowsCounters();
    void closingStopsRefresh_data();
    void closingStopsRefresh();
    void logBoxRewrittenOnlyWhenChanged();
    void strokeImage();
};

void tst_DiagnosticDlg::formBeforeAnyObject()
{
    tcDiagnosticDlg dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Diagnostics"));
    QCOMPARE(dlg.size(), QSize(473, 419));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto *pTabs = dlg.findChild<QTabWidget *>("tabWidget");
    QCOMPARE(pTabs->currentWidget()->objectName(), QStringLiteral("tab_Logs"));
    QCOMPARE(pTabs->tabText(0), QStringLiteral("Streams"));
    auto *pTree = dlg.findChild<QTreeWidget *>("treeWidget_objCounts");
    QCOMPARE(pTree->topLevelItemCount(), 0);
    QCOMPARE(pTree->headerItem()->text(0), QStringLiteral("Type"));
    QCOMPARE(pTree->headerItem()->text(1), QStringLiteral("Count"));
    QVERIFY(pTree->isSortingEnabled());
    QCOMPARE(label(dlg, "label"), QStringLiteral("Stream count:"));
    QCOMPARE(label(dlg, "label_2"), QStringLiteral("Connected streams:"));
    QCOMPARE(label(dlg, "label_3"), QStringLiteral("Streams receiving data:"));
    for (const char *p : {"label_streamCount", "label_connectedStreams", "label_activeStreams"})
        QCOMPARE(label(dlg, p), QStringLiteral("0"));
    // The dialog has not been shown yet; the timer must not run before that.
    QCOMPARE(dlg.refreshTimerId(), 0);

    // shown with nothing counted and no counters installed: empty tree, zeros
    dlg.show();
    // Keeps the event loop running for a quarter of a second, so refreshes due in that time happen
    // before the zeros are checked again.
    QTest::qWait(250);
    QCOMPARE(pTree->topLevelItemCount(), 0);
    QCOMPARE(label(dlg, "label_streamCount"), QStringLiteral("0"));
}

void tst_DiagnosticDlg::refreshShowsCounters()
{
    // The counters belong to the class, not to one dialog. They are set before the dialog is made
    // and taken out again at the end, so the next test starts without them.
    tcDiagnosticDlg::setStreamCounters(&streams, &sockets, &receiving);
    gnStreams = 5;
    gnSockets = 4;
    gnReceiving = 3;
    tnDiagnostics::objectCreated(QStringLiteral("Layout"));
    tnDiagnostics::objectCreated(QStringLiteral("Layout"));
    tnDiagnostics::objectCreated(QStringLiteral("Stream Container"));

    tcDiagnosticDlg dlg;
    dlg.show();
    // Polls until a tick has filled the label, for 20 seconds at most. The comparisons after it do
    // not wait: they expect the same refresh to have filled the other labels and the tree.
    QTRY_COMPARE_WITH_TIMEOUT(label(dlg, "label_streamCount"), QStringLiteral("5"), 20000);
    QCOMPARE(label(dlg, "label_connectedStreams"), QStringLiteral("4"));
    QCOMPARE(label(dlg, "label_activeStreams"), QStringLiteral("3"));
    QCOMPARE(countOf(dlg, QStringLiteral("Layout")), QStringLiteral("2"));
    QCOMPARE(countOf(dlg, QStringLiteral("Stream Container")), QStringLiteral("1"));

    // later changes arrive with the next ticks; a class at 0 stays listed
    gnReceiving = 1;
    tnDiagnostics::objectDestroyed(QStringLiteral("Stream Container"));
    tnDiagnostics::objectDestroyed(QStringLiteral("Layout"));
    // Waits on the tree this time, as the stream count stays at 5 and could not show that a new
    // tick has come.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(dlg, QStringLiteral("Stream Container")), QStringLiteral("0"), 20000);
    QCOMPARE(countOf(dlg, QStringLiteral("Layout")), QStringLiteral("1"));
    QCOMPARE(label(dlg, "label_activeStreams"), QStringLiteral("1"));
    QCOMPARE(dlg.findChild<QTreeWidget *>("treeWidget_objCounts")->topLevelItemCount(), 2);
    QCOMPARE(dlg.findChild<QTextEdit *>("textEdit_log")->toPlainText(), QString());

    tcDiagnosticDlg::setStreamCounters(nullptr, nullptr, nullptr);
}

void tst_DiagnosticDlg::logBoxRewrittenOnlyWhenChanged()
{
    // A tick is seen by the stream count it shows.
    tcDiagnosticDlg::setStreamCounters(&streams, &sockets, &receiving);
    gnStreams = 1;
    tcDiagnosticDlg dlg;
    dlg.show();
    QTextEdit *pLog = dlg.findChild<QTextEdit *>("textEdit_log");
    QTRY_COMPARE_WITH_TIMEOUT(label(dlg, "label_streamCount"), QStringLiteral("1"), 20000);
    // A document's revision grows with each edit, so an unchanged number shows that the box was
    // left alone, which comparing the text could not tell.
    const int revision = pLog->document()->revision();
    // Each new value is awaited before the next is set, so the three refreshes are separate ones
    // and cannot merge into one.
    for (gnStreams = 2; gnStreams <= 4; ++gnStreams) // three ticks with the same messages
        QTRY_COMPARE_WITH_TIMEOUT(label(dlg, "label_streamCount"), QString::number(gnStreams), 20000);
    QCOMPARE(pLog->document()->revision(), revision);

    // Makes the box differ from the empty message list, which the next refresh has to notice and
    // undo.
    pLog->insertPlainText(QStringLiteral("typed")); // the box shows the messages again
    QTRY_COMPARE_WITH_TIMEOUT(pLog->toPlainText(), QString(), 20000);
    tcDiagnosticDlg::setStreamCounters(nullptr, nullptr, nullptr);
}

void tst_DiagnosticDlg::closingStopsRefresh_data()
{
    QTest::addColumn<int>("how");
    // The numbers select the branch in the test: 0 clicks the OK button, 1 presses Escape, 2 calls
    // close(). All three ways must stop the timer.
    QTest::newRow("OK") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void tst_DiagnosticDlg::closingStopsRefresh()
{
    QFETCH(int, how);
    tcDiagnosticDlg::setStreamCounters(&streams, &sockets, &receiving);
    gnStreams = 7;
    tcDiagnosticDlg dlg;
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY(dlg.refreshTimerId() != 0);
    QTRY_COMPARE_WITH_TIMEOUT(label(dlg, "label_streamCount"), QStringLiteral("7"), 20000);

    if (how == 0)
        dlg.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    else if (how == 1)
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else
        dlg.close();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.refreshTimerId(), 0);
    // Changed only after closing, so a label that still shows 7 after the wait proves that no
    // further refresh ran.
    gnStreams = 8;
    QTest::qWait(300);
    QCOMPARE(label(dlg, "label_streamCount"), QStringLiteral("7"));

    dlg.show(); // shown again: refreshing again
    QVERIFY(dlg.refreshTimerId() != 0);
    QTRY_COMPARE_WITH_TIMEOUT(label(dlg, "label_streamCount"), QStringLiteral("8"), 20000);
    tcDiagnosticDlg::setStreamCounters(nullptr, nullptr, nullptr);
}

void tst_DiagnosticDlg::strokeImage()
{
    tcTextStrokeEffect fx;
    // The stroke reaches 2 pixels out on each side, so a width of 10 grows to 2 + 10 + 2 = 14.
    QCOMPARE(fx.boundingRectFor(QRectF(0, 0, 10, 10)), QRectF(-2, -2, 14, 14));
    fx.setStrokeColor(QColor(255, 0, 0));
    QImage src(9, 9, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill, stray alpha would add strokes of its
    // own.
    src.fill(Qt::transparent);
    // In a 9 x 9 image the centre leaves 4 pixels on each side, so the whole kernel fits, with
    // empty pixels beyond it to check.
    src.setPixel(4, 4, qRgba(0, 0, 0, 255));
    const QImage s = fx.strokeImage(src);
    // kernel weights by offset from the one opaque pixel
    QCOMPARE(qAlpha(s.pixel(4, 4)), 255);
    QCOMPARE(qAlpha(s.pixel(5, 5)), int(255 * 0.8f));
    // The cast cuts off the fraction: 255 * 0.1 = 25.5 becomes 25. The offset (2, 0) in the next
    // line weighs 0.2 and gives 51.
    QCOMPARE(qAlpha(s.pixel(6, 6)), int(255 * 0.1f));
    QCOMPARE(qAlpha(s.pixel(6, 4)), int(255 * 0.2f));
    // Three pixels away lies outside the kernel.
    QCOMPARE(qAlpha(s.pixel(7, 4)), 0);
    // The source pixel is black, so the red can only come from the stroke colour; the source
    // contributes just its alpha.
    QCOMPARE(qRed(s.pixel(4, 5)), 255);
    // The comparison is strict: even a fully opaque pixel, with alpha 255, does not exceed a
    // threshold of 255.
    fx.setAlphaThreshold(255); // nothing passes the threshold
    QCOMPARE(qAlpha(fx.strokeImage(src).pixel(4, 4)), 0);
}

QTEST_MAIN(tst_DiagnosticDlg)
#include "tst_diagnosticdlg.moc"
