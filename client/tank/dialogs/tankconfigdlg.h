#pragma once
// "Site Configuration" of one tank recorder: video stream and image settings per
// channel through its connection, and its users through the recorder's SDK login.
#include "tankconfigform.h"
#include "tankrecords.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

class QAbstractButton;
class TankConnection;
class tcTankSDK;

class tcTankConfigDlg : public QDialog
{
    Q_OBJECT
public:
    tcTankConfigDlg(QSharedPointer<TankConnection> apConnection, QWidget *apParent = nullptr);
    ~tcTankConfigDlg() override;

    // True when the dialog ended before it was shown (no connection, failed login):
    // the caller must not run it.
    bool hasEnded() const { return mbEnded; }
    // The guard of every request (15000 ms).
    void setRequestTimeoutMs(int anMs) { mRequestTimer.setInterval(anMs); }
    const tsTankConfigForm &form() const { return mForm; }

public slots:
    // Stops the request guard before ending.
    void done(int anResult) override;

private slots:
    void slot_buttonClicked(QAbstractButton *apButton);
    void slot_tabChanged(int aiIndex);
    void slot_videoChannelSelected(int aiChanIdx);
    void slot_populateVideoFields(int aiChan);
    void slot_imageChannelSelected(int aiChanIdx);
    void slot_populateImageFields(int aiChan);
    // The connection's answers, by the read that asked: only this dialog's reads are heard.
    void slot_videoInfoRead(int aiChan, quint64 anRead);
    void slot_imageInfoRead(int aiChan, quint64 anRead);
    void slot_videoInfoFailed(int aiChan, quint64 anRead);
    void slot_imageInfoFailed(int aiChan, quint64 anRead);
    void slot_SDKLogin(bool afSuccess);
    void slot_gotChannels(QList<tnTank::tsChannelInfo> alstChannels);
    void slot_populateUserFields();
    void slot_userDoubleClicked(QModelIndex aIndex);
    void slot_addUser();
    void slot_modUser();
    void slot_delUser();
    void slot_gotUsers(QHash<QString, tnTank::tsUserData> ahshUsers);
    void slot_gotGroups(QHash<QString, tnTank::tsUserGroup> ahshGroups);
    void slot_gotAddUser(QString astrResult);
    void slot_gotModUser(QString astrResult);
    void slot_gotDelUser(QString astrResult);
    void slot_requestTimeout();

private:
    // The reads of one page: the one it waits for, and this dialog's last of each channel.
    struct tsPageReads
    {
        quint64 awaited = 0;
        QHash<int, quint64> lastOf;
        bool isOwn(int anChannel, quint64 anRead) const { return anRead && lastOf.value(anChannel) == anRead; }
    };
    enum tePageAnswer { eNotOurs, eAwaited, eOwnLast };
    // Whose the answer is; an awaited one is no longer awaited.
    static tePageAnswer answerOf(tsPageReads &arReads, int anChannel, quint64 anRead);

    void applyVideoSettings();
    void applyImageSettings();
    // The page shows the channel's values; a stream the channel does not report is shown absent.
    void fillVideoPage(int anChannel);
    void fillImagePage(int anChannel);
    // The page holds no channel's values: they are shut and blank.
    void blankVideoPage();
    void blankImagePage();
    // A box saying why Apply sent nothing for the channel: not read, or (abRead) not writable.
    void tellNotApplied(bool abImage, int anChannel, bool abRead);
    // Stops the guard unless a page still waits for a read.
    void stopGuardIfIdle();
    QString channelText(int anChannel) const;
    void fillChannelLists();
    void connectSignals();
    // Ends the start waiting state once neither the channels nor the video are pending.
    void finishStartWait();
    // A page's request: page disabled, wait cursor, guard timer started.
    void enterWait(QWidget *apPage);
    void setWaitCursor(bool abWait);
    // The read the page waits for failed: its values shut, the channel list usable, the failure box.
    void failPage(QWidget *apPage, int anChannel);
    // The failure box naming the channel.
    void tellFailure(int anChannel);
    // The connection holds the channel's read stream settings.
    bool videoRead(int anChannel) const;
    // The account of the users list's current row; false when none (logged when not in the hash).
    bool currentAccount(const char *apSlot, tnTank::tsUserData &arAccount) const;
    // Ends the dialog: rejected now, or before it is shown when still being built.
    void endRejected();
    void userResult(const QString &astrResult);
    bool mbUserResultPending = false; // a command's answer follows the list it asked for
    // The channel number stored with an item of a channel list; -1 when none.
    static int channelOfItem(const class QComboBox *apList, int anIndex);

    tsTankConfigForm mForm;
    QSharedPointer<TankConnection> mpConnection;
    QPointer<tcTankSDK> mpSDK;
    bool mbLoggedIn = false;
    bool mbOwnLogin = false;
    bool mbChannelsPending = true;
    bool mbVideoPending = false;
    bool mbImagePending = false;
    bool mbEnded = false;
    tsPageReads mVideoReads;
    tsPageReads mImageReads;
    // The channel whose values the page's widgets hold; -1 none (nothing is applied then).
    int mnVideoShown = -1;
    int mnImageShown = -1;
    QTimer mRequestTimer;
    QList<tnTank::tsChannelInfo> mlstChannels;
    QHash<QString, tnTank::tsUserData> mhshUsers;
    QHash<QString, tnTank::tsUserGroup> mhshGroups;
};
