/*
 * Edits one recorder's settings in tabs: video streams and image values per channel go through the
 * connection, user accounts through the SDK. Choosing a channel either fills the page from the
 * connection's tables or sends a numbered read and disables the page until the answer, the failure
 * or the timeout. Answers are matched by read number, so only the read a page waits for may fill
 * it. The channel whose values a page holds is remembered, and Apply sends nothing when that
 * differs from the selected one. At start the tabs stay shut until both the SDK's channel list and
 * the first video read are settled.
 */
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
// Keys of the two streams in each channel's caps and config tables: "0" is edited in the high
// group, "1" in the low group.
const QString kMain = QStringLiteral("0");
const QString kSub = QStringLiteral("1");

// The special text has to go first: Qt shows it in place of the number whenever the value equals
// the minimum, so a dash left by blankNumber would hide a real lowest value.
void setRange(QSpinBox *apBox, QPair<int, int> aRange)
{
    apBox->setSpecialValueText(QString());
    apBox->setRange(aRange.first, aRange.second);
}

// A number that holds no value: shown as none.
void blankNumber(QSpinBox *apBox)
{
    // A range of 0 to 0 forces the value to 0, which is then the minimum, and at the minimum the
    // box shows its special text "-" instead of a digit.
    apBox->setRange(0, 0);
    apBox->setSpecialValueText(QStringLiteral("-"));
}

// A stream group that holds no value: shut, its lists empty and its numbers shown as none.
void blankStream(const tsTankStreamWidgets &aWidgets)
{
    aWidgets.group->setEnabled(false);
    aWidgets.resolutions->clear();
    aWidgets.encoders->clear();
    aWidgets.bitrateType->setCurrentIndex(-1);
    aWidgets.quality->setCurrentIndex(-1);
    for (QSpinBox *box : {aWidgets.bitrate, aWidgets.gop, aWidgets.frameRate})
        blankNumber(box);
}
} // namespace

tcTankConfigDlg::tcTankConfigDlg(QSharedPointer<TankConnection> apConnection, QWidget *apParent)
    : QDialog(apParent), mpConnection(std::move(apConnection))
{
    mForm.setupUi(this);
    mForm.imgPreview->hide();
    // Chosen before connectSignals, so this page change does not reach slot_tabChanged.
    mForm.tabWidget->setCurrentWidget(mForm.tabVideo);
    mRequestTimer.setSingleShot(true);
    mRequestTimer.setInterval(15000);
    connect(&mRequestTimer, &QTimer::timeout, this, &tcTankConfigDlg::slot_requestTimeout);

    const QSharedPointer<TankRecorder> rec = mpConnection ? mpConnection->recorder() : QSharedPointer<TankRecorder>();
    // Without a recorder the constructor stops here: no signal is connected and mpSDK stays null,
    // so hasEnded() must be checked before the dialog is run.
    if (!rec) {
        tnMsgBox::warning(this, tr("Error Loading Info"), tr("Recorder information not found."));
        endRejected();
        return;
    }
    mpSDK = rec->getSDK();
    mbLoggedIn = mpSDK->loginHandle() >= 0;
    // The lists are filled before the signals are connected: adding the first item to an empty
    // combo box selects it and would start a read from inside the loop.
    fillChannelLists();
    connectSignals();
    blankVideoPage();
    blankImagePage();
    // Both lists open on their first item, so the video read starts for item 0. The image read
    // waits until its tab is first shown.
    const int first = channelOfItem(mForm.vidChannel, 0);
    if (first > 0)
        slot_populateVideoFields(first);

    // Start waiting state: in place before the SDK, which answers within its calls.
    setWaitCursor(true);
    // If the first channel was already in the tables its page is filled by now, yet the tabs still
    // shut here because the channel list is pending; slot_gotChannels opens them.
    mForm.tabWidget->setEnabled(false);
    mForm.tabVideo->setEnabled(false);
    if (mbLoggedIn) {
        mpSDK->requestChannels(false);
    } else {
        // Set before sdkLogin because a failed login answers inside that call and slot_SDKLogin
        // clears the flag again. Setting it afterwards would mark a login that does not exist as
        // ours to close.
        mbOwnLogin = true;
        // Only this dialog's own login is its business.
        const QMetaObject::Connection c = connect(mpSDK, &tcTankSDK::sig_rspLogin, this, &tcTankConfigDlg::slot_SDKLogin);
        rec->sdkLogin();
        disconnect(c);
    }
}

