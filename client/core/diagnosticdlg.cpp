/*
 * Shows live diagnostics in a dialog and, separately, draws an outline around text as a graphics
 * effect. Showing the dialog starts a timer, and each tick reads the installed stream counters,
 * the object counts and the message log into the widgets; finishing the dialog stops it. The
 * counters are process-wide function pointers shared by all dialogs, so they can be installed
 * before or after one is created.
 */
#include "diagnosticdlg.h"
#include "ui_diagnosticdlg.h"

#include "diagnostics.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimerEvent>
#include <QTreeWidgetItem>
#include <atomic>

namespace {

// Null until setStreamCounters() is called. They are atomic so that installing them from another
// thread cannot disturb a tick that is reading them.
std::atomic<tcDiagnosticDlg::tfnCounter> gfnStreams{nullptr};
std::atomic<tcDiagnosticDlg::tfnCounter> gfnSockets{nullptr};
std::atomic<tcDiagnosticDlg::tfnCounter> gfnReceiving{nullptr};

QString counterText(const std::atomic<tcDiagnosticDlg::tfnCounter> &afn)
{
    // Loaded once, so the pointer tested is the one called. Without a counter the text is "0".
    const tcDiagnosticDlg::tfnCounter fn = afn.load();
    return QString::number(fn ? fn() : 0);
}

} // namespace

tcDiagnosticDlg::tcDiagnosticDlg(QWidget *apParent) : QDialog(apParent), ui(new Ui::tcDiagnosticDlg)
{
    ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    mpStreamCount = ui->label_streamCount;
    mpConnectedStreams = ui->label_connectedStreams;
    mpActiveStreams = ui->label_activeStreams;
    mpObjCounts = ui->treeWidget_objCounts;
    mpLog = ui->textEdit_log;
    // the form's default width reaches only sections made after it was set
    mpObjCounts->header()->resizeSection(0, mpObjCounts->header()->defaultSectionSize());
    // Ends the refresh when the dialog is closed, since closing hides it and does not by itself
    // destroy it.
    connect(this, &QDialog::finished, this, &tcDiagnosticDlg::slot_finished);
}

tcDiagnosticDlg::~tcDiagnosticDlg()
{
    if (mnTimerId != 0)
        killTimer(mnTimerId);
    delete ui;
}

void tcDiagnosticDlg::setStreamCounters(tfnCounter afnStreams, tfnCounter afnSockets, tfnCounter afnReceiving)
{
    gfnStreams = afnStreams;
    gfnSockets = afnSockets;
    gfnReceiving = afnReceiving;
}

void tcDiagnosticDlg::slot_finished()
{
    if (mnTimerId != 0) {
        killTimer(mnTimerId);
        // Zero means "not running"; showEvent() relies on it to start the timer again at the next
        // show.
        mnTimerId = 0;
    }
}

void tcDiagnosticDlg::showEvent(QShowEvent *apEvent)
{
    if (mnTimerId == 0) // a second show while running keeps the one timer
        mnTimerId = startTimer(100, Qt::CoarseTimer);
    QDialog::showEvent(apEvent);
}

