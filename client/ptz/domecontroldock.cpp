/*
 * Builds the panel of PTZ controls and turns its buttons into commands for one channel of the
 * connection held in mpTarget. bindPtzButton stores a command number on each button, and two
 * shared slots read it back or send the stop. setTarget picks the connection and channel, loads
 * that channel's tours and then lets applyCapabilities show the controls on offer; the capability
 * signal repeats that last step when the connection reports later. nodeRemoved and nodeReplaced
 * keep the target and the tours shown in step with devices that go away or change their name.
 */
#include "domecontroldock.h"

#include "hovericons.h"
#include "httpconnection.h"
#include "netnode.h"
#include "ptzcommandtext.h"
#include "tilehost.h"
#include "tourstore.h"
#include "ui_domecontroldock.h"
#include "videonode.h"

#include <QDebug>
#include <QScrollArea>

tcDomeControlDock::tcDomeControlDock(QSharedPointer<HttpConnection> apTarget, int anSiteId, int anChannel,
                                     QWidget *apParent)
    : QDockWidget(apParent), mpUi(new Ui_tcDomeControlDockClass), mnSiteId(anSiteId), mnChannel(anChannel)
{
    mpUi->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);
    // The controls scroll in a window shorter than they are: the docked panel takes its
    // room from the video wall and never makes the main window taller than the screen.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scrollArea_DomeCtrl"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // The scroll area takes the contents over as its child, so it has to replace them as the
    // dock's own widget in the next call.
    scroll->setWidget(mpUi->dockWidgetContents);
    setWidget(scroll);
    // The width from the form stays; a minimum height of 0 lets the dock get shorter than its
    // controls, which then scroll.
    setMinimumSize(minimumWidth(), 0);

    // Creates mpStore, which setTarget reads through loadChannelTours, so this has to come before
    // the target is set at the end of the constructor.
    setupTours();

    for (QLabel *label : {mpUi->label_focus, mpUi->label_iris, mpUi->label_zoom, mpUi->label_percentage})
        label->setProperty("class", QStringLiteral("dclabel QLabel"));

    bindPtzButton(mpUi->pushButton_presetGo, ePTZ_GoToPreset);
    bindPtzButton(mpUi->pushButton_presetSet, ePTZ_SetPreset);
    bindPtzButton(mpUi->pushButton_autoFocus, ePTZ_AutoFocus);
    bindPtzButton(mpUi->pushButton_focusOut, ePTZ_FocusFar);
    bindPtzButton(mpUi->pushButton_focusIn, ePTZ_FocusNear);
    bindPtzButton(mpUi->pushButton_irisOpen, ePTZ_IrisOpen);
    bindPtzButton(mpUi->pushButton_irisClose, ePTZ_IrisClose);
    bindPtzButton(mpUi->pushButton_zoomIn, ePTZ_ZoomIn);
    bindPtzButton(mpUi->pushButton_zoomOut, ePTZ_ZoomOut);
    bindPtzButton(mpUi->pushButton_up, ePTZ_Up);
    bindPtzButton(mpUi->pushButton_down, ePTZ_Down);
    bindPtzButton(mpUi->pushButton_left, ePTZ_Left);
    bindPtzButton(mpUi->pushButton_right, ePTZ_Right);
    bindPtzButton(mpUi->pushButton_leftUp, ePTZ_LeftUp);
    bindPtzButton(mpUi->pushButton_leftDown, ePTZ_LeftDown);
    bindPtzButton(mpUi->pushButton_rightUp, ePTZ_RightUp);
    bindPtzButton(mpUi->pushButton_rightDown, ePTZ_RightDown);

    // Moving the slider only changes the label. The speed goes out with the next command, which
    // reads the slider itself.
    connect(mpUi->horizontalSlider_percentage, &QSlider::valueChanged, this,
            &tcDomeControlDock::slot_percent_change);
    connect(this, &QDockWidget::topLevelChanged, this, &tcDomeControlDock::slot_topLevelChanged);

    installHoverIcons(mpUi->pushButton_left, QStringLiteral("ptzLeft"));
    installHoverIcons(mpUi->pushButton_up, QStringLiteral("ptzUp"));
    installHoverIcons(mpUi->pushButton_right, QStringLiteral("ptzRight"));
    installHoverIcons(mpUi->pushButton_down, QStringLiteral("ptzDown"));
    installHoverIcons(mpUi->pushButton_leftUp, QStringLiteral("ptzLeftUp"));
    installHoverIcons(mpUi->pushButton_rightUp, QStringLiteral("ptzRightUp"));
    installHoverIcons(mpUi->pushButton_leftDown, QStringLiteral("ptzLeftDown"));
    installHoverIcons(mpUi->pushButton_rightDown, QStringLiteral("ptzRightDown"));

    // Stays hidden until applyCapabilities finds a connection that can go to presets.
    mpUi->groupBox_tour->hide();

    // The dock may be created without a target; it is then disabled until setTarget brings one.
    if (apTarget)
        setTarget(apTarget, anSiteId, anChannel, false);
    else
        mpUi->dockWidgetContents->setEnabled(false);
}

