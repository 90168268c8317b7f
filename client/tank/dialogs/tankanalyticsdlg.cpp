// The analytics dialog's frame: opening and login, the channel list, per-channel
// caches and their answers, page dispatch of loads and of Apply, OK and Cancel.
#include "tankanalyticsdlg.h"
#include "ui_tankanalyticsdlg.h"

#include "messagebox.h"
#include "tankconnection.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QDebug>
#include <QPushButton>
#include <iterator>

// Takes the dialog from login over the channel list to the pages, and sends edits back on Apply or
// OK. The constructor connects the SDK's signals before it asks for anything; a login answer leads
// to the channel request, and the list selects the first channel and loads the current page. Read
// answers are cached by channel id and then shown. mstrChannelID and miTab decide what is loaded,
// shown and applied. Each request disables the dialog, so each path through its answer has to
// enable it again.
const QString tcTankAnalyticsDlg::kNoneId = QStringLiteral("{00000000-0000-0000-0000-000000000000}");

// One runner for the whole process, created at the first call; an assignment through the returned
// reference stays in force until it is replaced.
tcTankAnalyticsDlg::tfListRunner &tcTankAnalyticsDlg::listDialogRunner()
{
    static tfListRunner gRunner;
    return gRunner;
}

tcTankAnalyticsDlg::tcTankAnalyticsDlg(const QSharedPointer<TankConnection> &apConnection)
    : QDialog(nullptr), mpUi(new Ui::tcTankAnalyticsDlg), mpConnection(apConnection)
{
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Channel names do not set the dialog's width.
    for (QComboBox *c : {mpUi->comboBox_camera, mpUi->cmbTrigPresetChan}) {
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
    }

    // A null connection and a connection without a recorder end the same way. The early return
    // leaves mpSDK null and the widgets unconnected.
    const QSharedPointer<TankRecorder> recorder = mpConnection ? mpConnection->recorder() : nullptr;
    if (!recorder) {
        failOpening(tr("Error Loading Info"), tr("Recorder information not found."));
        return;
    }

    mpUi->chkFaceEnableExp->setEnabled(false);
    mpUi->hslideFaceExposure->setEnabled(false);
    // Values are tied to items by position, so the form's item order must match this array; the
    // loop stops at the shorter of the two.
    const int durations[] = {5, 10, 20, 30, 60, 120};
    for (int i = 0; i < mpUi->cmbFaceDuration->count() && i < int(std::size(durations)); ++i)
        mpUi->cmbFaceDuration->setItemData(i, durations[i]);
    // Matched by position like the durations: the fourth item carries 2000. A new item in the form
    // needs its value at the same place here.
    const int intervals[] = {300,   500,   1000,  2000,  3000,  4000,   5000,   6000,   7000,   8000,   9000,  10000,
                             15000, 20000, 30000, 40000, 50000, 60000, 120000, 240000, 360000, 480000, 600000};
    for (int i = 0; i < mpUi->cmbFaceSnapInterval->count() && i < int(std::size(intervals)); ++i)
        mpUi->cmbFaceSnapInterval->setItemData(i, intervals[i]);

    mpSDK = recorder->getSDK();
    mbLoggedIn = mpSDK->loginHandle() >= 0;

    // Connected before the first request below, so an answer that arrives during the call is not
    // lost.
    connect(mpSDK, &tcTankSDK::sig_rspLogin, this, &tcTankAnalyticsDlg::slot_gotLogin);
    connect(mpSDK, &tcTankSDK::sig_rspChannels, this, &tcTankAnalyticsDlg::slot_gotChannels);
    connect(mpSDK, &tcTankSDK::sig_rspLPR, this, &tcTankAnalyticsDlg::slot_gotLPRInfo);
    connect(mpSDK, &tcTankSDK::sig_rspVFD, this, &tcTankAnalyticsDlg::slot_gotVFDInfo);
    connect(mpSDK, &tcTankSDK::sig_rspIntrusion, this, &tcTankAnalyticsDlg::slot_gotIntrusionRsp);
    connect(mpSDK, &tcTankSDK::sig_rspTripwire, this, &tcTankAnalyticsDlg::slot_gotLineCrossingRsp);
    connect(mpSDK, &tcTankSDK::sig_rspEditVFD, this, &tcTankAnalyticsDlg::slot_editVFDRsp);
    connect(mpSDK, &tcTankSDK::sig_rspEditLPR, this, &tcTankAnalyticsDlg::slot_editLPRRsp);
    connect(mpSDK, &tcTankSDK::sig_rspEditTripwire, this, &tcTankAnalyticsDlg::slot_editLineCrossingRsp);
    connect(mpSDK, &tcTankSDK::sig_rspEditIntrusion, this, &tcTankAnalyticsDlg::slot_editIntrusionRsp);

    setWaiting(true);
    if (mbLoggedIn) {
        mpSDK->requestChannels(true);
    } else {
        // Remembers that the login was started here: slot_buttonClicked logs out only in that case
        // and leaves a login found at opening alone.
        mbOwnLogin = true;
        recorder->sdkLogin();
    }

    connectWidgets();
    {
        // Filling is no edit: Apply stays as the first load left it.
        const QSignalBlocker block(mpUi->cmbLineDirection);
        mpUi->cmbLineDirection->clear();
        mpUi->cmbLineDirection->addItem(QStringLiteral("A <--> B"), 0);
        mpUi->cmbLineDirection->addItem(QStringLiteral("A  --> B"), 1);
        mpUi->cmbLineDirection->addItem(QStringLiteral("B  --> A"), 2);
    }
    // Runs after the tab widget was connected. The remaining tab positions are the page numbers
    // that miTab holds and loadCurrentPage and applyCurrentPage switch on.
    mpUi->tabWidget->removeTab(mpUi->tabWidget->indexOf(mpUi->tab_other));
    for (QTreeWidget *tree : {mpUi->treeRecord, mpUi->treeAlarmOut, mpUi->treeSnapshot}) {
        tree->setSortingEnabled(true);
        tree->sortByColumn(0, Qt::AscendingOrder);
    }
}

