// What the operator does with a tile: selection, borders, mouse, drag and drop, context menu,
// captures, snapshots and the message labels.
#include "videoviewer.h"

#include "appglobals.h"
#include "capturereport.h"
#include "constants.h"
#include "layoutmgr.h"
#include "layouttiles.h"
#include "logging.h"
#include "messagebox.h"
#include "rtspstreamer.h"
#include "tilehost.h"
#include "tilestreampool.h"
#include "videoframes.h"
#include "videonode.h"
#include "videowidget.h"

#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QImageReader>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QtMath>

namespace {

// Handles the operator's input on one tile, from selection, border colours and message labels to
// zoom, border drags, tile drags, the context menu, captures and snapshots. A border drag runs
// through shared state: a move without a button finds the edge and stores it in mnEdge, a left
// press turns that into mbEdgeDrag, further moves resize the grid cells, and the release clears
// both. A tile drag publishes its source tile process-wide, so the drop handler can tell a swap of
// two tiles from a node dropped from elsewhere. Actions on the wall itself go through tileHost(),
// which may be null.
tpLayoutRecord currentLayout()
{
    return tileHost() ? tileHost()->currentLayout() : tpLayoutRecord();
}

// Without a tile host the answer is false, so the tile counts as live.
bool playbackActive()
{
    return tileHost() && tileHost()->isPlaybackActive();
}

// The drag writes its node under this type and the drop handlers test for it, so both sides must
// use the same string.
const QString kMime = QStringLiteral("application/json");

} // namespace

// ---------------------------------------------------------------------------
// Selection and borders

void VideoViewer::setSelected(bool abSelected)
{
    // An empty tile refuses selection and returns with its flag and border untouched. Deselecting
    // has no such check, so it also works on a tile that has lost its source.
    if (abSelected) {
        if (isEmpty())
            return;
        // The target is set while the source is known. Without a connection pool a null connection
        // is passed, and deselecting leaves the target as it is.
        if (tileHost())
            tileHost()->setDomeTarget(mpConnections ? mpConnections->getConnection(sourceName())
                                                      : QSharedPointer<HttpConnection>(),
                                        mpSource->siteId(), mpSource->channelNumber(), mbHighAttached);
        mbSelected = true;
    } else {
        mbSelected = false;
    }
    refreshBorder();
}

// Reads and clears the mark left by mousePressEvent, so a press is reported once and the next call
// gives false until the tile is pressed again.
bool VideoViewer::takeClicked()
{
    const bool b = mbClicked;
    mbClicked = false;
    return b;
}

// The hover colour outranks capture and selection. A selection change during a drag over the tile
// therefore keeps it blue until mbDragHover is cleared.
void VideoViewer::refreshBorder()
{
    if (mbDragHover)
        setBorderColour(QStringLiteral("blue"));
    else
        applyDefaultBorder();
}

// Capture chooses the colour pair and selection the shade within it: a selected tile is red while
// capturing and blue otherwise, an unselected one firebrick or black. The capture state is read at
// the moment of the call, so whoever starts or ends a capture has to refresh the border
// afterwards.
void VideoViewer::applyDefaultBorder()
{
    const bool capture = mpStreamer && mpStreamer->isExporting();
    if (capture)
        setBorderColour(mbSelected ? QStringLiteral("red") : QStringLiteral("firebrick"));
    else
        setBorderColour(mbSelected ? QStringLiteral("rgb(0,128,255)") : QStringLiteral("black"));
}

void VideoViewer::setBorderColour(const QString &astrColour)
{
    // Setting a style sheet makes Qt restyle the widget and its children, so an unchanged colour
    // is skipped.
    if (astrColour == msBorderColour)
        return;
    msBorderColour = astrColour;
    // The selector matches the object name, so the tile must carry that name to get its border,
    // and children with other names do not inherit it.
    setStyleSheet(QStringLiteral("#VideoViewer { border: 1px solid %1; }").arg(astrColour));
}

// ---------------------------------------------------------------------------
// Messages and labels