void tcDiagnosticDlg::timerEvent(QTimerEvent *apEvent)
{
    Q_UNUSED(apEvent);
    mpStreamCount->setText(counterText(gfnStreams));
    mpConnectedStreams->setText(counterText(gfnSockets));
    mpActiveStreams->setText(counterText(gfnReceiving));

    const QHash<QString, int> hCounts = tnDiagnostics::objectCounts();
    for (auto it = hCounts.cbegin(); it != hCounts.cend(); ++it) {
        // Looking up a new class name inserts a null pointer, and the reference lets the new item
        // be stored straight into the hash. The tree owns the items. A class whose count falls to
        // 0 keeps its row, because objectCounts() still reports the name.
        QTreeWidgetItem *&pItem = mhCountItems[it.key()];
        if (!pItem) {
            pItem = new QTreeWidgetItem(QStringList{it.key(), QString::number(it.value())});
            mpObjCounts->addTopLevelItem(pItem);
        } else {
            pItem->setText(1, QString::number(it.value()));
        }
    }

    // 255 lines are laid out again only when they (or the box) changed.
    const QString strLog = tnDiagnostics::messages(255).join(QStringLiteral("\r\n"));
    // The 255 passed to messages() is a category mask: it selects entries with any of the lowest
    // eight bits set. The revision starts at -1, so the first tick always fills the box.
    if (strLog != mstrLastLog || mpLog->document()->revision() != mnLogRevision) {
        mpLog->setText(strLog);
        mstrLastLog = strLog;
        // Read after setText(), which itself changes the revision; an earlier value would make
        // every tick set the text again.
        mnLogRevision = mpLog->document()->revision();
    }
    // Runs on each tick, changed or not, so the view always returns to the newest line.
    mpLog->verticalScrollBar()->setValue(mpLog->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------

tcTextStrokeEffect::tcTextStrokeEffect(QObject *apParent) : QGraphicsEffect(apParent) {}

void tcTextStrokeEffect::setStrokeWidth(int anWidth)
{
    // A negative width becomes 0, which strokeImage() answers with an empty outline.
    mnStrokeWidth = qMax(0, anWidth);
    updateBoundingRect();
}

// Adds room for the outline on all four sides: a 100 by 20 source with width 2 needs 104 by 24.
QRectF tcTextStrokeEffect::boundingRectFor(const QRectF &aRect) const
{
    return aRect.adjusted(-mnStrokeWidth, -mnStrokeWidth, mnStrokeWidth, mnStrokeWidth);
}

// Gives each pixel the strongest kernel weight among the source pixels within the stroke width
// that are opaque enough. Taking the maximum, not the sum, keeps weights at 1 or below.
QImage tcTextStrokeEffect::strokeImage(const QImage &aSource) const
{
    static const float kKernel[5][5] = {{0.1f, 0.2f, 0.2f, 0.2f, 0.1f},
                                        {0.2f, 0.8f, 1.0f, 0.8f, 0.2f},
                                        {0.2f, 1.0f, 1.0f, 1.0f, 0.2f},
                                        {0.2f, 0.8f, 1.0f, 0.8f, 0.2f},
                                        {0.1f, 0.2f, 0.2f, 0.2f, 0.1f}};
    const QImage src = aSource.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage stroke(src.size(), QImage::Format_ARGB32_Premultiplied);
    stroke.fill(Qt::transparent);
    const int w = mnStrokeWidth;
    // Must come before index(), which divides by the width.
    if (w <= 0 || src.isNull())
        return stroke;
    // offset -w..w maps onto kernel index 0..4
    auto index = [w](int d) { return qBound(0, qRound((d + w) * 4.0 / (2.0 * w)), 4); };
    const QRgb colour = qPremultiply(mStrokeColor.rgba());
    for (int y = 0; y < src.height(); ++y) {
        QRgb *pOut = reinterpret_cast<QRgb *>(stroke.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            float fWeight = 0.f;
            for (int dy = -w; dy <= w; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= src.height())
                    continue;
                const QRgb *pIn = reinterpret_cast<const QRgb *>(src.constScanLine(yy));
                for (int dx = -w; dx <= w; ++dx) {
                    const int xx = x + dx;
                    // The threshold itself does not count, so at the default 0 every pixel that is
                    // not fully transparent casts an outline.
                    if (xx < 0 || xx >= src.width() || qAlpha(pIn[xx]) <= mnAlphaThreshold)
                        continue;
                    fWeight = qMax(fWeight, kKernel[index(dy)][index(dx)]);
                }
            }
            // The colour is premultiplied, so all four parts are scaled alike to stay valid:
            // opaque black at weight 0.1 gets alpha 25.
            if (fWeight > 0.f)
                pOut[x] = qRgba(int(qRed(colour) * fWeight), int(qGreen(colour) * fWeight), int(qBlue(colour) * fWeight),
                                int(qAlpha(colour) * fWeight));
        }
    }
    return stroke;
}

void tcTextStrokeEffect::draw(QPainter *apPainter)
{
    QPoint offset;
    // The padding asks for the source with the room from boundingRectFor(); without it the outline
    // would be cut off at the edges.
    const QPixmap pix = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (pix.isNull())
        return;
    const QImage src = pix.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The outline also covers the text's own pixels, so the source has to be painted over it.
    apPainter->drawImage(offset, strokeImage(src));
    apPainter->drawImage(offset, src);
}
