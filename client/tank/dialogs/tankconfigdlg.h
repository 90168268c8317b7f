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
    void slot_videoInfoFailed(int aiChan);
    void slot_imageInfoFailed(int aiChan);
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
    void applyVideoSettings();
    void applyImageSettings();
    void fillVideoPage(int anChannel);
    void fillImagePage(int anChannel);
    void fillChannelLists();
    void connectSignals();
    // Ends the start waiting state once neither the channels nor the video are pending.
    void finishStartWait();
    // A page's request: page disabled, wait cursor, guard timer started.
    void enterWait(QWidget *apPage);
    void setWaitCursor(bool abWait);
    // The read of the channel the page waits for failed: page disabled, the failure box.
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
    // The Video page's information failed and no channel was shown since: the page stays shut,
    // whichever answer of the start comes last.
    bool mbVideoFailed = false;
    bool mbEnded = false;
    // The channel whose values the page's widgets hold; -1 none (nothing is applied then).
    int mnVideoShown = -1;
    int mnImageShown = -1;
    QTimer mRequestTimer;
    QList<tnTank::tsChannelInfo> mlstChannels;
    QHash<QString, tnTank::tsUserData> mhshUsers;
    QHash<QString, tnTank::tsUserGroup> mhshGroups;
};
