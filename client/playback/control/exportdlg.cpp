/*
 * Sets up the export dialog and guards the start and the end of a run. The constructor finds the
 * host's node, fills the channel tree from it, and preselects what the current layout plays. The
 * start slot then turns the fields into export times, checks them and the folder, and calls
 * startRun() as its last step. Stop, close and Escape all go through finishExport() first and
 * awaitLateCompletions() second. The shared count miPendingExports decides whether the dialog may
 * end now or has to stay open for clips still being finished.
 */
#include "exportdlg.h"

#include "appglobals.h"
#include "clipexporter.h"
#include "connectionsinterface.h"
#include "constants.h"
#include "hovericons.h"
#include "httpconnection.h"
#include "layoutmgr.h"
#include "layoutrecord.h"
#include "logging.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "playcontroller.h"
#include "videonode.h"
#include "videoviewer.h"

#include "ui_exportdlg.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QFileDialog>
#include <QSet>

namespace {

// The leading ":/" makes this a Qt resource path, so the existence check in initControls() looks
// into the program's resources and not on the disk.
const QString kWatermarkResource = QStringLiteral(":/CQClient/resources/") + QStringLiteral("ExportWatermark.png");

// Null nodes are skipped and duplicate ids collapse, so addChannelItem() can test each channel
// with one lookup.
QSet<QString> fullIds(const tmNodeMap &amNodes)
{
    QSet<QString> ids;
    for (const tpVideoNode &node : amNodes)
        if (node)
            ids.insert(node->fullId());
    return ids;
}

} // namespace

tcExportDlg::tcExportDlg(const QString &astrHostName, const PlayTimes &asPlayTimes, QWidget *apParent)
    : QDialog(apParent), mpUi(new Ui_tcExportDlgClass), mstrHostName(astrHostName), msPlayTimes(asPlayTimes)
{
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto *top = new QTreeWidgetItem(mpUi->treeWidget_channels, QStringList(mstrHostName));

    const auto connections = gpMainWindow ? gpMainWindow->connectionManager() : nullptr;
    mpConnection = connections ? connections->getConnection(mstrHostName) : QSharedPointer<HttpConnection>();
    // The text is chosen before the connection is reset, because the pointer tells which of the
    // two was not found. After this branch mpNode stays null and no slot is connected, so an
    // invalid dialog must not be shown.
    if (!mpConnection || !mpConnection->node()) {
        const QString text = mpConnection ? tr("Host %1 missing net node") : tr("Host %1 not found");
        mpConnection.reset();
        mbInvalid = true;
        tnMsgBox::critical(this, tr("Invalid Export"), text.arg(mstrHostName));
        done(1);
        return;
    }
    mpNode = mpConnection->node();
    // itemClicked comes from the user's clicks only, so setting check states while the tree is
    // filled below does not call the slot.
    connect(mpUi->treeWidget_channels, &QTreeWidget::itemClicked, this, &tcExportDlg::slot_itemChanged);

    QSet<QString> shown, selected;
    if (const tpLayoutRecord layout = tileHost() ? tileHost()->currentLayout() : tpLayoutRecord()) {
        shown = fullIds(LayoutTiles(*layout).currentPageNodes());
        // Floating viewers make a channel available, but they add nothing to the selected set,
        // which comes from the page alone.
        for (const tpVideoViewer &tile : LayoutTiles(*layout).floatingViewers())
            if (tile && tile->source())
                shown.insert(tile->source()->fullId());
        selected = fullIds(LayoutTiles(*layout).selectedPageNodes());
    }
    mbEricFamily = mpNode->series() == tnConst::kFamilyEric;

    const QMap<int, tpVideoNode> channels = mpNode->channels();
    for (const tpVideoNode &channel : channels) {
        if (!channel)
            continue;
        // A channel with fewer than two sub-channels is listed directly under the host. One with
        // four becomes a branch with an item for each non-null sub-channel. Branches get no check
        // state, so iterators over checked items skip them.
        if (channel->channelCount() < 2) {
            addChannelItem(top, channel, shown, selected);
            continue;
        }
        auto *branch = new QTreeWidgetItem(top, QStringList(channel->channelName()));
        for (const tpVideoNode &sub : channel->channels())
            if (sub)
                addChannelItem(branch, sub, shown, selected);
        branch->setExpanded(true);
    }
    top->setExpanded(true);

    installHoverIcons(mpUi->pushButton_leftUp, QStringLiteral("ptzLeftUp"));
    installHoverIcons(mpUi->pushButton_rightUp, QStringLiteral("ptzRightUp"));
    installHoverIcons(mpUi->pushButton_leftDown, QStringLiteral("ptzLeftDown"));
    installHoverIcons(mpUi->pushButton_rightDown, QStringLiteral("ptzRightDown"));

    // The moment shown, kept inside the play times, at most 30 s long.
    qint64 position = msPlayTimes.start;
    if (PlayController *c = controller()) {
        const QDateTime shown = c->playPosition();
        if (shown.isValid())
            position = shown.toMSecsSinceEpoch();
    }
    const qint64 start = qMax(position, msPlayTimes.start);
    // With play times from 0 to 100000 ms and a position of 80000, start is 80000 and stop is
    // min(100000, 110000) = 100000, a span of 20 s.
    const qint64 stop = qMin(msPlayTimes.stop, start + 30000);
    setExportRange(start, stop, msPlayTimes.start, msPlayTimes.stop);
    initControls();
    mpUi->progressBar_events->hide();
    mpUi->label_exportStatusOverall->hide();
    mpUi->label_exportCurrentEventStatus->setText(tr("Progress:"));
}