void VideoViewer::showMessage(const QString &astrText, bool abAutoHide)
{
    // Empty text hides the label but leaves the old text in it, which is why messageText() looks
    // at the label's visibility first.
    if (astrText.isEmpty()) {
        mMessageLabel.hide();
        return;
    }
    mMessageLabel.setText(astrText);
    // Placed after the text is set, because the height is measured from the label's current text.
    placeMessage();
    // With messages hidden, the new text and its place are still stored; the label just stays out
    // of sight.
    if (mbMessagesHidden) {
        mMessageLabel.hide();
        return;
    }
    mMessageLabel.show();
    mMessageLabel.raise();
    if (abAutoHide) {
        // The text is compared when the timer fires, so a different message shown in the meantime
        // is not hidden early. Passing the tile as context drops the timer if the tile is
        // destroyed first.
        QTimer::singleShot(3000, this, [this, astrText] {
            if (mMessageLabel.text() == astrText)
                mMessageLabel.hide();
        });
    }
}

void VideoViewer::placeMessage()
{
    // One line's band at the bottom; a longer text takes the lines it needs above it.
    const int h = height();
    const int w = width();
    const int p = h < 270 ? 8 : h / 30;
    const QFontMetrics metrics(mMessageLabel.font());
    // Measures how tall the text becomes when wrapped to nearly the label's width. The lower bound
    // of 1 keeps the rectangle valid on a very narrow tile.
    const int wrapped =
        metrics.boundingRect(QRect(0, 0, qMax(1, w - 11), h), Qt::TextWordWrap, mMessageLabel.text()).height();
    const int band = qMax(p, metrics.height());
    const int extra = qMax(0, wrapped - metrics.height());
    // The bottom edge stays 10 pixels above the tile's and the top moves up with the extra lines.
    // With h = 300, a line height of 12 and two lines, band is 12 and extra 12, so the label runs
    // from y = 266 to 289, 24 pixels. Text taller than the tile starts at 0.
    mMessageLabel.setGeometry(QRect(QPoint(10, qMax(0, h - 10 - band - extra)), QPoint(w - 1, h - 11)));
}

void VideoViewer::resizeEvent(QResizeEvent *apEvent)
{
    QFrame::resizeEvent(apEvent);
    const int h = height();
    const int w = width();
    // Text grows with the tile: 8 pixels below a height of 270, then a thirtieth of it, so 600
    // gives 20. The shadow offset follows more slowly and is 2 at that height.
    const int p = h < 270 ? 8 : h / 30;
    const int o = h < 330 ? 1 : h / 300;
    // The fonts are set before placeMessage() runs, since it measures with the message label's
    // font.
    for (QLabel *label : {&mOverlayLabel, &mMessageLabel}) {
        QFont f = font();
        f.setPixelSize(p);
        label->setFont(f);
        if (auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(label->graphicsEffect()))
            shadow->setOffset(o, o);
    }
    placeMessage();
    mOverlayLabel.setGeometry(QRect(QPoint(10, 10), QPoint(w - 1, p + 9)));
    updateViewBox();
    mMessageLabel.raise();
    mOverlayLabel.raise();
    // The previous choice is handed in with the new height, so the host's answer can depend on it.
    // Without a host the choice becomes false.
    mbHighChosen = tileHost() && tileHost()->allowHighRes(h, mbHighChosen);
    // Starting a running timer restarts it, so a continuous resize puts off the timeout until the
    // size settles.
    mResizeTimer.start();
    apEvent->accept();
    mbSized = true;
}

// ---------------------------------------------------------------------------
// Mouse

void VideoViewer::mousePressEvent(QMouseEvent *apEvent)
{
    // A left press on a hovered edge belongs to the border drag and returns before the tile is
    // marked as clicked or its node selected. Other buttons go on to the normal click.
    if (mnEdge != 0 && apEvent->button() == Qt::LeftButton) {
        mbEdgeDrag = true;
        return;
    }
    if (isEmpty()) {
        mptPress = QPoint(0, 0);
        return;
    }
    // Both points begin at the press. mptPress stays there to measure the drag distance, while
    // mptPanAnchor moves along with each pan step.
    mptPress = mptPanAnchor = apEvent->localPos().toPoint();
    mbClicked = true;
    // A process-wide mark beside the tile's own, for callers that ask whether a tile was clicked
    // without knowing which one.
    tileClickedRef() = true;
    if (!mbStandalone && tileHost())
        tileHost()->selectNode(mpSource->toJson(), true, true);
}

