#include "tankconfigdlg.h"

#include "messagebox.h"
#include "tankconfigvalues.h"
#include "tankconnection.h"
#include "tankrecorder.h"
#include "tanksdk.h"

#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

namespace {
const QString kMain = QStringLiteral("0");
const QString kSub = QStringLiteral("1");

void setRange(QSpinBox *apBox, QPair<int, int> aRange)
{
    apBox->setRange(aRange.first, aRange.second);
}
} // namespace

tcTankConfigDlg::tcTankConfigDlg(QSharedPointer<TankConnection> apConnection, QWidget *apParent)
    : QDialog(apParent), mpConnection(std::move(apConnection))
{
    mForm.setupUi(this);
    mForm.imgPreview->hide();
    mForm.tabWidget->setCurrentWidget(mForm.tabVideo);
    mRequestTimer.setSingleShot(true);
    mRequestTimer.setInterval(15000);
    connect(&mRequestTimer, &QTimer::timeout, this, &tcTankConfigDlg::slot_requestTimeout);

    const QSharedPointer<TankRecorder> rec = mpConnection ? mpConnection->recorder() : QSharedPointer<TankRecorder>();
    if (!rec) {
        tnMsgBox::warning(this, tr("Error Loading Info"), tr("Recorder information not found."));
        endRejected();
        return;
    }
    mpSDK = rec->getSDK();
    mbLoggedIn = mpSDK->loginHandle() >= 0;
    fillChannelLists();
    connectSignals();
    const int first = channelOfItem(mForm.vidChannel, 0);
    if (first > 0)
        slot_populateVideoFields(first);

    // Start waiting state: in place before the SDK, which answers within its calls.
    setWaitCursor(true);
    mForm.tabWidget->setEnabled(false);
    mForm.tabVideo->setEnabled(false);
    if (mbLoggedIn) {
        mpSDK->requestChannels(false);
    } else {
        mbOwnLogin = true;
        // Only this dialog's own login is its business.
        const QMetaObject::Connection c = connect(mpSDK, &tcTankSDK::sig_rspLogin, this, &tcTankConfigDlg::slot_SDKLogin);
        rec->sdkLogin();
        disconnect(c);
    }
}

tcTankConfigDlg::~tcTankConfigDlg() = default;

void tcTankConfigDlg::done(int anResult)
{
    mRequestTimer.stop(); // a guard of a request nobody waits for any more
    QDialog::done(anResult);
}

int tcTankConfigDlg::channelOfItem(const QComboBox *apList, int anIndex)
{
    if (anIndex < 0 || anIndex >= apList->count())
        return -1;
    bool ok = false;
    const int ch = apList->itemData(anIndex).toInt(&ok);
    return ok ? ch : -1;
}

void tcTankConfigDlg::fillChannelLists()
{
    const QMap<int, tpDVChannel> channels = mpConnection->channelMap();
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        const tpDVChannel &node = it.value();
        if (!node)
            continue;
        const int id = node->siteId() >= 1 ? node->siteId() : node->channelNumber();
        mForm.vidChannel->addItem(node->channelName(), id);
        mForm.imgChannel->addItem(node->channelName(), id);
    }
}

void tcTankConfigDlg::connectSignals()
{
    connect(mForm.buttonBox, &QDialogButtonBox::clicked, this, &tcTankConfigDlg::slot_buttonClicked);
    connect(mForm.tabWidget, &QTabWidget::currentChanged, this, &tcTankConfigDlg::slot_tabChanged);
    connect(mForm.vidChannel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &tcTankConfigDlg::slot_videoChannelSelected);
    connect(mForm.imgChannel, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &tcTankConfigDlg::slot_imageChannelSelected);
    connect(mpConnection.data(), &TankConnection::sig_gotStreamInfo, this, &tcTankConfigDlg::slot_populateVideoFields,
            Qt::QueuedConnection);
    connect(mpConnection.data(), &TankConnection::sig_gotImageInfo, this, &tcTankConfigDlg::slot_populateImageFields,
            Qt::QueuedConnection);
    connect(mpConnection.data(), &TankConnection::sig_streamInfoFailed, this, &tcTankConfigDlg::slot_videoInfoFailed,
            Qt::QueuedConnection);
    connect(mpConnection.data(), &TankConnection::sig_imageInfoFailed, this, &tcTankConfigDlg::slot_imageInfoFailed,
            Qt::QueuedConnection);
    connect(mpSDK, &tcTankSDK::sig_rspChannels, this, &tcTankConfigDlg::slot_gotChannels);
    connect(mpSDK, &tcTankSDK::sig_rspUsers, this, &tcTankConfigDlg::slot_gotUsers);
    connect(mpSDK, &tcTankSDK::sig_rspGroups, this, &tcTankConfigDlg::slot_gotGroups);
    connect(mpSDK, &tcTankSDK::sig_rspCreateUser, this, &tcTankConfigDlg::slot_gotAddUser);
    connect(mpSDK, &tcTankSDK::sig_rspModifyUser, this, &tcTankConfigDlg::slot_gotModUser);
    connect(mpSDK, &tcTankSDK::sig_rspDeleteUser, this, &tcTankConfigDlg::slot_gotDelUser);
    connect(mForm.users, &QTreeWidget::doubleClicked, this, &tcTankConfigDlg::slot_userDoubleClicked);
    connect(mForm.addUser, &QPushButton::clicked, this, &tcTankConfigDlg::slot_addUser);
    connect(mForm.modifyUser, &QPushButton::clicked, this, &tcTankConfigDlg::slot_modUser);
    connect(mForm.removeUser, &QPushButton::clicked, this, &tcTankConfigDlg::slot_delUser);
}