tcTankAnalyticsDlg::~tcTankAnalyticsDlg() { delete mpUi; }

// Plain edits share a few slots that just turn Apply on; widgets whose change alters other widgets
// or the record shown have slots of their own.
void tcTankAnalyticsDlg::connectWidgets()
{
    Ui::tcTankAnalyticsDlg *u = mpUi;
    using D = tcTankAnalyticsDlg;
    using I = void (QComboBox::*)(int);
    // The typed pointer picks the int version of the signal where QComboBox overloads it; a bare
    // address would be ambiguous there.
    const I indexChanged = &QComboBox::currentIndexChanged;
    connect(u->btnAddAlarm, &QPushButton::clicked, this, &D::slot_addAlarmOut);
    connect(u->btnAddRecord, &QPushButton::clicked, this, &D::slot_addRecordChannel);
    connect(u->btnAddSnapshot, &QPushButton::clicked, this, &D::slot_addSnapshotChannel);
    connect(u->btnDelAlarm, &QPushButton::clicked, this, &D::slot_delAlarmOut);
    connect(u->btnDelRecord, &QPushButton::clicked, this, &D::slot_delRecordChannel);
    connect(u->btnDelSnapshot, &QPushButton::clicked, this, &D::slot_delSnapshotChannel);
    connect(u->btnSelectGroups, &QPushButton::clicked, this, &D::slot_selectGroups);
    connect(u->buttonBox, &QDialogButtonBox::clicked, this, &D::slot_buttonClicked);
    connect(u->comboBox_camera, &QComboBox::currentTextChanged, this, &D::slot_channelSelected);
    // toggled also fires when code calls setChecked, so filling a page turns Apply on. Code that
    // shows a record therefore has to switch Apply off as its last step.
    for (QCheckBox *c : {u->chkVFDEnable, u->chkFaceEnableExp, u->chkLPREnable, u->chkRecogEnable, u->chkDisableLive,
                         u->chkAlarmOutPulse, u->chkEnableLineIntr, u->chkDetectPeople, u->chkDetectCars,
                         u->chkDetectOther, u->chkPush, u->chkBuzzer, u->chkPopupVid, u->chkEMail, u->chkSnapPopupMsg})
        connect(c, &QCheckBox::toggled, this, &D::slot_checkBoxToggled);
    connect(u->cmbGrpSimPcnt, indexChanged, this, &D::slot_groupChanged);
    connect(u->spnGrpSimPcnt, QOverload<int>::of(&QSpinBox::valueChanged), this, &D::slot_groupPcntChanged);
    connect(u->cmbHitMiss, indexChanged, this, &D::slot_hitMissChanged);
    for (QComboBox *c : {u->cmbFaceDuration, u->cmbFaceSnapInterval, u->cmbRecogSched, u->cmbLineDuration,
                         u->cmbVoicePrompt})
        connect(c, indexChanged, this, &D::slot_indexChanged);
    connect(u->cmbIntrActivity, indexChanged, this, &D::slot_intrActivityChanged);
    connect(u->cmbLineDirection, indexChanged, this, &D::slot_lineDirChanged);
    connect(u->cmbLineIntrusion, indexChanged, this, &D::slot_lineIntrChanged);
    connect(u->cmbLineLine, indexChanged, this, &D::slot_lineLineChanged);
    connect(u->cmbTrigPresetChan, indexChanged, this, &D::slot_presetChanChanged);
    connect(u->cmbTrigPresetName, indexChanged, this, &D::slot_presetNameChanged);
    connect(u->cmbRecogType, indexChanged, this, &D::slot_recogTypeChanged);
    connect(u->tabWidget, &QTabWidget::currentChanged, this, &D::slot_tabChanged);
    connect(u->cmbTrigType, indexChanged, this, &D::slot_trigTypeChanged);
    connect(u->edtTextPrompt, &QLineEdit::textChanged, this, &D::slot_textChanged);
    connect(u->hslideFaceExposure, &QSlider::valueChanged, this, &D::slot_valueChanged);
    for (QSpinBox *s : {u->spnFaceSnapCount, u->spnFaceMinSize, u->spnFaceMaxSize, u->spnMinPlateSize,
                        u->spnMaxPlateSize})
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, &D::slot_valueChanged);
    for (QSlider *s : {u->hslidePeopleSense, u->hslideCarSense, u->hslideOtherSense})
        connect(s, &QSlider::valueChanged, this, &D::slot_valueChanged);
}