void VideoViewer::mouseReleaseEvent(QMouseEvent *)
{
    mbEdgeDrag = false;
    if (mnEdge != 0) {
        // Undoes the grab made in trackEdgeHover(); without this the tile would go on receiving
        // the mouse input meant for other widgets.
        releaseMouse();
        unsetCursor();
        mnEdge = 0;
    }
}

void VideoViewer::mouseDoubleClickEvent(QMouseEvent *)
{
    if (!isEmpty() && !mbStandalone && tileHost())
        tileHost()->toggleSingleView(sourceId());
}

void VideoViewer::mouseMoveEvent(QMouseEvent *apEvent)
{
    const QPoint pos = apEvent->localPos().toPoint();
    const double z = mpVideoWidget ? mpVideoWidget->zoomFactor() : 1.0;
    // While zoomed in, a move pans and returns, so edge hover, border drag and tile drag are not
    // reached. The distance is divided by the zoom factor: 10 pixels at zoom 2 pan by 5.
    if (z > 1.0) {
        mpVideoWidget->pan(QPointF(qRound((pos.x() - mptPanAnchor.x()) / z), qRound((pos.y() - mptPanAnchor.y()) / z)));
        mptPanAnchor = pos;
        return;
    }
    // Without the left button a move can just look for an edge, and a tile in a dialog skips that
    // too.
    if (!(apEvent->buttons() & Qt::LeftButton)) {
        if (!mbInDialog)
            trackEdgeHover(pos);
        return;
    }
    if (mbEdgeDrag) {
        resizeCellsByEdge(pos);
        return;
    }
    // The horizontal and vertical distances are added, so with a drag distance of 10, moving 6
    // right and 4 down starts the drag. Smaller movements remain a click.
    if (!isEmpty() && !mbStandalone &&
        qAbs(pos.x() - mptPress.x()) + qAbs(pos.y() - mptPress.y()) >= QApplication::startDragDistance())
        startDrag();
}

void VideoViewer::trackEdgeHover(const QPoint &aptPos)
{
    const int x = aptPos.x(), y = aptPos.y();
    // Once an edge is held, it is kept until the pointer is more than 2 pixels from all four
    // edges, inside or outside the tile. The grab makes moves outside the tile arrive here as
    // well.
    if (mnEdge != 0) {
        if (qAbs(x) > 2 && qAbs(x - width()) > 2 && qAbs(y) > 2 && qAbs(y - height()) > 2) {
            mnEdge = 0;
            releaseMouse();
            unsetCursor();
        }
        return;
    }
    // The outer border of the video area has no neighbouring cell to trade space with, so no edge
    // is taken there.
    if (isAtVideoAreaBorder(aptPos))
        return;
    // Edges are numbered 1 left, 2 top, 3 right and 4 bottom, as resizeCellsByEdge() reads them.
    // Left and right are tested first, so they win in a corner.
    if (qAbs(x) < 3 || qAbs(x - width()) < 3) {
        mnEdge = qAbs(x) < 3 ? 1 : 3;
        grabMouse(Qt::SplitHCursor);
    } else if (qAbs(y) < 3 || qAbs(y - height()) < 3) {
        mnEdge = qAbs(y) < 3 ? 2 : 4;
        grabMouse(Qt::SplitVCursor);
    }
}

bool VideoViewer::isAtVideoAreaBorder(const QPoint &aptPos) const
{
    const QWidget *frame = tileHost() ? tileHost()->videoFrame() : nullptr;
    if (!frame)
        return false;
    // The tile and the frame have different origins, so both are compared in global coordinates.
    const QPoint g = mapToGlobal(aptPos);
    const QPoint tl = frame->mapToGlobal(QPoint(0, 0));
    const QPoint br = frame->mapToGlobal(QPoint(frame->width() - 1, frame->height() - 1));
    return qAbs(g.x() - tl.x()) <= 2 || qAbs(g.y() - tl.y()) <= 2 || qAbs(g.x() - br.x()) <= 2 ||
           qAbs(g.y() - br.y()) <= 2;
}

