/*
 * Runs one bulk update over the selected rows. takeInput() validates and stores the settings,
 * startRun() files the rows by MAC in mhPending, and a single-shot timer then drives
 * slot_timeout() through three phases: a first send to each device, one resend to those not yet
 * confirmed, and a wait with repeated empty datagrams. Meanwhile slot_locateFoundSite() takes a
 * row out of mhPending once its device announces the settings sent, and endRun() marks what is
 * left as failed.
 */
#include "ipupdatedlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDebug>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidgetItem>

#include "bulkform.h"
#include "ipinput.h"
#include "messagebox.h"
#include "mutexlocker.h"
#include "sitelocateitem.h"

namespace {

// One for every network-settings dialog: guards the pending devices.
QMutex gPendingMutex;

enum tePhase { ePhaseIdle, ePhaseFirst, ePhaseResend, ePhaseWaiting };

// The form class is no QObject and has no tr() of its own. The context is the dialog's class name,
// so both look up the same translations.
QString tr(const char *apText)
{
    return QCoreApplication::translate("tcIPUpdateDlg", apText);
}

tpSiteData recordOf(const QTreeWidgetItem *apRow)
{
    // A row whose data holds no such record gives a null one, which callers test before using the
    // row.
    return apRow ? apRow->data(tcSiteLocateItem::eColName, Qt::UserRole).value<tpSiteData>() : tpSiteData();
}

QString macOf(const QTreeWidgetItem *apRow)
{
    const tpSiteData pData = recordOf(apRow);
    return pData ? pData->mstrMAC : QString();
}

quint32 addressOf(const QString &astrText)
{
    return QHostAddress(astrText).toIPv4Address();
}

} // namespace

// The dialog's widgets.
class tcIPUpdateForm
{
public:
    void setupUi(QDialog *apDlg)
    {
        apDlg->setObjectName(QStringLiteral("tcIPUpdateDlg"));
        apDlg->setWindowTitle(tr("Update Network Settings"));
        apDlg->resize(300, 360);
        flIPUpdate = tnBulkForm::formLayout(apDlg, QStringLiteral("flIPUpdate"));
        edtAdminUser = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtAdminUser"));
        edtAdminUser->setText(QStringLiteral("admin"));
        addRow(QStringLiteral("lblAdminUser"), "Admin User Name:", edtAdminUser);
        edtAdminPass = tnBulkForm::lineEdit(apDlg, QStringLiteral("edtAdminPass"), true);
        addRow(QStringLiteral("lblAdminPass"), "Admin Password:", edtAdminPass);
        flIPUpdate->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
        chkEnableDHCP = new QCheckBox(tr("Enable DHCP"), apDlg);
        chkEnableDHCP->setObjectName(QStringLiteral("chkEnableDHCP"));
        flIPUpdate->addRow(QString(), chkEnableDHCP);
        frmIPAddrBegin = ipInput(QStringLiteral("frmIPAddrBegin"), apDlg);
        addRow(QStringLiteral("lblIPAddrBegin"), "Starting IP Address:", frmIPAddrBegin);
        frmSubnetMask = ipInput(QStringLiteral("frmSubnetMask"), apDlg);
        addRow(QStringLiteral("lblSubnetMask"), "Subnet Mask:", frmSubnetMask);
        frmGateway = ipInput(QStringLiteral("frmGateway"), apDlg);
        addRow(QStringLiteral("lblGateway"), "Gateway Address:", frmGateway);
        frmPrefDNS = ipInput(QStringLiteral("frmPrefDNS"), apDlg);
        addRow(QStringLiteral("lblPrefDNS"), "Primary DNS:", frmPrefDNS);
        frmAltDNS = ipInput(QStringLiteral("frmAltDNS"), apDlg);
        addRow(QStringLiteral("lblAltDNS"), "Alternat DNS:", frmAltDNS);
        const tnBulkForm::tsEnd end = tnBulkForm::addEnd(flIPUpdate, apDlg, "tcIPUpdateDlg");
        progressBar = end.progressBar;
        lblResults = end.lblResults;
        hlButtons = end.hlButtons;
        btnUpdate = end.btnUpdate;
        btnClose = end.btnClose;
    }