// ---------------------------------------------------------------- helpers

void tcTankAnalyticsDlg::setWaiting(bool abWaiting)
{
    setEnabled(!abWaiting);
    setCursor(abWaiting ? Qt::WaitCursor : Qt::ArrowCursor);
}

void tcTankAnalyticsDlg::setApplyEnabled(bool abEnabled)
{
    if (QPushButton *apply = mpUi->buttonBox->button(QDialogButtonBox::Apply))
        apply->setEnabled(abEnabled);
}

bool tcTankAnalyticsDlg::applyEnabled() const
{
    const QPushButton *apply = mpUi->buttonBox->button(QDialogButtonBox::Apply);
    // Asks for the button's own state up to the dialog, leaving the dialog's out: while setWaiting
    // has disabled everything, isEnabled() would be false even for an Apply that was on.
    return apply && apply->isEnabledTo(const_cast<tcTankAnalyticsDlg *>(this));
}

void tcTankAnalyticsDlg::failOpening(const QString &astrTitle, const QString &astrText)
{
    setWaiting(false);
    // reject() on a dialog that is not running yet does not stop a later exec() from showing it,
    // so the caller has to learn of the failure through this flag.
    mbOpenFailed = true;
    tnMsgBox::warning(this, astrTitle, astrText);
    reject();
}

// On an error the caller returns before caching, so the next load of the page finds no record and
// asks again. Waiting ends here because the caller's own release is skipped.
bool tcTankAnalyticsDlg::takeRead(const QString &astrReadError, const QString &astrWhat)
{
    if (astrReadError.isEmpty())
        return true;
    qWarning() << "tcTankAnalyticsDlg:" << astrWhat << "not read:" << astrReadError;
    setWaiting(false);
    setApplyEnabled(false);
    tnMsgBox::warning(this, tr("Error getting channel information"),
                      tr("The %1 settings of the channel could not be read.\n%2").arg(astrWhat, astrReadError));
    return false;
}

QString tcTankAnalyticsDlg::shownName(const QString &astrName) const
{
    // The limit is a width in pixels, 48 average characters wide, so a name of narrow letters may
    // keep more than 48 characters.
    return fontMetrics().elidedText(astrName, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 48);
}

bool tcTankAnalyticsDlg::hasChannel() const { return mmapChannels.contains(mstrChannelID); }

// An unknown id gives a default-constructed info instead of an error; hasChannel tells the two
// apart.
tnTank::tsChannelInfo tcTankAnalyticsDlg::channelInfo() const { return mmapChannels.value(mstrChannelID); }