void VideoViewer::resizeCellsByEdge(const QPoint &aptPos)
{
    if (mbInDialog)
        return;
    auto *grid = parentWidget() ? qobject_cast<QGridLayout *>(parentWidget()->layout()) : nullptr;
    const tpLayoutRecord layout = currentLayout();
    // The contains() test must come before the lookup below, as indexing a missing key would add
    // an empty record.
    if (!grid || !layout || !layout->grids.contains(layout->grid))
        return;
    // A reference, so the new sizes go straight into the current layout's record and outlast the
    // drag.
    LayoutGridRecord &g = layout->grids[layout->grid];
    if (g.page < 0 || g.page >= g.pages.size())
        return;
    LayoutPageRecord &pg = g.pages[g.page];
    const int index = grid->indexOf(this);
    if (index < 0)
        return;
    int row = 0, col = 0, rs = 1, cs = 1;
    grid->getItemPosition(index, &row, &col, &rs, &cs);
    QVector<int> &w = pg.widths;
    QVector<int> &h = pg.heights;
    const int x = aptPos.x(), y = aptPos.y();
    // A border without a neighbouring row or column is not dragged.
    auto sum = [](const QVector<int> &v, int from, int n) {
        int s = 0;
        for (int i = from; i < from + n && i < v.size(); ++i)
            s += v.at(i);
        // At least 1, even for an empty or zero-sized span.
        return qMax(1, s);
    };
    switch (mnEdge) {
    // x counts from the tile's left edge and is negative when dragged left. With widths 400 and
    // 400 and the tile in column 1, x = -20 gives 380 and 420, so the total stays the same.
    case 1:
        if (col < 1 || col >= w.size())
            return;
        w[col] -= x;
        w[col - 1] += x;
        break;
    case 2:
        if (row < 1 || row >= h.size())
            return;
        h[row] -= y;
        h[row - 1] += y;
        break;
    // The tile may span several columns, so the movement is x minus the width of the whole span.
    // With widths 300, 300, 300, a tile over the first two and x = 620, d is 20: the last spanned
    // column becomes 320 and the one after it 280.
    case 3: {
        if (col + cs >= w.size() || col + cs - 1 < 0)
            return;
        const int d = x - sum(w, col, cs);
        w[col + cs - 1] += d;
        w[col + cs] -= d;
        break;
    }
    // The same calculation as for the right edge, with rows, heights and y.
    case 4: {
        if (row + rs >= h.size() || row + rs - 1 < 0)
            return;
        const int d = y - sum(h, row, rs);
        h[row + rs - 1] += d;
        h[row + rs] -= d;
        break;
    }
    default:
        return;
    }
    // Sizes serve directly as stretch factors, so the cells keep their proportions when the wall
    // is resized. A size dragged below zero counts as 0 here, and the columns below follow the
    // same rule.
    for (int r = 0; r < h.size(); ++r)
        grid->setRowStretch(r, qMax(0, h.at(r)));
    for (int c = 0; c < w.size(); ++c)
        grid->setColumnStretch(c, qMax(0, w.at(c)));
    // Reached just when sizes were changed, since each refusal above returns first. The other flag
    // bits are kept.
    g.flags |= 0x2;
}

void VideoViewer::wheelEvent(QWheelEvent *apEvent)
{
    if ((!mbSelected && !mbStandalone) || !mpVideoWidget)
        return;
    const double current = mpSurface ? mpVideoWidget->zoomFactor() : 0.0;
    // The exponential makes zooming even in both directions: a usual notch of 120 multiplies by
    // about 1.2, and a notch back undoes it exactly. Without a surface the current factor is 0,
    // and so is the result.
    const double z = qExp(apEvent->angleDelta().y() * 0.0015) * current;
    mpVideoWidget->zoom(z, QPointF(apEvent->position().toPoint()));
    updateViewBox();
}

// ---------------------------------------------------------------------------
// Drag and drop