void tcTankConfigDlg::setWaitCursor(bool abWait) { setCursor(abWait ? Qt::WaitCursor : Qt::ArrowCursor); }

void tcTankConfigDlg::enterWait(QWidget *apPage)
{
    apPage->setEnabled(false);
    setWaitCursor(true);
    mRequestTimer.start();
}

void tcTankConfigDlg::endRejected()
{
    mbEnded = true;
    done(QDialog::Rejected);
}

// ---------------------------------------------------------------- SDK start

void tcTankConfigDlg::slot_SDKLogin(bool afSuccess)
{
    mbLoggedIn = afSuccess;
    if (afSuccess) {
        mpSDK->requestChannels(false);
        return;
    }
    mbOwnLogin = false; // nothing to log out
    tnMsgBox::information(this, tr("Error"), tr("Could not connect to recorder."));
    endRejected();
}

void tcTankConfigDlg::slot_gotChannels(QList<tnTank::tsChannelInfo> alstChannels)
{
    mlstChannels = alstChannels;
    mbChannelsPending = false;
    finishStartWait();
}

void tcTankConfigDlg::finishStartWait()
{
    if (mbChannelsPending || mbVideoPending)
        return;
    setWaitCursor(false);
    mForm.tabWidget->setEnabled(true);
    mForm.tabVideo->setEnabled(!mbVideoFailed);
}

void tcTankConfigDlg::failPage(QWidget *apPage, int anChannel)
{
    mRequestTimer.stop();
    setWaitCursor(false);
    apPage->setEnabled(false);
    if (apPage == mForm.tabVideo) { // also ends the start waiting state
        mbVideoFailed = true;
        mbChannelsPending = false;
        mbVideoPending = false;
        mForm.tabWidget->setEnabled(true);
    } else {
        mbImagePending = false;
    }
    tellFailure(anChannel);
}

void tcTankConfigDlg::tellFailure(int anChannel)
{
    const int item = mForm.vidChannel->findData(anChannel);
    const QString name = item >= 0 ? mForm.vidChannel->itemText(item) : QString();
    const QString text = name.isEmpty()
                             ? tr("Failed to get video information for channel %1.").arg(anChannel)
                             : tr("Failed to get video information for channel %1 (%2).").arg(anChannel).arg(name);
    tnMsgBox::warning(this, tr("Request Failed"), text);
}

// Only the failure of the channel a page waits for shuts the page; another channel's is told.
void tcTankConfigDlg::slot_videoInfoFailed(int aiChan)
{
    if (mbEnded)
        return;
    if (aiChan == channelOfItem(mForm.vidChannel, mForm.vidChannel->currentIndex()) && aiChan != mnVideoShown)
        failPage(mForm.tabVideo, aiChan);
    else
        tellFailure(aiChan);
}

void tcTankConfigDlg::slot_imageInfoFailed(int aiChan)
{
    if (mbEnded)
        return;
    if (aiChan == channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex()) && aiChan != mnImageShown)
        failPage(mForm.tabImage, aiChan);
    else
        tellFailure(aiChan);
}

void tcTankConfigDlg::slot_requestTimeout()
{
    setWaitCursor(false);
    tnMsgBox::warning(this, tr("Timeout"), tr("Request timed out."));
    if (QWidget *page = mForm.tabWidget->currentWidget())
        page->setEnabled(true);
}

// ---------------------------------------------------------------- video