void tcTankAnalyticsDlg::selectByNumber(QComboBox *apCombo, int anValue)
{
    for (int i = 0; i < apCombo->count(); ++i) {
        bool ok = false;
        // toInt gives 0 for data that is no number, so without ok such an item would be taken for
        // a match when 0 is looked for.
        if (apCombo->itemData(i).toInt(&ok) == anValue && ok) {
            apCombo->setCurrentIndex(i);
            return;
        }
    }
}

void tcTankAnalyticsDlg::selectByText(QComboBox *apCombo, const QString &astrValue)
{
    for (int i = 0; i < apCombo->count(); ++i) {
        if (apCombo->itemData(i).toString().compare(astrValue, Qt::CaseInsensitive) == 0) {
            apCombo->setCurrentIndex(i);
            return;
        }
    }
    // An empty combo has no item 0, so its selection is set to none.
    apCombo->setCurrentIndex(apCombo->count() > 0 ? 0 : -1);
}

// The dialog stays disabled until the answer slot of this record releases it, on success and on a
// read error alike.
void tcTankAnalyticsDlg::requestRecord(teRecord aeRecord)
{
    setWaiting(true);
    switch (aeRecord) {
    case eRecVFD:
        mpSDK->requestVFD(mstrChannelID);
        break;
    case eRecLPR:
        mpSDK->requestLPR(mstrChannelID);
        break;
    case eRecTripwire:
        mpSDK->requestTripwire(mstrChannelID);
        break;
    case eRecIntrusion:
        mpSDK->requestIntrusion(mstrChannelID);
        break;
    }
}

// A removed record fails the contains() checks, so the next page that needs it asks the recorder
// again. The working records are not touched.
void tcTankAnalyticsDlg::dropOtherRecords(const QString &astrChannelId, teRecord aeKeep)
{
    if (aeKeep != eRecVFD)
        mhshVFD.remove(astrChannelId);
    if (aeKeep != eRecLPR)
        mhshLPR.remove(astrChannelId);
    if (aeKeep != eRecTripwire)
        mhshTripwire.remove(astrChannelId);
    if (aeKeep != eRecIntrusion)
        mhshIntrusion.remove(astrChannelId);
}

// After a failed update the widgets keep the user's edits, but Apply stays off until something is
// changed again.
bool tcTankAnalyticsDlg::takeEditAnswer(const QString &astrText, const QString &astrError)
{
    setWaiting(false);
    setApplyEnabled(false);
    if (astrError.isEmpty())
        return true;
    showUpdateError(astrText, astrError);
    return false;
}

// astrText must hold a %1, which takes the error text.
void tcTankAnalyticsDlg::showUpdateError(const QString &astrText, const QString &astrError)
{
    qWarning() << "tcTankAnalyticsDlg:" << astrText.arg(astrError);
    tnMsgBox::critical(this, tr("Update Error"), astrText.arg(astrError));
}

// ---------------------------------------------------------------- opening

void tcTankAnalyticsDlg::slot_gotLogin(bool afSuccess)
{
    qDebug() << "tcTankAnalyticsDlg: Got Login Response";
    if (afSuccess) {
        // The dialog stays in its waiting state, since the channel list is the next answer; a
        // failed login ends it through failOpening.
        mpSDK->requestChannels(true);
        return;
    }
    failOpening(tr("Error logging in"), tr("Login failed."));
}

void tcTankAnalyticsDlg::slot_gotChannels(QList<tnTank::tsChannelInfo> alstChannels)
{
    // Adding the first item makes it current and would select a channel while the list is half
    // filled. The slot is called by hand once the list is complete.
    const bool blocked = mpUi->comboBox_camera->blockSignals(true);
    for (const tnTank::tsChannelInfo &c : alstChannels) {
        // The map has to be filled before a channel is selected, because hasChannel and
        // channelInfo look there.
        mmapChannels.insert(c.id, c);
        mpUi->comboBox_camera->addItem(shownName(c.name), c.id);
        mpUi->comboBox_camera->setItemData(mpUi->comboBox_camera->count() - 1, c.name, Qt::ToolTipRole);
    }
    if (alstChannels.isEmpty()) {
        mpUi->comboBox_camera->blockSignals(blocked);
        // The reason the list could not be read, when there is one (a refused or oversized reply).
        const QString why = mpSDK->lastFailure();
        failOpening(tr("Error getting channel information"),
                    why.isEmpty() ? tr("Request failed.") : tr("Request failed.\n%1").arg(why));
        return;
    }
    mpUi->comboBox_camera->setCurrentIndex(0);
    slot_channelSelected(mpUi->comboBox_camera->currentText());
    mpUi->comboBox_camera->blockSignals(blocked);

    mhshAlarmOuts.clear();
    for (const QString &entry : mpSDK->mlstAlarmOuts) {
        const QStringList parts = entry.split(QLatin1Char('\\'));
        // The first part is the key and the full list the value: "7\Door" is stored under 7 as 7
        // and Door. Entries without a backslash are skipped, and a repeated key keeps the last
        // entry.
        if (parts.size() >= 2)
            mhshAlarmOuts.insert(parts.at(0), parts);
    }
}