void VideoViewer::startDrag()
{
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    // The source must be set here, which the caller ensures by not dragging an empty tile. QDrag
    // takes ownership of the MIME data.
    mime->setData(kMime, QJsonDocument(mpSource->toJson()).toJson(QJsonDocument::Indented));
    drag->setMimeData(mime);
    // Taken before the surface stops and the message is hidden, so the drag picture shows the tile
    // as the operator saw it.
    const QPixmap pixmap = grab();
    dragSourceRef() = this; // a tile never presents frames while it is the drag source
    mpVideoWidget->setLoading(false);
    mpSurface->stop();
    const QString remembered = mMessageLabel.text();
    const bool wasShown = mMessageLabel.isVisible();
    showMessage(QString());
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint((width() - 1) / 2, (height() - 1) / 2));
    // Blocks until the drop, so the target's dropEvent() runs inside this call. The drag source
    // must stay set until it returns and be cleared right after, or a later drop from elsewhere
    // would be taken for a tile swap.
    drag->exec(Qt::MoveAction);
    dragSourceRef() = nullptr;
    if (wasShown)
        showMessage(remembered);
    // The dragged tile goes on where it lands; one the operator stopped stays idle.
    if (mbPlayWanted)
        slot_startStreaming(4);
}

void VideoViewer::dragEnterEvent(QDragEnterEvent *apEvent)
{
    // A tile does not light up for its own drag.
    if (apEvent->mimeData()->hasFormat(kMime) && dragSource() != this) {
        apEvent->acceptProposedAction();
        mbDragHover = true;
        refreshBorder();
    } else {
        apEvent->ignore();
    }
}

void VideoViewer::dragMoveEvent(QDragMoveEvent *apEvent)
{
    if (apEvent->mimeData()->hasFormat(kMime))
        apEvent->acceptProposedAction();
    else
        apEvent->ignore();
}

void VideoViewer::dragLeaveEvent(QDragLeaveEvent *)
{
    // Cleared before the border is set, otherwise the next refreshBorder() would paint the tile
    // blue again.
    mbDragHover = false;
    applyDefaultBorder();
}