void tcTankConfigDlg::slot_videoChannelSelected(int aiChanIdx)
{
    // The channel stored with the item, as Apply writes it.
    const int ch = channelOfItem(mForm.vidChannel, aiChanIdx);
    if (ch >= 0)
        slot_populateVideoFields(ch);
}

bool tcTankConfigDlg::videoRead(int anChannel) const
{
    return !mpConnection->mhshStreamCaps.value(anChannel).isEmpty() &&
           !mpConnection->mhshStreamConfigs.value(anChannel).isEmpty();
}

void tcTankConfigDlg::slot_populateVideoFields(int aiChan)
{
    if (mbEnded || aiChan < 0)
        return;
    // A late answer for a channel no longer selected is not shown.
    if (aiChan != channelOfItem(mForm.vidChannel, mForm.vidChannel->currentIndex()))
        return;
    if (videoRead(aiChan)) {
        mRequestTimer.stop();
        fillVideoPage(aiChan);
        mbVideoPending = false;
        finishStartWait();
        return;
    }
    mbVideoPending = true;
    enterWait(mForm.tabVideo);
    mpConnection->requestStreamCaps(aiChan);
}

void tcTankConfigDlg::fillVideoPage(int anChannel)
{
    const QHash<QString, tnTank::tsStreamCaps> caps = mpConnection->mhshStreamCaps.value(anChannel);
    const QHash<QString, tnTank::tsStreamConfig> configs = mpConnection->mhshStreamConfigs.value(anChannel);
    for (const QString &stream : {kMain, kSub}) {
        const tsTankStreamWidgets &w = stream == kMain ? mForm.high : mForm.low;
        const tnTank::tsStreamCaps cap = caps.value(stream);
        const tnTank::tsStreamConfig cfg = configs.value(stream);

        w.resolutions->clear();
        int limit = 30;
        const QSize configured(cfg.width, cfg.height);
        int current = -1;
        for (const tnTank::tsResolutionCap &r : cap.resolutions) {
            const QSize size(r.width, r.height);
            w.resolutions->addItem(QStringLiteral("%1 x %2").arg(r.width).arg(r.height), size);
            if (current < 0 && size == configured) {
                current = w.resolutions->count() - 1;
                limit = r.maxFrameRate;
            }
        }
        if (current >= 0)
            w.resolutions->setCurrentIndex(current);
        setRange(w.frameRate, tnTankCfg::rangeWith(1, limit, cfg.frameRate));
        w.frameRate->setValue(cfg.frameRate);

        w.encoders->clear();
        for (int e : cap.spareList2) // the supported encodings
            w.encoders->addItem(tnTank::encodingText(e), e);
        const QString encoding = tnTank::encodingText(cfg.encoding);
        if (w.encoders->findText(encoding, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            w.encoders->addItem(encoding, cfg.encoding);
        w.encoders->setCurrentIndex(w.encoders->findText(encoding, Qt::MatchExactly | Qt::MatchCaseSensitive));

        setRange(w.bitrate, tnTankCfg::rangeWith(cap.minBitrate, cap.maxBitrate, cfg.maxBitrate));
        w.bitrate->setValue(cfg.maxBitrate);
        w.bitrateType->setCurrentText(tnTank::bitrateTypeText(cfg.bitrateType));
        const int quality = w.quality->findText(tnTank::qualityText(cfg.quality), Qt::MatchFixedString);
        if (quality >= 0)
            w.quality->setCurrentIndex(quality);
        setRange(w.gop, tnTankCfg::rangeWith(cap.minGop, cap.maxGop, cfg.gop));
        w.gop->setValue(cfg.gop);
    }
    mnVideoShown = anChannel;
    mbVideoFailed = false;
}

void tcTankConfigDlg::applyVideoSettings()
{
    const int ch = channelOfItem(mForm.vidChannel, mForm.vidChannel->currentIndex());
    const QHash<QString, tnTank::tsStreamConfig> configs = mpConnection->mhshStreamConfigs.value(ch);
    if (ch < 0 || ch != mnVideoShown || !configs.contains(kMain) || !configs.contains(kSub)) {
        qWarning() << "tcTankConfigDlg: video settings of channel" << ch << "were not loaded; nothing sent";
        return;
    }
    tnTank::tsStreamConfig main = configs.value(kMain);
    tnTank::tsStreamConfig sub = configs.value(kSub);
    for (tnTank::tsStreamConfig *cfg : {&main, &sub}) {
        const tsTankStreamWidgets &w = cfg == &main ? mForm.high : mForm.low;
        if (w.resolutions->count() > 0) { // no list: the configured size stays
            const QSize size = w.resolutions->currentData().toSize();
            cfg->width = size.width();
            cfg->height = size.height();
        }
        cfg->frameRate = w.frameRate->value();
        cfg->bitrateType = tnTank::isCBR(w.bitrateType->currentText()) ? 1 : 0;
        cfg->maxBitrate = w.bitrate->value();
        cfg->encoding = tnTank::encodingFromText(w.encoders->currentText());
        cfg->gop = w.gop->value();
        cfg->quality = tnTank::qualityFromText(w.quality->currentText());
    }
    mpConnection->setVideoStreamConfig(main, sub, ch, tnTankCfg::channelId(ch, mlstChannels));
}

// ---------------------------------------------------------------- image

void tcTankConfigDlg::slot_imageChannelSelected(int aiChanIdx)
{
    const int ch = channelOfItem(mForm.imgChannel, aiChanIdx);
    if (ch >= 0)
        slot_populateImageFields(ch);
}

void tcTankConfigDlg::slot_populateImageFields(int aiChan)
{
    if (mbEnded || aiChan < 0)
        return;
    if (aiChan != channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex()))
        return;
    if (mpConnection->mhshImageConfigs.contains(aiChan)) {
        mRequestTimer.stop();
        mForm.tabImage->setEnabled(true);
        fillImagePage(aiChan);
        mbImagePending = false;
        setWaitCursor(false);
        return;
    }
    mbImagePending = true;
    enterWait(mForm.tabImage);
    mpConnection->requestImageConfig(aiChan);
}

void tcTankConfigDlg::fillImagePage(int anChannel)
{
    const tnTank::tsImageConfig c = mpConnection->mhshImageConfigs.value(anChannel);
    const struct
    {
        QSlider *slider;
        int value, min, max;
    } rows[] = {{mForm.brightness, c.bright, c.brightMin, c.brightMax},
                {mForm.contrast, c.contrast, c.contrastMin, c.contrastMax},
                {mForm.hue, c.hue, c.hueMin, c.hueMax},
                {mForm.saturation, c.saturation, c.saturationMin, c.saturationMax}};
    for (const auto &r : rows) {
        const QPair<int, int> range = tnTankCfg::rangeWith(r.min, r.max, r.value, true);
        r.slider->setRange(range.first, range.second);
        r.slider->setValue(r.value);
    }
    mnImageShown = anChannel;
}

void tcTankConfigDlg::applyImageSettings()
{
    const int ch = channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex());
    if (ch < 0 || ch != mnImageShown || !mpConnection->mhshImageConfigs.contains(ch)) {
        qWarning() << "tcTankConfigDlg: image settings of channel" << ch << "were not loaded; nothing sent";
        return;
    }
    tnTank::tsImageConfig c = mpConnection->mhshImageConfigs.value(ch);
    c.bright = mForm.brightness->value();
    c.contrast = mForm.contrast->value();
    c.hue = mForm.hue->value();
    c.saturation = mForm.saturation->value();
    mpConnection->setImageConfig(c, ch);
}