tcDomeControlDock::~tcDomeControlDock()
{
    // Frees only the struct of pointers; the widgets it points to are children of the dock and go
    // with it.
    delete mpUi;
}

// The command travels as the button's "Mode" property, so one slot can serve all the buttons by
// asking its sender. The release is connected only for commands that must be stopped, so letting
// go of another button sends nothing.
void tcDomeControlDock::bindPtzButton(QPushButton *apButton, ePTZCmd aeCommand)
{
    apButton->setProperty("Mode", int(aeCommand));
    connect(apButton, &QPushButton::pressed, this, &tcDomeControlDock::slot_pushButton_pressed);
    if (tnPtzText::stopsOnRelease(aeCommand))
        connect(apButton, &QPushButton::released, this, &tcDomeControlDock::slot_pushButton_released);
}

// A null target disables the controls and clears mbTargetReady, but leaves the site, the channel
// and the tours shown as they were. Otherwise the name, site and channel have to be stored before
// loadChannelTours and applyCapabilities run, as both work from these fields and not from the
// arguments.
void tcDomeControlDock::setTarget(const QSharedPointer<HttpConnection> &apTarget, int anSiteId, int anChannel,
                                  bool abHighRes)
{
    // The controls follow the target's capabilities as they come (a camera's come with its connect).
    if (mpTarget && mpTarget != apTarget)
        disconnect(mpTarget.data(), &HttpConnection::sig_ptzCapabilities, this, nullptr);
    mpTarget = apTarget;
    // Setting the same target again, as on a mere channel change, must not connect twice;
    // UniqueConnection sees to that.
    if (mpTarget)
        connect(mpTarget.data(), &HttpConnection::sig_ptzCapabilities, this, &tcDomeControlDock::slot_ptzCapabilities,
                Qt::UniqueConnection);
    if (!mpTarget) {
        mpUi->dockWidgetContents->setEnabled(false);
        mpUi->groupBox_SiteChannel->setToolTip(QString());
        mbTargetReady = false;
        return;
    }
    mstrNodeName = mpTarget->nodeName();
    mnSiteId = anSiteId;
    mnChannel = anChannel;
    mbHighRes = abHighRes;
    loadChannelTours();

    // A device with channels shows the full id of the chosen one, or no tip if that channel is not
    // found; a device without channels shows its own name.
    const tpNetNode node = mpTarget->node();
    QString tip;
    if (node && node->channelCount() != 0) {
        if (const tpVideoNode v = node->videoNode(anSiteId, anChannel))
            tip = v->fullId();
    } else if (node) {
        tip = node->name();
    }
    mpUi->groupBox_SiteChannel->setToolTip(tip);
    applyCapabilities();
}

void tcDomeControlDock::slot_ptzCapabilities()
{
    // Capabilities of a connection that is no longer the target are ignored. The check also
    // ensures that applyCapabilities has a target to read.
    if (mpTarget && sender() == mpTarget.data())
        applyCapabilities();
}

// Needs a non-null mpTarget, which both callers check first. It is run again on each capability
// report, so it has to set every control both ways, not just switch some on.
void tcDomeControlDock::applyCapabilities()
{
    const HttpConnection &c = *mpTarget;
    mpUi->groupBox_SiteChannel->setEnabled(c.mbPtz);
    const tpNetNode node = c.node();
    // An unknown node does not count against PTZ here; only a node that denies it for this
    // channel, or active playback, disables the panel.
    if ((node && !node->supportsPtz(mnSiteId, mnChannel)) || (tileHost() && tileHost()->isPlaybackActive())) {
        mpUi->dockWidgetContents->setEnabled(false);
        return;
    }
    mpUi->dockWidgetContents->setEnabled(true);
    mpUi->label_percentage->setVisible(c.mbPtzSpeed);
    mpUi->horizontalSlider_percentage->setVisible(c.mbPtzSpeed);
    mpUi->pushButton_autoFocus->setVisible(c.mbPtzAutoFocus);
    mpUi->groupBox_Focus_iris_zoom->setVisible(c.mbPtzFocus || c.mbPtzIris || c.mbPtzZoom);
    mpUi->widget_focus->setVisible(c.mbPtzFocus);
    mpUi->widget_iris->setVisible(c.mbPtzIris);
    mpUi->widget_zoom->setVisible(c.mbPtzZoom);
    if (c.mbPtzGotoPreset || c.mbPtzSetPreset) {
        mpUi->groupBox_Preset_Go->show();
        mpUi->groupBox_Preset_Set->show();
        mpUi->groupBox_tour->show();
        mpUi->pushButton_presetGo->setVisible(c.mbPtzGotoPreset);
        mpUi->spinBox_presetGo->setVisible(c.mbPtzGotoPreset);
        // Lowering the maximum also pulls the value down: with 40 entered and a maximum of 32, the
        // box then shows 32.
        if (c.mbPtzGotoPreset)
            mpUi->spinBox_presetGo->setMaximum(c.mnPtzMaxGoto);
        mpUi->pushButton_presetSet->setVisible(c.mbPtzSetPreset);
        mpUi->spinBox_presetSet->setVisible(c.mbPtzSetPreset);
        if (c.mbPtzSetPreset)
            mpUi->spinBox_presetSet->setMaximum(c.mnPtzMaxSet);
        // Tours move from preset to preset, so being able to set presets is not enough; this
        // overrides the show() above.
        mpUi->groupBox_tour->setVisible(c.mbPtzGotoPreset);
    } else {
        mpUi->groupBox_Preset_Go->hide();
        mpUi->groupBox_Preset_Set->hide();
        mpUi->groupBox_tour->hide();
    }
    mbTargetReady = true;
}