void VideoViewer::dropEvent(QDropEvent *apEvent)
{
    // Cleared first, so that every way out below can restore the normal border with
    // refreshBorder().
    mbDragHover = false;
    VideoViewer *src = dragSource();
    if (src == this) {
        apEvent->ignore();
        refreshBorder();
        return;
    }
    // Another tile was dropped here, so the two trade places and the node data is not read.
    // sharedFromThis() needs both tiles to be held by shared pointers, as create() provides.
    if (src) {
        const QSharedPointer<LayoutMgr> mgr = tileHost() ? tileHost()->layoutManager() : QSharedPointer<LayoutMgr>();
        if (mgr)
            mgr->swapTiles(src->sharedFromThis(), sharedFromThis());
        apEvent->acceptProposedAction();
        refreshBorder();
        return;
    }
    // A dropped node replaces this tile's source and would cut off a running capture, so the
    // operator is asked, with No as the default.
    if (mpStreamer && mpStreamer->isExporting()) {
        const auto answer = tnMsgBox::question(
            this, QStringLiteral("Live Capture Active"),
            QStringLiteral("%1 is currently exporting a live capture. Are you sure you want to remove it?")
                .arg(sourceId()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            refreshBorder();
            apEvent->ignore();
            return;
        }
    }
    const QJsonDocument doc = QJsonDocument::fromJson(apEvent->mimeData()->data(kMime));
    const QJsonObject obj = doc.object();
    QString type = obj.value(QStringLiteral("typeId")).toString();
    // Data that is not a JSON object gives -1 and is refused by the range check, like a type whose
    // index lies outside 1 to 7.
    const int index = doc.isObject() ? nodeTypeIndex(type) : -1;
    if (index < 1 || index > 7) {
        apEvent->ignore();
        refreshBorder();
        return;
    }
    LOG_USER << obj.value(QStringLiteral("name")).toString() << "dropped on" << this;
    if (tileHost())
        tileHost()->dropNodeOnViewer(sharedFromThis(), obj);
    apEvent->acceptProposedAction();
    refreshBorder();
}

// ---------------------------------------------------------------------------
// Context menu

QMenu *VideoViewer::buildContextMenu(QWidget *apParent)
{
    auto *menu = new QMenu(apParent);
    // The states are read once while building, so the entries show the tile as it was when the
    // menu opened.
    const bool playback = playbackActive();
    const bool buffering = mpStreamer && mpFrames && mpFrames->isPacing();
    const bool exporting = mpStreamer && mpStreamer->isExporting();
    const QString id = sourceId();

    // A tile without a source still offers removal while it shows a message.
    if (!playback && !mbStandalone && (!isEmpty() || !messageText().isEmpty())) {
        menu->addAction(QStringLiteral("Remove ") + id, this, [this, id] {
            LOG_USER << "remove video" << id;
            emit sig_removeVideo();
        });
    }
    if (!playback && !mbStandalone) {
        menu->addAction(QStringLiteral("Remove All "), this, [this, id] {
            LOG_USER << "Remove all" << id;
            emit sig_removeAllVideos();
            setLoading(false);
        });
    }
    if (mpStreamer) {
        menu->addAction(QStringLiteral("Camera Info"), this, [this] {
            if (mpCameraInfo)
                mpCameraInfo->open();
        });
    }
    if (!mbStandalone) {
        menu->addAction(QStringLiteral("Toggle Fullscreen"), this, [] {
            if (tileHost())
                tileHost()->toggleFullScreen();
        });
    }
    // Export, capture and snapshot need a worker whose frame buffer is pacing. In playback the
    // export entry comes in addition to the capture entry.
    if (!mbStandalone && buffering) {
        if (playback)
            menu->addAction(QStringLiteral("Begin export"), this, &VideoViewer::openExportDialog);
        if (exporting)
            menu->addAction(QStringLiteral("Stop live capture"), this, &VideoViewer::stopLiveCapture);
        else
            menu->addAction(QStringLiteral("Begin live capture"), this, &VideoViewer::beginLiveCapture);
        menu->addAction(QStringLiteral("Save Snapshot"), this, [this] {
            // Nothing is saved here: the action leaves a request and updates the view box.
            mbSnapshotPending = true;
            updateViewBox();
        });
    }
    if (!mbStandalone) {
        menu->addAction(QStringLiteral("Toggle PTZ Controls"), this, [] {
            if (tileHost())
                tileHost()->togglePtzDock();
        });
    }
    menu->addSeparator();
    QMenu *formats = menu->addMenu(QStringLiteral("Viewer Format"));
    // The empty value stands for the application setting, so that entry is checked while the tile
    // has no format of its own.
    const QList<QPair<QString, QString>> formatEntries{
        {QStringLiteral("Normal (allow borders)"), tnConst::kFormatNormal},
        {QStringLiteral("Clip to Fill Frame"), tnConst::kFormatClipped},
        {QStringLiteral("Stretch to Fill Frame"), tnConst::kFormatDistorted},
        {QStringLiteral("Use App Setting/Prefs"), QString()}};
    for (const auto &entry : formatEntries) {
        QAction *a = formats->addAction(entry.first);
        a->setCheckable(true);
        a->setChecked(msFormat == entry.second);
        // Copied for the lambda, because the loop's reference is gone by the time the action is
        // triggered.
        const QString value = entry.second;
        connect(a, &QAction::triggered, this, [this, value] { emit sig_formatView(value); });
    }
    if (!mbStandalone) {
        QMenu *res = menu->addMenu(QStringLiteral("Resolution Settings"));
        const QList<QPair<QString, int>> resEntries{{QStringLiteral("High Resolution"), 1},
                                                    {QStringLiteral("Low Resolution"), 2},
                                                    {QStringLiteral("Automatic Resolution"), 0}};
        for (const auto &entry : resEntries) {
            QAction *a = res->addAction(entry.first);
            a->setCheckable(true);
            a->setChecked(mnStreamOverride == entry.second);
            const int value = entry.second;
            connect(a, &QAction::triggered, this, [this, value] {
                // Stored before the settings are applied, so the code called next already sees the
                // new override.
                mnStreamOverride = value;
                if (const tpLayoutRecord layout = currentLayout())
                    LayoutTiles(*layout).applyOverlaySetting();
                else
                    applyFormat();
            });
        }
    }
    return menu;
}

void VideoViewer::slot_onContextMenu(QPoint aptPos)
{
    QMenu *menu = buildContextMenu(this);
    // Each request builds a new menu owned by the tile. Deleting it on close keeps old menus from
    // piling up for the tile's lifetime.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(aptPos));
}

void VideoViewer::beginLiveCapture()
{
    if (!mpStreamer)
        return;
    // The device ended the stream; the tile is about to let it go and wait to restart.
    if (mpStreamer->endedByDevice()) {
        qWarning() << "Warning:" << this << "beginLiveCapture" << sourceId() << "stream ended: no capture begun";
        return;
    }
    LOG_USER << "Export live capture " << sourceId();
    tcCaptureReport::watch(mpStreamer->beginExport(sourceId()));
    // Follows the start of the export, since the border colour comes from isExporting().
    refreshBorder();
}

void VideoViewer::stopLiveCapture()
{
    if (!mpStreamer)
        return;
    LOG_USER << "Live capture stopped " << sourceId();
    mpStreamer->endExport();
    refreshBorder();
}

void VideoViewer::openExportDialog()
{
    LOG_USER << "Export recording from " << sourceId();
    if (tileHost() && mpSource)
        tileHost()->exportRecording(sourceName(), mpSource->siteId(), mpSource->channelNumber(), this);
}

// ---------------------------------------------------------------------------
// Snapshots

QString VideoViewer::snapshotFolder()
{
    // Both values go into one arg() call, so a percent sign in the documents path is not taken for
    // a placeholder.
    return QStringLiteral("%1/%2/Snapshots")
        .arg(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), tnConst::kAppName);
}