    QFormLayout *flIPUpdate;
    QLineEdit *edtAdminUser;
    QLineEdit *edtAdminPass;
    QCheckBox *chkEnableDHCP;
    tcIpInput *frmIPAddrBegin;
    tcIpInput *frmSubnetMask;
    tcIpInput *frmGateway;
    tcIpInput *frmPrefDNS;
    tcIpInput *frmAltDNS;
    QProgressBar *progressBar;
    QLabel *lblResults;
    QHBoxLayout *hlButtons;
    QPushButton *btnUpdate;
    QPushButton *btnClose;
    // tePhase is local to this source, so the run's phase is kept here and not in the dialog's
    // header.
    tePhase mePhase = ePhaseIdle;

private:
    void addRow(const QString &astrName, const char *apText, QWidget *apField)
    {
        tnBulkForm::addRow(flIPUpdate, "tcIPUpdateDlg", astrName, apText, apField);
    }
    static tcIpInput *ipInput(const QString &astrName, QWidget *apParent)
    {
        auto *p = new tcIpInput(apParent);
        p->setObjectName(astrName);
        p->setFrameShape(QFrame::NoFrame);
        p->setMinimumHeight(22);
        return p;
    }
};

// The row list is borrowed and its size is taken once. slot_timeout() indexes the list up to that
// count, so it must not shrink during a run.
tcIPUpdateDlg::tcIPUpdateDlg(QWidget *apParent, QList<QTreeWidgetItem *> *apItems)
    : QDialog(apParent)
    , mpUi(new tcIPUpdateForm)
    , mnSiteCount(apItems ? apItems->size() : 0)
    , mpItems(apItems)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mpUi->setupUi(this);
    mpUi->chkEnableDHCP->setChecked(false);
    mpUi->edtAdminPass->setFocus();
    connect(mpUi->chkEnableDHCP, &QCheckBox::toggled, this, &tcIPUpdateDlg::slot_enableDHCP);
    connect(mpUi->btnClose, &QPushButton::clicked, this, &tcIPUpdateDlg::slot_closeClicked);
    connect(mpUi->btnUpdate, &QPushButton::clicked, this, &tcIPUpdateDlg::slot_updateClicked);
    connect(&mTimer, &QTimer::timeout, this, &tcIPUpdateDlg::slot_timeout);
    // Single shot means that slot_timeout() has to start the timer again for each further step.
    mTimer.setSingleShot(true);
    mTimer.setTimerType(Qt::PreciseTimer);
}

tcIPUpdateDlg::~tcIPUpdateDlg()
{
    mTimer.stop();
    delete mpUi;
}

void tcIPUpdateDlg::slot_enableDHCP(bool afChecked)
{
    for (tcIpInput *p : {mpUi->frmIPAddrBegin, mpUi->frmSubnetMask, mpUi->frmGateway, mpUi->frmPrefDNS, mpUi->frmAltDNS})
        p->setEnabled(!afChecked);
}

void tcIPUpdateDlg::slot_closeClicked()
{
    reject();
}

void tcIPUpdateDlg::setStatus(QTreeWidgetItem *apRow, const QString &astrText)
{
    apRow->setText(tcSiteLocateItem::eColStatus, astrText);
}