void tcDomeControlDock::nodeRemoved(const QString &astrName)
{
    // Has to run while mpChannelTours is still held, because the tour on display may be one that
    // the store does not know.
    endTours(astrName);
    // The device's tours stay stored under its name: a device that takes the name later finds
    // them there, not in the dock.
    if (mpChannelTours && mpChannelTours->siteName() == astrName)
        dropChannelTours();
    if (mpTarget && mpTarget->nodeName() == astrName)
        setTarget(QSharedPointer<HttpConnection>(), mnSiteId, mnChannel, mbHighRes);
}

// Example: when "A" becomes "B", tours under both names stop and the stored ones move to "B". A
// dock aimed at "A" then takes the new connection, while one already aimed at "B" only reloads its
// tours. With an unchanged name no tour is stopped; the display is dropped and rebuilt. A null
// connection leaves a dock aimed at the old name without a target.
void tcDomeControlDock::nodeReplaced(const QString &astrOldName, const QSharedPointer<HttpConnection> &apConnection)
{
    const QString name = apConnection ? apConnection->nodeName() : QString();
    if (!name.isEmpty() && name != astrOldName) {
        // Renamed away, a device's tours stop; the name it takes brings stored tours, none running.
        endTours(astrOldName);
        endTours(name);
        if (mpStore->renameSite(astrOldName, name))
            saveTours();
    }
    // The tours shown under either name may be gone from the store, or moved under the new one.
    if (mpChannelTours && (mpChannelTours->siteName() == astrOldName || mpChannelTours->siteName() == name))
        dropChannelTours();
    if (!mpTarget)
        return;
    const QString target = mpTarget->nodeName();
    if (target == astrOldName)
        setTarget(apConnection, mnSiteId, mnChannel, mbHighRes);
    else if (target == name)
        loadChannelTours();
}

void tcDomeControlDock::setFloatingMargins(bool abRight)
{
    // The order is left, top, right, bottom, so only the right margin depends on the argument.
    mpUi->dockWidgetContents->layout()->setContentsMargins(0, 0, abRight ? 16 : 6, 6);
}

// Speed and preset are read at the moment of the press. The preset comes from the box beside the
// pressed button and stays 0 for commands that use none.
void tcDomeControlDock::slot_pushButton_pressed()
{
    const int speed = mpUi->horizontalSlider_percentage->value();
    const QObject *button = sender();
    const int command = button ? button->property("Mode").toInt() : -1;
    int preset = 0;
    if (command == ePTZ_GoToPreset)
        preset = mpUi->spinBox_presetGo->value();
    else if (command == ePTZ_SetPreset)
        preset = mpUi->spinBox_presetSet->value();
    if (!mpTarget)
        return;
    mpTarget->sendPtzCommand(mnSiteId, mnChannel, mbHighRes, ePTZCmd(command), speed, preset);
    qDebug() << tnPtzText::commandLogText(mstrNodeName, mnChannel, command, speed, preset);
}

// One stop serves every command bound to it, so the slot need not know which button was let go.
void tcDomeControlDock::slot_pushButton_released()
{
    if (mpTarget)
        mpTarget->sendPtzCommand(mnSiteId, mnChannel, mbHighRes, ePTZ_Stop,
                                 mpUi->horizontalSlider_percentage->value(), 0);
}

void tcDomeControlDock::slot_percent_change(int anValue)
{
    mpUi->label_percentage->setText(tr("Speed: ") + QString::number(anValue));
}

void tcDomeControlDock::slot_topLevelChanged(bool)
{
    // Deliberately too small: Qt limits the request by the minimum size, so the panel shrinks to
    // fit after docking or floating.
    resize(10, 10);
}

void tcDomeControlDock::closeEvent(QCloseEvent *apEvent)
{
    // Sent before the base class handles the event, so listeners hear of the closing first.
    emit sig_domeControl_closing(false);
    QDockWidget::closeEvent(apEvent);
}