QString VideoViewer::snapshotName(const QString &astrSourceId)
{
    // Spaces become underscores and colons hyphens before the strict filter runs, so "Cam 1:2/a"
    // becomes "Cam_1-2_a". The length is kept, but different ids can end up with the same name.
    QString name = astrSourceId;
    name.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char(':'), QLatin1Char('-'));
    // Device-supplied names: nothing but letters, digits, '.', '_' and '-' reaches the file system.
    for (QChar &c : name) {
        const ushort u = c.unicode();
        const bool safe = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        if (!safe)
            c = QLatin1Char('_');
    }
    return name;
}

void VideoViewer::reportBox(int aeIcon, const QString &astrTitle, const QString &astrText)
{
    // Reported after the frame is handled: no nested event loop inside the frame path.
    QPointer<VideoViewer> self(this);
    QTimer::singleShot(0, this, [self, aeIcon, astrTitle, astrText] {
        // Guards the pointer that is passed on as the box's parent. An icon other than Information
        // is shown as critical.
        if (!self)
            return;
        if (aeIcon == QMessageBox::Information)
            tnMsgBox::information(self, astrTitle, astrText);
        else
            tnMsgBox::critical(self, astrTitle, astrText);
    });
}

void VideoViewer::saveSnapshot(const QImage &aImage)
{
    const QString folder = snapshotFolder();
    // Hyphens stand in for the colons of the time, which Windows does not allow in file names. The
    // milliseconds keep quick successive snapshots of one source apart.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss-zzz"));
    const QString file = QStringLiteral("%1/%2-%3.jpg").arg(folder, snapshotName(sourceId()), stamp);
    // mkpath() also succeeds when the folder already exists, so this fails just when it cannot be
    // made.
    if (!QDir().mkpath(folder)) {
        reportBox(QMessageBox::Critical, QStringLiteral("Create Directory Error"),
                  QStringLiteral("Could not create the snapshots directory: %1").arg(folder));
        return;
    }
    // Confirms that the finished path lies directly in the snapshot folder. If not, nothing is
    // written and the error below is reported.
    const bool inside = QFileInfo(file).absoluteDir() == QDir(folder);
    if (inside && aImage.save(file, "jpg", 100)) {
        reportBox(QMessageBox::Information, QStringLiteral("Snapshot Saved"),
                  QStringLiteral("Snapshot has been successfully saved to: %1").arg(file));
        return;
    }
    // Affects just the wording: the message names the .jpg format when Qt does not list it among
    // the image formats it can read.
    bool canJpg = false;
    for (const QByteArray &fmt : QImageReader::supportedImageFormats())
        canJpg = canJpg || fmt.toLower() == "jpg";
    reportBox(QMessageBox::Critical, QStringLiteral("Save Snapshot Error"),
              canJpg ? QStringLiteral("Could not save snapshot to: %1").arg(file)
                     : QStringLiteral("Could not save .jpg snapshot to: %1").arg(file));
}