// Checks the fields from top to bottom and reports the first failure with the focus on a field to
// correct. The members are set only after the confirmation, so a refusal leaves the earlier
// settings untouched.
bool tcIPUpdateDlg::takeInput()
{
    // Only the user name is simplified: a password is used as typed.
    const QString strUser = mpUi->edtAdminUser->text().simplified();
    const QString strPassword = mpUi->edtAdminPass->text();
    const bool bDHCP = mpUi->chkEnableDHCP->isChecked();
    if (strUser.isEmpty()) {
        tnMsgBox::information(this, tr("Entry Required"), tr("Please enter a user name with administrator access."));
        mpUi->edtAdminUser->setFocus();
        return false;
    }
    if (strPassword.simplified().isEmpty()) {
        tnMsgBox::information(this, tr("Entry Required"), tr("Please enter the password for the admin user."));
        mpUi->edtAdminPass->setFocus();
        return false;
    }
    // Stays all zero with DHCP; buildDatagram() does not read the plan in that mode.
    tnIPUpdate::tsAddressPlan plan;
    if (!bDHCP) {
        const struct
        {
            tcIpInput *pInput;
            const char *pText;
        } aInputs[] = {{mpUi->frmIPAddrBegin, "Please enter a valid starting IP address."},
                       {mpUi->frmSubnetMask, "Please enter a valid subnet mask."},
                       {mpUi->frmGateway, "Please enter a valid gateway address."},
                       {mpUi->frmPrefDNS, "Please enter a valid primary DNS address."},
                       {mpUi->frmAltDNS, "Please enter a valid alternate DNS address or 0.0.0.0."}};
        for (const auto &in : aInputs)
            if (!tcIpInput::isValidAddress(in.pInput->text())) {
                tnMsgBox::information(this, tr("Invalid Entry"), tr(in.pText));
                in.pInput->setOctetFocus(0);
                return false;
            }
        plan.mnStart = addressOf(mpUi->frmIPAddrBegin->text());
        plan.mnMask = addressOf(mpUi->frmSubnetMask->text());
        plan.mnGateway = addressOf(mpUi->frmGateway->text());
        plan.mnPrimaryDNS = addressOf(mpUi->frmPrefDNS->text());
        plan.mnAltDNS = addressOf(mpUi->frmAltDNS->text());
        QString strError;
        tcIpInput *pFocus = mpUi->frmIPAddrBegin;
        // Counts every selected row, while sendUpdate() takes an address just for rows that get a
        // datagram, so the range checked is at least as long as the one used. A start ending in
        // 250 with 10 rows gives 260, over 256, and is too high.
        switch (tnIPUpdate::checkRange(plan, mnSiteCount)) {
        case tnIPUpdate::eRangeOk:
            break;
        case tnIPUpdate::eRangeOtherSubnet:
            strError = tr("Starting IP address and gateway address must be on the same subnet.");
            pFocus = mpUi->frmGateway;
            break;
        case tnIPUpdate::eRangeNetwork:
            strError = tr("Please enter a valid starting IP address.");
            break;
        case tnIPUpdate::eRangeTooHigh:
            strError = tr("Starting IP address is too high for the number of sites selected.");
            break;
        case tnIPUpdate::eRangeGateway:
            strError = tr("The address range includes the gateway address.");
            break;
        }
        if (!strError.isEmpty()) {
            tnMsgBox::information(this, tr("Invalid Entry"), strError);
            pFocus->setOctetFocus(0);
            return false;
        }
    }
    const QString strQuestion = mnSiteCount == 1
                                    ? tr("Are you sure you want to update network settings for the selected site?")
                                    : tr("Are you sure you want to update network settings for all the selected sites?");
    if (tnMsgBox::question(this, tr("Confirm Update"), strQuestion, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    mstrAdminUser = strUser;
    mstrAdminPW = strPassword;
    mbUseDHCP = bDHCP;
    mPlan = plan;
    return true;
}

void tcIPUpdateDlg::slot_updateClicked()
{
    if (mbUpdating) {
        // Stop ends the run as its end does.
        endRun();
        return;
    }
    if (!takeInput())
        return;
    startRun();
}

void tcIPUpdateDlg::startRun()
{
    // Two steps per row, one for the first send and one for the confirmation: with 3 rows the
    // range is 6, and 3 sent with 2 confirmed show 5.
    mpUi->progressBar->setRange(0, 2 * mnSiteCount);
    mpUi->progressBar->setValue(0);
    mpUi->btnClose->setEnabled(false);
    mpUi->btnUpdate->setText(tr("Stop"));
    mpUi->lblResults->clear();
    mbUpdating = true;
    mnSent = mnFirstPassIndex = mnResendIndex = mnConfirmed = 0;
    mbaAdminPW64 = mstrAdminPW.toUtf8().toBase64();
    {
        // The lock ends with this block, before slot_timeout() may take the same mutex: a default
        // QMutex is not recursive.
        tcMutexLocker lock(&gPendingMutex);
        mhPending.clear();
        mhDatagrams.clear();
        for (QTreeWidgetItem *pRow : qAsConst(*mpItems))
            if (recordOf(pRow))
                mhPending.insert(macOf(pRow), pRow);
    }
    mpUi->mePhase = ePhaseFirst;
    // Sends are 10 ms apart; the direct call below makes the first one at once instead of after an
    // interval.
    mTimer.setInterval(10);
    slot_timeout();
}

// Does one step per call and emits at most one datagram. When a sending phase finds no further
// row, the same call falls through to the next phase.
void tcIPUpdateDlg::slot_timeout()
{
    if (mpUi->mePhase == ePhaseFirst) {
        while (mnFirstPassIndex < mnSiteCount) {
            QTreeWidgetItem *pRow = mpItems->at(mnFirstPassIndex++);
            // One datagram per device: a row whose MAC a later row repeats is passed over.
            if (!recordOf(pRow) || mhPending.value(macOf(pRow)) != pRow)
                continue;
            sendUpdate(pRow);
            mTimer.start();
            return;
        }
        mpUi->mePhase = ePhaseResend;
    }
    if (mpUi->mePhase == ePhaseResend) {
        // A confirmed device has left mhPending, so its lookup gives null and its row is skipped.
        // As the index runs through once, a device gets one resend at most.
        tcMutexLocker lock(&gPendingMutex);
        while (mnResendIndex < mnSiteCount) {
            QTreeWidgetItem *pRow = mpItems->at(mnResendIndex++);
            const QString strMac = macOf(pRow);
            if (recordOf(pRow) && mhPending.value(strMac) == pRow) {
                sendUpdate(pRow);
                mTimer.start();
                return;
            }
        }
        mpUi->mePhase = ePhaseWaiting;
        // One empty datagram goes out now and up to 4 more follow at one-second steps. With
        // devices still pending the run ends about 5 seconds from here, otherwise on the tick
        // after the last confirmation.
        mnProbesLeft = 4;
        mTimer.setInterval(1000);
        mpUi->lblResults->setText(tr("Waiting for confirmation(s)..."));
        emit sig_sendDatagram(QByteArray());
        mTimer.start();
        return;
    }
    if (mpUi->mePhase != ePhaseWaiting)
        return;
    bool bPending;
    {
        tcMutexLocker lock(&gPendingMutex);
        bPending = !mhPending.isEmpty();
    }
    if (bPending && mnProbesLeft > 0) {
        --mnProbesLeft;
        emit sig_sendDatagram(QByteArray());
        mTimer.start();
        return;
    }
    endRun();
}

// Needs a row with a record, which both call sites check. The first call for a MAC builds and
// stores its datagram; the resend repeats those bytes, so the device keeps the address it was
// given.
void tcIPUpdateDlg::sendUpdate(QTreeWidgetItem *apRow)
{
    const tpSiteData pData = recordOf(apRow);
    const auto it = mhDatagrams.constFind(pData->mstrMAC);
    if (it != mhDatagrams.constEnd()) {
        emit sig_sendDatagram(it.value());
        return;
    }
    // mnSent is the address position and grows only here, so skipped rows leave no gap: with a
    // start ending in 10 and the second of three rows skipped, the others get 10 and 11.
    const QByteArray abDatagram = tnIPUpdate::buildDatagram(*pData, mbUseDHCP, mPlan, mnSent, mbaAdminPW64);
    ++mnSent;
    setStatus(apRow, tr("Updating..."));
    // Stored before the signal is emitted, because slot_locateFoundSite() ignores a device without
    // a stored datagram.
    mhDatagrams.insert(pData->mstrMAC, abDatagram);
    mpUi->progressBar->setValue(mnConfirmed + mnSent);
    emit sig_sendDatagram(abDatagram);
}

// Serves both the normal end and Stop; after Stop, rows not yet sent to are still pending and are
// marked failed too.
void tcIPUpdateDlg::endRun()
{
    mTimer.stop();
    mpUi->mePhase = ePhaseIdle;
    mbUpdating = false;
    mpUi->lblResults->setText(tr("%1 site(s) successfully updated.").arg(mnConfirmed));
    mpUi->btnClose->setEnabled(true);
    // Nothing in this class enables the button again, so a dialog makes one run.
    mpUi->btnUpdate->setEnabled(false);
    mpUi->btnUpdate->setText(tr("Done"));
    tcMutexLocker lock(&gPendingMutex);
    for (QTreeWidgetItem *pRow : qAsConst(mhPending))
        setStatus(pRow, tr("Failed"));
}

// Matches on the MAC alone. An announcement is passed over when the device is not pending, has had
// no datagram yet, or reports other settings; in the last case it stays pending and a later
// announcement can confirm it.
void tcIPUpdateDlg::slot_locateFoundSite(QString arSiteType, tpSiteData apData)
{
    Q_UNUSED(arSiteType)
    if (!apData)
        return;
    tcMutexLocker lock(&gPendingMutex);
    const auto it = mhPending.find(apData->mstrMAC);
    if (it == mhPending.end() || !mhDatagrams.contains(apData->mstrMAC))
        return;
    qDebug("slot_locateFoundSite()");
    if (!tnIPUpdate::confirms(*apData, mhDatagrams.value(apData->mstrMAC), mbUseDHCP))
        return;
    // The row is read out first, since erase() invalidates the iterator.
    QTreeWidgetItem *pRow = it.value();
    mhPending.erase(it);
    ++mnConfirmed;
    setStatus(pRow, tr("Success"));
    mpUi->progressBar->setValue(mnConfirmed + mnSent);
}