// ---------------------------------------------------------------- buttons and pages

void tcTankConfigDlg::slot_buttonClicked(QAbstractButton *apButton)
{
    const QDialogButtonBox::ButtonRole role = mForm.buttonBox->buttonRole(apButton);
    const bool ok = role == QDialogButtonBox::AcceptRole;
    if (role == QDialogButtonBox::RejectRole) {
        reject();
    } else if (ok || role == QDialogButtonBox::ApplyRole) {
        if (ok)
            accept();
        QWidget *page = mForm.tabWidget->currentWidget();
        if (page == mForm.tabVideo)
            applyVideoSettings();
        else if (page == mForm.tabImage)
            applyImageSettings();
        QTimer::singleShot(3000, this, [this]() { setWaitCursor(false); });
    } else {
        return;
    }
    if (role != QDialogButtonBox::ApplyRole && mbOwnLogin && mpSDK) {
        mbOwnLogin = false;
        mbLoggedIn = false;
        mpSDK->logout(false);
    }
}

void tcTankConfigDlg::slot_tabChanged(int aiIndex)
{
    if (aiIndex < 0)
        return;
    QWidget *page = mForm.tabWidget->currentWidget();
    if (page == mForm.tabUsers) {
        slot_populateUserFields();
    } else if (page == mForm.tabImage && mnImageShown < 0 && !mbImagePending) {
        // Loads the channel it shows instead of keeping the sliders' initial positions.
        const int ch = channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex());
        if (ch >= 0)
            slot_populateImageFields(ch);
    }
}