// A checkable channel item: enabled when a tile of the page plays it, checked when one is selected.
void tcExportDlg::addChannelItem(QTreeWidgetItem *apParent, const QSharedPointer<VideoNode> &apChannel,
                                 const QSet<QString> &ahShown, const QSet<QString> &ahSelected)
{
    auto *item = new QTreeWidgetItem(apParent, QStringList(apChannel->channelName()));
    item->setData(0, Qt::UserRole, apChannel->siteId());
    item->setData(0, Qt::UserRole + 1, apChannel->channelNumber());
    const QString id = apChannel->fullId();
    // New tree items are enabled and user-checkable by default, so it is the clearing case that
    // changes something: the item is greyed and ignores clicks.
    item->setFlags(ahShown.contains(id) ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    item->setCheckState(0, ahSelected.contains(id) ? Qt::Checked : Qt::Unchecked);
}

// The flag is set before finishExport() so that the end of the run already knows no boxes are
// wanted. finishExport() has to bear repeated calls, since stop, close and Escape may have made
// one before. The form's widgets are children of the dialog, so deleting mpUi frees only the
// struct that points to them.
tcExportDlg::~tcExportDlg()
{
    mbDestroying = true;
    finishExport();
    delete mpUi;
}

int tcExportDlg::exec()
{
    // QDialog::exec() would clear the result and show the dialog, so the 1 stored by done(1) in
    // the constructor is returned directly.
    if (mbInvalid)
        return result();
    return QDialog::exec();
}

// Static, so it looks up the controller itself; without one the dialog gets default play times.
// The dialog lives on the stack, and its destructor ends whatever run is left when exec() returns.
void tcExportDlg::run(const QString &astrNode, int aiSite, int aiChannel, QWidget *apParent)
{
    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    auto *c = window ? dynamic_cast<PlayController *>(window->playControllerPart()) : nullptr;
    const PlayTimes times = c ? c->exportPlayTimes(astrNode, aiSite, aiChannel) : PlayTimes();
    tcExportDlg dialog(astrNode, times, apParent);
    dialog.exec();
}

// Null when there is no main window of the right type or its part is not a PlayController; callers
// have to check.
PlayController *tcExportDlg::controller() const
{
    auto *window = qobject_cast<MainWindow *>(gpMainWindow);
    return window ? dynamic_cast<PlayController *>(window->playControllerPart()) : nullptr;
}

void tcExportDlg::setExportRange(qint64 alStart, qint64 alStop, qint64 alLowest, qint64 alHighest)
{
    qDebug() << "Start: " << alStart << " Stop: " << alStop << " Min: " << alLowest;
    // The limits are widened to whole UTC days: play times from 10:15 to 14:40 on one day let the
    // fields move from 00:00:00 to 23:59:59 of it.
    const QDateTime lowest(QDateTime::fromMSecsSinceEpoch(alLowest, Qt::UTC).date(), QTime(0, 0), Qt::UTC);
    const QDateTime highest(QDateTime::fromMSecsSinceEpoch(alHighest, Qt::UTC).date(), QTime(23, 59, 59), Qt::UTC);
    const QString format = QStringLiteral("MMMM dd, yyyy hh:mm:ss");
    const QList<QPair<QDateTimeEdit *, qint64>> fields{{mpUi->dateTimeEdit_start, alStart},
                                                        {mpUi->dateTimeEdit_stop, alStop}};
    for (const auto &f : fields) {
        f.first->setDisplayFormat(format);
        // Limits and value are set while the field is in UTC, matching the UTC values passed in.
        // Only then is it switched to miTimeSpec, initially 0, which is Qt::LocalTime.
        f.first->setTimeSpec(Qt::UTC);
        f.first->setDateTimeRange(lowest, highest);
        f.first->setDateTime(QDateTime::fromMSecsSinceEpoch(f.second, Qt::UTC));
        f.first->setTimeSpec(Qt::TimeSpec(miTimeSpec));
    }
}

void tcExportDlg::initControls()
{
    resetProgress();
    mstrWatermarkFile = kWatermarkResource;
    if (QFile::exists(mstrWatermarkFile)) {
        mpUi->label_4->setPixmap(QPixmap(mstrWatermarkFile));
    } else {
        mstrWatermarkFile.clear();
        mpUi->groupBox_watermark->setEnabled(false);
        mpUi->groupBox_watermark->setTitle(tr("Watermark File NOT FOUND"));
        mpUi->label_4->setText(tr("Watermark File NOT FOUND"));
    }
    mpUi->label_exportStatus->show();
    mpUi->lineEdit_exportFolder->setText(tcClipExporter::exportSubDir(false));
    mpUi->groupBox_status->setEnabled(false);
    connect(mpUi->pushButton_browseFolder, &QPushButton::clicked, this, &tcExportDlg::slot_pushButton_browseFolder);
    connect(mpUi->pushButton_exportStart, &QPushButton::clicked, this, &tcExportDlg::slot_pushButton_exportStart);
    connect(mpUi->pushButton_exportStop, &QPushButton::clicked, this, &tcExportDlg::slot_pushButton_exportStop);
    connect(mpUi->comboBox_timespec, &QComboBox::currentTextChanged, this, &tcExportDlg::slot_timespecChanged);
    // Checked before the toggled signals are connected, so the slot does not run here; miContainer
    // already starts at 1, the value for this button.
    mpUi->radioButton_avi->setChecked(true);
    for (QRadioButton *b : {mpUi->radioButton_avi, mpUi->radioButton_mkv, mpUi->radioButton_mov})
        connect(b, &QRadioButton::toggled, this, &tcExportDlg::slot_format_toggled);
    // The scale runs backwards: slider 1 gives 10, 3 gives 5 and 5 gives 2. The keys have to cover
    // the slider range set below, because a missing key would yield 0.
    mmQualityBySlider = {{1, 10}, {2, 7}, {3, 5}, {4, 3}, {5, 2}};
    mpUi->quality_slider->setRange(1, 5);
}

void tcExportDlg::resetProgress()
{
    mpUi->progressBar_export->setRange(0, 100);
    mpUi->progressBar_export->setValue(0);
    mpUi->label_exportCurrentEventStatus->setText(tr("Exporting video..."));
}

// If the fields are reversed their span is negative and mlSpanMs wins. With five minutes in the
// fields (300000) and mlSpanMs at 1200000, the result is 1200000.
qint64 tcExportDlg::exportSpanMs() const
{
    const qint64 span =
        mpUi->dateTimeEdit_stop->dateTime().toMSecsSinceEpoch() - mpUi->dateTimeEdit_start->dateTime().toMSecsSinceEpoch();
    return qMax(span, mlSpanMs);
}

// A span equal to the limit passes without a question. The limit is shown in minutes (900000 gives
// 15), the span in whole seconds. No is the default button, and any answer but Yes refuses.
bool tcExportDlg::confirmLongExport(qint64 alLimitMs)
{
    const qint64 span = exportSpanMs();
    if (span <= alLimitMs)
        return true;
    const QString text = tr("You have requested an export longer than %1 minutes.\nThe longest export is %2 long.\n"
                            "Are you sure you want to continue (files may get quite large!)\n")
                             .arg(alLimitMs / 60000)
                             .arg(span / 1000);
    return tnMsgBox::question(this, qAppName(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void tcExportDlg::slot_pushButton_browseFolder()
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, tr("Select a directory for export storage"),
                                          mpUi->lineEdit_exportFolder->text(), QFileDialog::ShowDirsOnly);
    // A cancelled chooser returns an empty string, which must not replace the folder already
    // entered.
    if (!folder.isEmpty())
        mpUi->lineEdit_exportFolder->setText(folder);
}

void tcExportDlg::slot_itemChanged()
{
    // The iterator moves to the first checked item when constructed, so a null item means that
    // nothing is checked.
    QTreeWidgetItemIterator it(mpUi->treeWidget_channels, QTreeWidgetItemIterator::Checked);
    mpUi->pushButton_exportStart->setEnabled(*it != nullptr);
}

void tcExportDlg::slot_timespecChanged(QString text)
{
    miTimeSpec = text.contains(QLatin1String("UTC")) ? Qt::UTC : Qt::LocalTime;
    for (QDateTimeEdit *field : {mpUi->dateTimeEdit_start, mpUi->dateTimeEdit_stop}) {
        // The instant is read before the switch and converted explicitly, so the moment stays and
        // only its clock reading changes: at UTC+2, 12:00 local becomes 10:00 UTC.
        const QDateTime instant = field->dateTime();
        field->setTimeSpec(Qt::TimeSpec(miTimeSpec));
        field->setDateTime(instant.toTimeSpec(Qt::TimeSpec(miTimeSpec)));
    }
}

void tcExportDlg::slot_format_toggled(bool abChecked)
{
    // One change of format toggles two buttons, one off and one on; only the one switched on sets
    // the container. The slot relies on sender(), so a direct call would change nothing.
    if (!abChecked)
        return;
    if (sender() == mpUi->radioButton_avi)
        miContainer = 1;
    else if (sender() == mpUi->radioButton_mkv)
        miContainer = 0;
    else if (sender() == mpUi->radioButton_mov)
        miContainer = 2;
}

void tcExportDlg::slot_pushButton_exportStart()
{
    QTreeWidgetItemIterator checked(mpUi->treeWidget_channels, QTreeWidgetItemIterator::Checked);
    if (!*checked) {
        tnMsgBox::critical(this, tr("Export"), tr("No sites selected."));
        return;
    }
    miQuality = mmQualityBySlider.value(mpUi->quality_slider->value());
    mpUi->label_exportStatus->setText(tr("Connecting..."));
    slot_timespecChanged(QStringLiteral("Local"));
    const QDateTime start = mpUi->dateTimeEdit_start->dateTime().toLocalTime();
    const QDateTime stop = mpUi->dateTimeEdit_stop->dateTime().toLocalTime();
    // At UTC+2, 14:00 local is 12:00 UTC but is stored here as 14:00 UTC, an instant two hours
    // later. The mdt values are therefore not the asked moments for this family.
    if (mbEricFamily) {
        // The recorder reads the local wall time as UTC.
        mdtExportStart = QDateTime(start.date(), start.time(), Qt::UTC);
        mdtExportStop = QDateTime(stop.date(), stop.time(), Qt::UTC);
    } else {
        mdtExportStart = start;
        mdtExportStop = stop;
    }
    // Equal times are refused too. The comparison uses the shifted values, so for the eric family
    // wall times decide: across an autumn clock change, 02:50 to a later 02:10 counts as reversed.
    if (mdtExportStart.toMSecsSinceEpoch() >= mdtExportStop.toMSecsSinceEpoch()) {
        tnMsgBox::critical(this, tr("Export"),
                           tr("Please make sure the start time is before the stop time.\n Start: %1 \n Stop: %2")
                               .arg(mdtExportStart.toString(Qt::TextDate), mdtExportStop.toString(Qt::TextDate)));
        return;
    }
    if (!confirmLongExport(900000))
        return;
    // Taken from the unshifted local values, so these keep the moments the user asked for in both
    // branches.
    mlAskedStartMs = start.toMSecsSinceEpoch();
    mlAskedStopMs = stop.toMSecsSinceEpoch();
    // A folder that cannot take the clips is refused before anything is recorded.
    const QString folder = mpUi->lineEdit_exportFolder->text();
    // mkpath() comes first because a folder that does not exist yet is not writable; it also
    // succeeds when the folder is already there.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        tnMsgBox::critical(this, tr("Export"),
                           tr("Unable to write to the export folder:\n%1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    startRun();
}

void tcExportDlg::slot_pushButton_exportStop()
{
    mpUi->groupBox_parms->setEnabled(true);
    mpUi->groupBox_channels->setEnabled(true);
    mpUi->groupBox_watermark->setEnabled(true);
    mpUi->groupBox_status->setEnabled(false);
    resetProgress();
    // The count of pending clips is looked at only after the run was ended. If some remain,
    // awaitLateCompletions() disables the parameter and channel groups enabled above.
    finishExport();
    if (!awaitLateCompletions())
        done(1);
}

// On true the caller must keep the dialog open, as the remaining completions are delivered to it.
// The groups are disabled so that no settings change meanwhile.
bool tcExportDlg::awaitLateCompletions()
{
    // Watermarked clips finish on their encoder thread: their completions end the dialog.
    if (miPendingExports <= 0)
        return false;
    mpUi->groupBox_parms->setEnabled(false);
    mpUi->groupBox_channels->setEnabled(false);
    mpUi->label_exportStatus->setText(tr("Finalizing files..."));
    return true;
}

// Asks only while clips are pending. Dismissing the box counts as No, since only Yes returns true.
bool tcExportDlg::askToLeaveRun()
{
    if (miPendingExports == 0)
        return true;
    return tnMsgBox::warning(this, tr("Ongoing Export"), tr("Export hasn't completed, are you sure you wish to exit?"),
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void tcExportDlg::closeEvent(QCloseEvent *apEvent)
{
    if (!askToLeaveRun()) {
        apEvent->ignore();
        return;
    }
    finishExport();
    if (awaitLateCompletions()) {
        apEvent->ignore();
        return;
    }
    // While the dialog is visible, QDialog's handler calls the virtual reject(), so the override
    // below runs as well. With the count at 0 it does not ask again, but it does call
    // finishExport() a second time.
    QDialog::closeEvent(apEvent);
}

void tcExportDlg::reject()
{
    // Escape asks like the close button does.
    if (!askToLeaveRun())
        return;
    // The question box runs an event loop of its own, so clips may complete while it is open. The
    // count is therefore read afresh after this call.
    finishExport();
    if (awaitLateCompletions())
        return;
    if (isVisible()) // the last completion may have ended the dialog already
        QDialog::reject();
}