// ---------------------------------------------------------------- channel and page

void tcTankAnalyticsDlg::slot_channelSelected(QString)
{
    setApplyEnabled(false);
    // The id comes from the item data, not from the text, which may be shortened and need not be
    // unique.
    mstrChannelID = mpUi->comboBox_camera->currentData().toString();
    mpUi->comboBox_camera->setToolTip(mpUi->comboBox_camera->currentData(Qt::ToolTipRole).toString());
    if (mstrChannelID.isEmpty())
        return;
    loadCurrentPage();
}

void tcTankAnalyticsDlg::slot_tabChanged(int aiIndex)
{
    // The tab widget reports -1 when it has no current page; miTab then keeps its last value.
    if (aiIndex >= 0) {
        miTab = aiIndex;
        loadCurrentPage();
    }
    // After the load, because filling the widgets can turn Apply on.
    setApplyEnabled(false);
}

void tcTankAnalyticsDlg::loadCurrentPage()
{
    switch (miTab) {
    // Pages 0 and 1 share one loader, as both show the face and plate records.
    case 0:
    case 1:
        loadDetectionPages();
        break;
    case 2:
        loadLineIntrusionPage();
        break;
    case 3:
        loadTriggerPage(true);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- answers to reads

void tcTankAnalyticsDlg::slot_gotVFDInfo(tnTank::tsVFDInfo asVFDInfo)
{
    if (!takeRead(asVFDInfo.readError, tr("face detection/recognition")))
        return;
    // Cached before anything is shown, since the trigger page is reached without the record as an
    // argument and has to find it in the cache.
    mhshVFD.insert(asVFDInfo.channelId, asVFDInfo);
    if (hasChannel()) {
        if (miTab == 3) {
            loadTriggerPage(false);
        } else {
            const tnTank::tsChannelInfo channel = channelInfo();
            showFaceDetection(channel, asVFDInfo);
            if (channel.supportVehiclePlate) {
                if (!mhshLPR.contains(mstrChannelID)) {
                    // Faces and plates are read one after the other. The return skips the release
                    // below, so the dialog stays disabled until slot_gotLPRInfo ends the chain.
                    requestRecord(eRecLPR);
                    return;
                }
                showPlateDetection(channel, mhshLPR.value(mstrChannelID));
            }
        }
    } else if (miTab != 3) {
        mpUi->grpFaceDetect->setEnabled(false);
    }
    setWaiting(false);
}

// Ends the chain begun by slot_gotVFDInfo, and also serves a plate record requested on its own;
// either way no further read follows and waiting ends.
void tcTankAnalyticsDlg::slot_gotLPRInfo(tnTank::tsLPRInfo asLPRInfo)
{
    if (!takeRead(asLPRInfo.readError, tr("plate detection/recognition")))
        return;
    mhshLPR.insert(asLPRInfo.channelId, asLPRInfo);
    if (hasChannel()) {
        if (miTab == 3)
            loadTriggerPage(false);
        else
            showPlateDetection(channelInfo(), asLPRInfo);
    } else if (miTab != 3) {
        mpUi->grpPlateDetect->setEnabled(false);
    }
    setWaiting(false);
}

void tcTankAnalyticsDlg::slot_gotIntrusionRsp(tnTank::tsIntrusionCfg sInfo)
{
    // Waiting can end before the record is shown, as the calls below pass false and so do not
    // start a new request.
    setWaiting(false);
    if (!takeRead(sInfo.readError, tr("intrusion")))
        return;
    mhshIntrusion.insert(sInfo.channelId, sInfo);
    // An answer for another channel is kept in the cache for later, but must not overwrite the
    // page of the selected one.
    if (sInfo.channelId.compare(mstrChannelID, Qt::CaseInsensitive) != 0)
        return;
    if (miTab == 3)
        loadTriggerPage(false);
    else
        showIntrusion(false);
}

void tcTankAnalyticsDlg::slot_gotLineCrossingRsp(tnTank::tsTripwireCfg sInfo)
{
    setWaiting(false);
    if (!takeRead(sInfo.readError, tr("line crossing")))
        return;
    mhshTripwire.insert(sInfo.channelId, sInfo);
    // The same rule as for intrusion: cached under its own channel, shown only if that channel is
    // still selected.
    if (sInfo.channelId.compare(mstrChannelID, Qt::CaseInsensitive) != 0)
        return;
    if (miTab == 3)
        loadTriggerPage(false);
    else
        showTripwire(false);
}

// ---------------------------------------------------------------- edits and buttons

void tcTankAnalyticsDlg::slot_checkBoxToggled(bool)
{
    const QObject *s = sender();
    // sender() is only set while a signal is being delivered, so a direct call of this slot would
    // not mark the plates as edited.
    if (s == mpUi->chkLPREnable)
        mbPlateEdited = true;
    setApplyEnabled(true);
}

void tcTankAnalyticsDlg::slot_indexChanged(int) { setApplyEnabled(true); }

void tcTankAnalyticsDlg::slot_textChanged(QString) { setApplyEnabled(true); }

void tcTankAnalyticsDlg::slot_valueChanged(int)
{
    const QObject *s = sender();
    // Only the two plate sizes mark the plate group; the face spin boxes and the sliders sharing
    // this slot just turn Apply on.
    if (s == mpUi->spnMinPlateSize || s == mpUi->spnMaxPlateSize)
        mbPlateEdited = true;
    setApplyEnabled(true);
}

void tcTankAnalyticsDlg::slot_buttonClicked(QAbstractButton *apButton)
{
    // Null when the constructor gave up for want of a recorder.
    if (!mpSDK)
        return;
    const QDialogButtonBox::ButtonRole role = mpUi->buttonBox->buttonRole(apButton);
    if (role == QDialogButtonBox::RejectRole) {
        reject();
    } else if (role == QDialogButtonBox::ApplyRole) {
        applyCurrentPage();
        // Apply leaves the dialog open, so it returns before the logout below.
        return;
    } else if (role == QDialogButtonBox::AcceptRole) {
        // accept() only closes the window; the object and its widgets still exist, so the page can
        // be collected afterwards. The logout has to come last, because the update needs the
        // login. OK does not check here whether Apply is on.
        accept();
        applyCurrentPage();
    } else {
        return;
    }
    if (mbOwnLogin)
        mpSDK->logout(false);
}

void tcTankAnalyticsDlg::applyCurrentPage()
{
    switch (miTab) {
    case 0:
        // isEnabledTo(this) leaves out the dialog's own state and asks only whether the group is
        // open for this channel.
        if (mpUi->grpFaceDetect->isEnabledTo(this)) {
            // Plate edits made alongside go out once the face settings were taken.
            mbPlateAfterFace = mbPlateEdited && mpUi->grpPlateDetect->isEnabledTo(this) && collectPlateDetection();
            applyFaceDetection(false);
        } else if (mpUi->grpPlateDetect->isEnabledTo(this)) {
            // Reached when only the plate group is open, so there is no face update to wait for.
            applyPlateDetection();
        } else {
            setApplyEnabled(false);
        }
        break;
    case 1:
        // -1 tells the apply methods that the edit comes from the page itself and not from a kind
        // on the trigger page; applyIntrusion below uses the same mark. With any other type
        // selected nothing is sent.
        if (mpUi->cmbRecogType->currentIndex() == 0)
            applyFaceRecognition(-1);
        else if (mpUi->cmbRecogType->currentIndex() == 1)
            applyPlateRecognition(-1);
        break;
    case 2:
        if (mpUi->cmbLineIntrusion->currentIndex() == 0)
            applyTripwire(false);
        else
            applyIntrusion(-1);
        break;
    case 3:
        applyTrigger();
        break;
    default:
        break;
    }
}