tcTankConfigDlg::~tcTankConfigDlg() = default;

// QDialog's accept() and reject() both end through done(), so this one override covers OK, Cancel
// and endRejected.
void tcTankConfigDlg::done(int anResult)
{
    mRequestTimer.stop(); // a guard of a request nobody waits for any more
    QDialog::done(anResult);
}

// Returns the number stored in the item's data, not its position. An empty list has current index
// -1 and so gives -1, as does an item whose data is no number.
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
    // The map is walked in ascending key order, which sets the order of the items; the key itself
    // is not stored.
    const QMap<int, tpDVChannel> channels = mpConnection->channelMap();
    for (auto it = channels.constBegin(); it != channels.constEnd(); ++it) {
        const tpDVChannel &node = it.value();
        if (!node)
            continue;
        // A site id below 1 counts as not set. For example site id 0 with channel number 4 stores
        // 4, while site id 7 stores 7. Both lists store the same id, and it is the key used for
        // reads, tables and Apply.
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
    // The four read answers are queued, so their slots run from the event loop and not inside the
    // request call. The SDK signals below use the default connection and may run within the SDK
    // call itself.
    connect(mpConnection.data(), &TankConnection::sig_gotStreamInfo, this, &tcTankConfigDlg::slot_videoInfoRead,
            Qt::QueuedConnection);
    connect(mpConnection.data(), &TankConnection::sig_gotImageInfo, this, &tcTankConfigDlg::slot_imageInfoRead,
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

// Starting a timer that already runs restarts it, so with two pages waiting the guard counts from
// the later request.
void tcTankConfigDlg::enterWait(QWidget *apPage)
{
    apPage->setEnabled(false);
    setWaitCursor(true);
    mRequestTimer.start();
}

void tcTankConfigDlg::endRejected()
{
    // Set before done() so that answers still in the event queue find the flag and leave the
    // widgets alone.
    mbEnded = true;
    done(QDialog::Rejected);
}

// ---------------------------------------------------------------- SDK start

void tcTankConfigDlg::slot_SDKLogin(bool afSuccess)
{
    mbLoggedIn = afSuccess;
    if (afSuccess) {
        // The tabs stay shut after a good login; it is the channel list requested here that lets
        // the start waiting state end.
        mpSDK->requestChannels(false);
        return;
    }
    mbOwnLogin = false; // nothing to log out
    tnMsgBox::information(this, tr("Error"), tr("Could not connect to recorder."));
    endRejected();
}

void tcTankConfigDlg::slot_gotChannels(QList<tnTank::tsChannelInfo> alstChannels)
{
    // Kept for Apply, which passes the list to channelId together with the selected channel.
    mlstChannels = alstChannels;
    mbChannelsPending = false;
    finishStartWait();
}

// Also ends the wait of later video reads: once the channel list has come, mbChannelsPending stays
// false and only the video flag decides. Callers must clear their own flag first, or this returns
// without reopening the page.
void tcTankConfigDlg::finishStartWait()
{
    if (mbChannelsPending || mbVideoPending)
        return;
    setWaitCursor(false);
    mForm.tabWidget->setEnabled(true);
    mForm.tabVideo->setEnabled(true);
}

// Both pages share one timer. If the video answer arrives while an image read is awaited, the
// timer has to keep running for the image page.
void tcTankConfigDlg::stopGuardIfIdle()
{
    if (!mVideoReads.awaited && !mImageReads.awaited)
        mRequestTimer.stop();
}

// Example: read 7 for channel 3 times out and the user picks channel 4, which sends read 8. A late
// failure of 7 is then eOwnLast and 8 is eAwaited. Had channel 3 been asked again as read 9, 7
// would be eNotOurs. Number 0 means no read, so it cannot match an idle page.
tcTankConfigDlg::tePageAnswer tcTankConfigDlg::answerOf(tsPageReads &arReads, int anChannel, quint64 anRead)
{
    if (anRead && anRead == arReads.awaited) {
        arReads.awaited = 0;
        return eAwaited;
    }
    return arReads.isOwn(anChannel, anRead) ? eOwnLast : eNotOurs;
}

void tcTankConfigDlg::failPage(QWidget *apPage, int anChannel)
{
    // Relies on the caller having passed through answerOf, which cleared the awaited number;
    // otherwise the timer would go on for a read that is already over.
    stopGuardIfIdle();
    setWaitCursor(false);
    // The channel list stays usable: another channel may read.
    apPage->setEnabled(true);
    if (apPage == mForm.tabVideo) { // also ends the start waiting state
        blankVideoPage();
        // A failed video read ends the start state even if the channel list has not come, so that
        // the user is not left with shut tabs.
        mbChannelsPending = false;
        mbVideoPending = false;
        mForm.tabWidget->setEnabled(true);
    } else {
        blankImagePage();
        mbImagePending = false;
    }
    tellFailure(anChannel);
}

// Gives "3 (Lobby)" for a named channel 3 and plain "3" without a name. The video list serves
// image messages too, since both lists hold the same items.
QString tcTankConfigDlg::channelText(int anChannel) const
{
    const int item = mForm.vidChannel->findData(anChannel);
    const QString name = item >= 0 ? mForm.vidChannel->itemText(item) : QString();
    return name.isEmpty() ? QString::number(anChannel) : QStringLiteral("%1 (%2)").arg(anChannel).arg(name);
}

void tcTankConfigDlg::tellFailure(int anChannel)
{
    tnMsgBox::warning(this, tr("Request Failed"),
                      tr("Failed to get video information for channel %1.").arg(channelText(anChannel)));
}

void tcTankConfigDlg::tellNotApplied(bool abImage, int anChannel, bool abRead)
{
    const QString channel = channelText(anChannel);
    QString text;
    if (!abRead)
        text = abImage ? tr("The image settings of channel %1 were not read: nothing was sent.").arg(channel)
                       : tr("The video settings of channel %1 were not read: nothing was sent.").arg(channel);
    else
        text = abImage ? tr("The image settings of channel %1 could not be written: nothing was sent.").arg(channel)
                       : tr("The video settings of channel %1 could not be written: nothing was sent.").arg(channel);
    tnMsgBox::warning(this, tr("Not Applied"), text);
}

// The read a page waits for fails: its values are shut. A failure of this dialog's read that the
// page no longer waits for is told; another dialog's read, or an earlier one, is not.
void tcTankConfigDlg::slot_videoInfoFailed(int aiChan, quint64 anRead)
{
    // The answers are queued and can still be delivered after the dialog has ended; no box may
    // open then.
    if (mbEnded)
        return;
    switch (answerOf(mVideoReads, aiChan, anRead)) {
    case eAwaited:
        failPage(mForm.tabVideo, aiChan);
        break;
    case eOwnLast:
        tellFailure(aiChan);
        break;
    case eNotOurs:
        qDebug() << "tcTankConfigDlg: a video read this dialog did not wait for failed, channel" << aiChan;
        break;
    }
}

void tcTankConfigDlg::slot_imageInfoFailed(int aiChan, quint64 anRead)
{
    if (mbEnded)
        return;
    switch (answerOf(mImageReads, aiChan, anRead)) {
    case eAwaited:
        failPage(mForm.tabImage, aiChan);
        break;
    case eOwnLast:
        tellFailure(aiChan);
        break;
    case eNotOurs:
        qDebug() << "tcTankConfigDlg: an image read this dialog did not wait for failed, channel" << aiChan;
        break;
    }
}

// The awaited numbers and pending flags are left as they are, so an answer that arrives after the
// timeout still counts as awaited and fills its page.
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

// Both tables are needed: the caps give the choices and limits, the configs the current values.
// value() returns an empty hash for an unknown channel without adding an entry.
bool tcTankConfigDlg::videoRead(int anChannel) const
{
    return !mpConnection->mhshStreamCaps.value(anChannel).isEmpty() &&
           !mpConnection->mhshStreamConfigs.value(anChannel).isEmpty();
}

// Shows the channel: from the connection's tables when read, else asks for it.
void tcTankConfigDlg::slot_populateVideoFields(int aiChan)
{
    if (mbEnded || aiChan < 0)
        return;
    // Only the channel selected in the list may fill the page, or the widgets would show one
    // channel under the name of another.
    if (aiChan != channelOfItem(mForm.vidChannel, mForm.vidChannel->currentIndex()))
        return;
    if (videoRead(aiChan)) {
        // Drops a read still under way for an earlier channel. Its answer no longer counts as
        // awaited and so cannot overwrite the values filled in here.
        mVideoReads.awaited = 0;
        stopGuardIfIdle();
        fillVideoPage(aiChan);
        mbVideoPending = false;
        finishStartWait();
        return;
    }
    blankVideoPage(); // what the page held is not this channel's
    mbVideoPending = true;
    enterWait(mForm.tabVideo);
    // Answered through the queue, so after the read's number is kept.
    const quint64 read = mpConnection->requestStreamCaps(aiChan);
    mVideoReads.awaited = read;
    // Replaces the channel's previous number, so only its newest read counts as this dialog's own.
    mVideoReads.lastOf.insert(aiChan, read);
}

void tcTankConfigDlg::slot_videoInfoRead(int aiChan, quint64 anRead)
{
    if (mbEnded || answerOf(mVideoReads, aiChan, anRead) != eAwaited)
        return; // another dialog's read, or one whose channel the page left: kept in the tables
    // An answer alone is not enough: if caps or configs are still empty there is nothing to edit,
    // and it is handled like a failed read.
    if (!videoRead(aiChan)) {
        failPage(mForm.tabVideo, aiChan);
        return;
    }
    stopGuardIfIdle();
    fillVideoPage(aiChan);
    mbVideoPending = false;
    finishStartWait();
}

void tcTankConfigDlg::fillVideoPage(int anChannel)
{
    const QHash<QString, tnTank::tsStreamCaps> caps = mpConnection->mhshStreamCaps.value(anChannel);
    const QHash<QString, tnTank::tsStreamConfig> configs = mpConnection->mhshStreamConfigs.value(anChannel);
    for (const QString &stream : {kMain, kSub}) {
        const tsTankStreamWidgets &w = stream == kMain ? mForm.high : mForm.low;
        if (!configs.contains(stream)) { // a stream the channel does not report
            blankStream(w);
            continue;
        }
        w.group->setEnabled(true);
        const tnTank::tsStreamCaps cap = caps.value(stream);
        // A set bit in unread marks a value missing from the reply. With only eVidGop set, the GOP
        // box is shut and blank and the other widgets stay editable.
        const tnTank::tsStreamConfig cfg = configs.value(stream);
        // A value the reply did not hold is shown as none, and shut.
        const auto read = [&cfg](quint32 anBit) { return !(cfg.unread & anBit); };
        const struct
        {
            QWidget *widget;
            quint32 bit;
        } values[] = {{w.resolutions, tnTank::eVidResolution}, {w.frameRate, tnTank::eVidFrameRate},
                      {w.encoders, tnTank::eVidEncoding},      {w.bitrate, tnTank::eVidMaxBitrate},
                      {w.bitrateType, tnTank::eVidBitrateType}, {w.quality, tnTank::eVidQuality},
                      {w.gop, tnTank::eVidGop}};
        for (const auto &v : values)
            v.widget->setEnabled(read(v.bit));

        w.resolutions->clear();
        // Upper frame rate until the configured size is found in the caps. If 1280 x 720 is
        // configured and its entry allows 25, the limit becomes 25; without a match it stays 30.
        int limit = 30;
        const QSize configured(cfg.width, cfg.height);
        int current = -1;
        for (const tnTank::tsResolutionCap &r : cap.resolutions) {
            const QSize size(r.width, r.height);
            w.resolutions->addItem(QStringLiteral("%1 x %2").arg(r.width).arg(r.height), size);
            // The first match wins, so a size listed twice keeps the frame rate limit of its first
            // entry.
            if (current < 0 && read(tnTank::eVidResolution) && size == configured) {
                current = w.resolutions->count() - 1;
                limit = r.maxFrameRate;
            }
        }
        // Adding items has already selected the first one. For an unread size current is -1, which
        // removes that selection so no size is shown as if it were configured.
        if (current >= 0 || !read(tnTank::eVidResolution))
            w.resolutions->setCurrentIndex(current);
        if (read(tnTank::eVidFrameRate)) {
            // The range must be set before the value, because a spin box clamps a value to the
            // range it has at that moment. The bitrate and GOP boxes below follow the same order.
            setRange(w.frameRate, tnTankCfg::rangeWith(1, limit, cfg.frameRate));
            w.frameRate->setValue(cfg.frameRate);
        } else {
            blankNumber(w.frameRate);
        }

        w.encoders->clear();
        for (int e : cap.spareList2) // the supported encodings
            w.encoders->addItem(tnTank::encodingText(e), e);
        if (read(tnTank::eVidEncoding)) {
            const QString encoding = tnTank::encodingText(cfg.encoding);
            // An encoding in use but absent from the supported list is added, so the box can show
            // it and Apply can send it back unchanged.
            if (w.encoders->findText(encoding, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                w.encoders->addItem(encoding, cfg.encoding);
            w.encoders->setCurrentIndex(w.encoders->findText(encoding, Qt::MatchExactly | Qt::MatchCaseSensitive));
        } else {
            w.encoders->setCurrentIndex(-1);
        }

        if (read(tnTank::eVidMaxBitrate)) {
            setRange(w.bitrate, tnTankCfg::rangeWith(cap.minBitrate, cap.maxBitrate, cfg.maxBitrate));
            w.bitrate->setValue(cfg.maxBitrate);
        } else {
            blankNumber(w.bitrate);
        }
        if (read(tnTank::eVidBitrateType))
            w.bitrateType->setCurrentText(tnTank::bitrateTypeText(cfg.bitrateType));
        else
            w.bitrateType->setCurrentIndex(-1);
        const int quality = w.quality->findText(tnTank::qualityText(cfg.quality), Qt::MatchFixedString);
        if (!read(tnTank::eVidQuality))
            w.quality->setCurrentIndex(-1);
        else if (quality >= 0)
            w.quality->setCurrentIndex(quality);
        if (read(tnTank::eVidGop)) {
            setRange(w.gop, tnTankCfg::rangeWith(cap.minGop, cap.maxGop, cfg.gop));
            w.gop->setValue(cfg.gop);
        } else {
            blankNumber(w.gop);
        }
    }
    // From here Apply accepts the page for this channel, and only for this one.
    mnVideoShown = anChannel;
}

void tcTankConfigDlg::blankVideoPage()
{
    blankStream(mForm.high);
    blankStream(mForm.low);
    // With -1 no valid channel matches, so Apply refuses until a read has filled the page again.
    mnVideoShown = -1;
}

void tcTankConfigDlg::applyVideoSettings()
{
    const int ch = channelOfItem(mForm.vidChannel, mForm.vidChannel->currentIndex());
    if (ch < 0)
        return; // no channel: nothing was shown to edit
    const QHash<QString, tnTank::tsStreamConfig> configs = mpConnection->mhshStreamConfigs.value(ch);
    // True after a failed read, or when the page was blanked for a read that has not been
    // answered. Sending then would write blank widgets to the recorder.
    if (ch != mnVideoShown || configs.isEmpty()) {
        qWarning() << "tcTankConfigDlg: video settings of channel" << ch << "were not read; nothing sent";
        tellNotApplied(false, ch, false);
        return;
    }
    // Only the streams the channel reports are sent.
    int streams = 0;
    // These are copies: the widgets' values go into them and not into the connection's table. The
    // defaults only fill the argument of a stream the channel lacks, whose bit stays out of
    // streams.
    tnTank::tsStreamConfig main = configs.value(kMain, tnTank::parsedStreamDefaults());
    tnTank::tsStreamConfig sub = configs.value(kSub, tnTank::parsedStreamDefaults());
    for (tnTank::tsStreamConfig *cfg : {&main, &sub}) {
        const bool bMain = cfg == &main;
        if (!configs.contains(bMain ? kMain : kSub))
            continue;
        streams |= bMain ? tnTank::eMainStream : tnTank::eSubStream;
        const tsTankStreamWidgets &w = bMain ? mForm.high : mForm.low;
        // Only the values that were read take the widgets' values; the others are not sent.
        const auto read = [cfg](quint32 anBit) { return !(cfg->unread & anBit); };
        // A size that was not read, or a box with no selection, leaves width and height as they
        // were in the stored config.
        if (read(tnTank::eVidResolution) && w.resolutions->currentIndex() >= 0) { // no list: the size stays
            const QSize size = w.resolutions->currentData().toSize();
            cfg->width = size.width();
            cfg->height = size.height();
        }
        if (read(tnTank::eVidFrameRate))
            cfg->frameRate = w.frameRate->value();
        if (read(tnTank::eVidBitrateType))
            cfg->bitrateType = tnTank::isCBR(w.bitrateType->currentText()) ? 1 : 0;
        if (read(tnTank::eVidMaxBitrate))
            cfg->maxBitrate = w.bitrate->value();
        if (read(tnTank::eVidEncoding))
            cfg->encoding = tnTank::encodingFromText(w.encoders->currentText());
        if (read(tnTank::eVidGop))
            cfg->gop = w.gop->value();
        if (read(tnTank::eVidQuality))
            cfg->quality = tnTank::qualityFromText(w.quality->currentText());
    }
    // Through the device library the recorder answers within the call.
    bool bRefused = false;
    QMetaObject::Connection answer;
    // The lambda writes to a local variable by reference, so the connection must be cut before
    // this method returns. If the SDK object is gone, answer stays empty and disconnecting it does
    // nothing.
    if (mpSDK)
        answer = connect(mpSDK, &tcTankSDK::sig_rspSetVidConfig, this, [&bRefused](bool abOk) { bRefused = !abOk; });
    // The result is a mask of the streams that were sent. If both were asked for and only the main
    // bit returns, streams & ~sent leaves the sub bit and the Low Stream message is shown; 0 means
    // nothing went out.
    const int sent = mpConnection->setVideoStreamConfig(main, sub, ch, tnTankCfg::channelId(ch, mlstChannels), streams);
    disconnect(answer);
    if (!sent)
        tellNotApplied(false, ch, true);
    else if (streams & ~sent) // one stream went, the other could not be written
        tnMsgBox::warning(
            this, tr("Not Applied"),
            (sent & tnTank::eMainStream
                 ? tr("The Low Stream settings of channel %1 could not be written: they were not sent. The High "
                      "Stream settings were sent.")
                 : tr("The High Stream settings of channel %1 could not be written: they were not sent. The Low "
                      "Stream settings were sent."))
                .arg(channelText(ch)));
    else if (bRefused)
        tnMsgBox::warning(this, tr("Request Failed"),
                          tr("The recorder refused the video settings of channel %1.").arg(channelText(ch)));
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
    // Unlike video, one table holds both values and limits, so the presence of the channel's entry
    // is enough.
    if (mpConnection->mhshImageConfigs.contains(aiChan)) {
        mImageReads.awaited = 0;
        stopGuardIfIdle();
        // The page may still be disabled by enterWait for another channel. The image page does not
        // go through finishStartWait, so it reopens itself and resets the cursor.
        mForm.tabImage->setEnabled(true);
        fillImagePage(aiChan);
        mbImagePending = false;
        setWaitCursor(false);
        return;
    }
    blankImagePage();
    mbImagePending = true;
    enterWait(mForm.tabImage);
    const quint64 read = mpConnection->requestImageConfig(aiChan);
    mImageReads.awaited = read;
    mImageReads.lastOf.insert(aiChan, read);
}

void tcTankConfigDlg::slot_imageInfoRead(int aiChan, quint64 anRead)
{
    if (mbEnded || answerOf(mImageReads, aiChan, anRead) != eAwaited)
        return;
    if (!mpConnection->mhshImageConfigs.contains(aiChan)) {
        failPage(mForm.tabImage, aiChan);
        return;
    }
    stopGuardIfIdle();
    mForm.tabImage->setEnabled(true);
    fillImagePage(aiChan);
    mbImagePending = false;
    setWaitCursor(false);
}

void tcTankConfigDlg::fillImagePage(int anChannel)
{
    const tnTank::tsImageConfig c = mpConnection->mhshImageConfigs.value(anChannel);
    const struct
    {
        QSlider *slider;
        int bit, value, min, max;
    } rows[] = {{mForm.brightness, tnTank::eImgBright, c.bright, c.brightMin, c.brightMax},
                {mForm.contrast, tnTank::eImgContrast, c.contrast, c.contrastMin, c.contrastMax},
                {mForm.hue, tnTank::eImgHue, c.hue, c.hueMin, c.hueMax},
                {mForm.saturation, tnTank::eImgSaturation, c.saturation, c.saturationMin, c.saturationMax}};
    mForm.imgSettings->setEnabled(true);
    for (const auto &r : rows) {
        const bool bRead = !(c.unread & r.bit); // a value the reply did not hold is shut
        // A value that was not read gets the range 0 to 0, which pins its slider at 0 while it is
        // shut.
        const QPair<int, int> range = bRead ? tnTankCfg::rangeWith(r.min, r.max, r.value, true) : qMakePair(0, 0);
        r.slider->setEnabled(bRead);
        // Range before value: a slider clamps the value to its current range, so the other order
        // could cut it to the previous channel's limits.
        r.slider->setRange(range.first, range.second);
        r.slider->setValue(bRead ? r.value : 0);
    }
    mnImageShown = anChannel;
}

void tcTankConfigDlg::blankImagePage()
{
    mForm.imgSettings->setEnabled(false);
    for (QSlider *slider : {mForm.brightness, mForm.contrast, mForm.hue, mForm.saturation})
        slider->setRange(0, 0);
    mnImageShown = -1;
}

void tcTankConfigDlg::applyImageSettings()
{
    const int ch = channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex());
    if (ch < 0)
        return;
    if (ch != mnImageShown || !mpConnection->mhshImageConfigs.contains(ch)) {
        qWarning() << "tcTankConfigDlg: image settings of channel" << ch << "were not read; nothing sent";
        tellNotApplied(true, ch, false);
        return;
    }
    // Starting from the stored copy keeps its unread mask. A shut slider puts 0 into the copy
    // below, and the mask still marks that 0 as a value that was not read.
    tnTank::tsImageConfig c = mpConnection->mhshImageConfigs.value(ch);
    c.bright = mForm.brightness->value();
    c.contrast = mForm.contrast->value();
    c.hue = mForm.hue->value();
    c.saturation = mForm.saturation->value();
    // Only the values that were read are written.
    if (!mpConnection->setImageConfig(c, ch))
        tellNotApplied(true, ch, true);
}

// ---------------------------------------------------------------- buttons and pages

void tcTankConfigDlg::slot_buttonClicked(QAbstractButton *apButton)
{
    const QDialogButtonBox::ButtonRole role = mForm.buttonBox->buttonRole(apButton);
    const bool ok = role == QDialogButtonBox::AcceptRole;
    if (role == QDialogButtonBox::RejectRole) {
        reject();
    } else if (ok || role == QDialogButtonBox::ApplyRole) {
        // accept() hides the dialog and stops the guard but leaves the widgets intact, so the
        // current page can still be read below. Only that page is applied; edits on another tab
        // are not sent.
        if (ok)
            accept();
        QWidget *page = mForm.tabWidget->currentWidget();
        if (page == mForm.tabVideo)
            applyVideoSettings();
        else if (page == mForm.tabImage)
            applyImageSettings();
        // Tied to this object, so the call is dropped if the dialog is destroyed within the three
        // seconds.
        QTimer::singleShot(3000, this, [this]() { setWaitCursor(false); });
    } else {
        return;
    }
    // Comes after the settings were sent, so the logout does not cut them off. A login that
    // existed before the dialog is left open, and clearing the flag prevents a second logout.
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
    // The user page is populated at each visit, while the image page below loads by itself only
    // while it holds no channel and waits for none.
    if (page == mForm.tabUsers) {
        slot_populateUserFields();
    } else if (page == mForm.tabImage && mnImageShown < 0 && !mbImagePending) {
        // Loads the channel it shows when first shown; a failed one is asked again by choosing it.
        const int ch = channelOfItem(mForm.imgChannel, mForm.imgChannel->currentIndex());
        // A channel whose image read failed keeps its entry in lastOf, so switching tabs back and
        // forth does not repeat the request and its failure box.
        if (ch >= 0 && !mImageReads.lastOf.contains(ch))
            slot_populateImageFields(ch);
    }
}
