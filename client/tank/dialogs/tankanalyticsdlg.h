#pragma once
// The analytics dialog of one tank recorder: face, plate, line-crossing and intrusion
// rules and their alarm triggers, channel by channel, read and written through the
// recorder's device-library object. The page logic lives in tankanalytics*.cpp.
#include "tankrecords.h"

#include <QDialog>
#include <QHash>
#include <QMap>
#include <QSharedPointer>
#include <QStringList>
#include <functional>

class QAbstractButton;
class QComboBox;
class QTreeWidget;
class TankConnection;
class tcListDialog;
class tcTankSDK;

namespace Ui {
class tcTankAnalyticsDlg;
}

class tcTankAnalyticsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit tcTankAnalyticsDlg(const QSharedPointer<TankConnection> &apConnection);
    ~tcTankAnalyticsDlg() override;

    // True when the dialog was rejected while it was being built: it must not be run.
    bool failedToOpen() const { return mbOpenFailed; }

    // Runs a list-choice dialog modally; tests answer it instead. Empty: exec().
    using tfListRunner = std::function<int(tcListDialog &)>;
    static tfListRunner &listDialogRunner();

    static const QString kNoneId; // "None" of schedules and voice prompts

private slots:
    void slot_gotLogin(bool afSuccess);
    void slot_gotChannels(QList<tnTank::tsChannelInfo> alstChannels);
    void slot_gotLPRInfo(tnTank::tsLPRInfo asLPRInfo);
    void slot_gotVFDInfo(tnTank::tsVFDInfo asVFDInfo);
    void slot_gotIntrusionRsp(tnTank::tsIntrusionCfg sInfo);
    void slot_gotLineCrossingRsp(tnTank::tsTripwireCfg sInfo);
    void slot_editVFDRsp(QString astrError);
    void slot_editLPRRsp(QString astrError);
    void slot_editLineCrossingRsp(QString astrError);
    void slot_editIntrusionRsp(QString astrError);
    void slot_addAlarmOut();
    void slot_addRecordChannel();
    void slot_addSnapshotChannel();
    void slot_buttonClicked(QAbstractButton *apButton);
    void slot_channelSelected(QString astrText);
    void slot_checkBoxToggled(bool afChecked);
    void slot_delAlarmOut();
    void slot_delRecordChannel();
    void slot_groupChanged(int aiValue);
    void slot_groupPcntChanged(int aiValue);
    void slot_delSnapshotChannel();
    void slot_hitMissChanged(int aiIndex);
    void slot_indexChanged(int aiIndex);
    void slot_intrActivityChanged(int aiIndex);
    void slot_lineDirChanged(int aiIndex);
    void slot_lineIntrChanged(int aiIndex);
    void slot_lineLineChanged(int aiIndex);
    void slot_presetChanChanged(int aiIndex);
    void slot_presetNameChanged(int aiIndex);
    void slot_recogTypeChanged(int aiIndex);
    void slot_selectGroups();
    void slot_tabChanged(int aiIndex);
    void slot_trigTypeChanged(int aiIndex);
    void slot_textChanged(QString astrText);
    void slot_valueChanged(int aiValue);

private:
    enum teRecord { eRecVFD, eRecLPR, eRecTripwire, eRecIntrusion };
    // Item roles of the group list; the guid is the user role.
    static constexpr int kSimilarityRole = Qt::UserRole + 1;
    static constexpr int kPositionRole = Qt::UserRole + 2;

    // ---- frame
    void connectWidgets();
    void loadCurrentPage();
    void applyCurrentPage();
    void setWaiting(bool abWaiting);
    void setApplyEnabled(bool abEnabled);
    bool applyEnabled() const;
    // Disables the dialog and asks for the selected channel's record.
    void requestRecord(teRecord aeRecord);
    // Drops the channel's cached records of every function but the one kept.
    void dropOtherRecords(const QString &astrChannelId, teRecord aeKeep);
    void showUpdateError(const QString &astrText, const QString &astrError);
    // An edit answer of plates, line crossing or intrusion: ready again, Apply off,
    // the error shown; true on success.
    bool takeEditAnswer(const QString &astrText, const QString &astrError);
    // The common start of an update: the channel's cached record into the working
    // one; without one Apply goes off and nothing is sent.
    template <class T> bool startUpdate(const QHash<QString, T> &ahshCache, T &asWorking)
    {
        if (!ahshCache.contains(mstrChannelID)) {
            setApplyEnabled(false);
            return false;
        }
        asWorking = ahshCache.value(mstrChannelID);
        return true;
    }
    void failOpening(const QString &astrTitle, const QString &astrText);
    // A record that came back unread: not cached, the page stays off, the reason is shown.
    // True when the record was read.
    bool takeRead(const QString &astrReadError, const QString &astrWhat);
    // A channel name as the combo boxes show it: long names elided (the full name is the tooltip).
    QString shownName(const QString &astrName) const;
    tnTank::tsChannelInfo channelInfo() const;
    bool hasChannel() const;
    // A spin box or slider value goes into the record only when moved off what the
    // record showed (clamped to the widget): untouched values go back as read.
    template <class W> static void takeMoved(const W *apWidget, qint32 &arValue, int anScale = 1)
    {
        if (apWidget->value() != qBound(apWidget->minimum(), arValue / anScale, apWidget->maximum()))
            arValue = apWidget->value() * anScale;
    }
    // Selects the first item whose value is the number; none: the selection stays.
    static void selectByNumber(QComboBox *apCombo, int anValue);
    // Selects the first item whose value is the text (any case); none: item 0.
    static void selectByText(QComboBox *apCombo, const QString &astrValue);

    // ---- faces and the recognition page
    void loadDetectionPages();
    void showFaceDetection(const tnTank::tsChannelInfo &asChannel, const tnTank::tsVFDInfo &asInfo);
    void showFaceRecognition(const tnTank::tsChannelInfo &asChannel, int anKind);
    void fillSchedules();
    void applyFaceDetection(bool abFromTriggerPage);
    void applyFaceRecognition(int anKind);
    // The listed groups written back over the record's entries they came from.
    QStringList groupsFromCombo(const QStringList &alGroups, bool abWithSimilarity) const;

    // ---- plates
    void showPlateDetection(const tnTank::tsChannelInfo &asChannel, const tnTank::tsLPRInfo &asInfo);
    void showPlateRecognition(const tnTank::tsChannelInfo &asChannel, int anKind);
    // Enables the recognition groups and shows a block's switch, schedule and prompt.
    void showRecognitionBlock(const tnTank::tsTriggerLinks &asBlock);
    bool collectPlateDetection();
    void sendPlateDetection();
    void applyPlateDetection();
    void applyPlateRecognition(int anKind);

    // ---- line crossing and intrusion
    void loadLineIntrusionPage();
    void showTripwire(bool abAllowRequest);
    void showIntrusion(bool abAllowRequest);
    // Enables page 2's controls for a cached record; asks for a missing one when allowed.
    bool openCrossingControls(bool abCached, teRecord aeRecord, bool abAllowRequest, bool abTargets);
    void fillHoldTimes(const QList<qint32> &alChoices, int anHoldTime);
    void showTargets(const tnTank::tsTargetDetection &asTargets);
    void collectTargets(tnTank::tsTargetDetection &asTargets) const;
    tnTank::tsIntrusionZone &zoneOf(tnTank::tsIntrusionCfg &asCfg, int anActivity) const;
    void applyTripwire(bool abFromTriggerPage);
    void applyIntrusion(int anKind);

    // ---- triggers
    void loadTriggerPage(bool abAllowRequest);
    void buildTriggerPage(int anType, const tnTank::tsChannelInfo &asChannel, const tnTank::tsTriggerLinks &asBlock);
    void collectTriggerLinks(tnTank::tsTriggerLinks &asBlock, bool abWithSnapshots) const;
    void applyTrigger();
    void clearTriggerLists();
    void addChannelsTo(QTreeWidget *apTree, QMap<QString, QString> &amapList, const QString &astrTitle);
    void removeSelected(QTreeWidget *apTree, QMap<QString, QString> &amapList);
    // Shows the candidates; the rows checked, empty when cancelled.
    QList<int> chooseFrom(const QString &astrTitle, const QStringList &alCandidates);
    QString alarmOutText(const QStringList &alParts) const;

    Ui::tcTankAnalyticsDlg *mpUi = nullptr;
    QSharedPointer<TankConnection> mpConnection;
    tcTankSDK *mpSDK = nullptr;
    bool mbLoggedIn = false;
    bool mbOwnLogin = false;
    bool mbTwoStepFaceUpdate = false;
    bool mbFaceMatchStored = false; // the first of two face recognition commands was stored
    bool mbOpenFailed = false;
    int miTab = 0;
    QString mstrChannelID;
    QMap<QString, tnTank::tsChannelInfo> mmapChannels;
    QHash<QString, tnTank::tsVFDInfo> mhshVFD;
    QHash<QString, tnTank::tsLPRInfo> mhshLPR;
    QHash<QString, tnTank::tsTripwireCfg> mhshTripwire;
    QHash<QString, tnTank::tsIntrusionCfg> mhshIntrusion;
    QHash<QString, QStringList> mhshAlarmOuts;
    QMap<QString, QString> mmapRecordChans;
    QMap<QString, QString> mmapAlarmOuts;
    QMap<QString, QString> mmapSnapshotChans;
    tnTank::tsVFDInfo msVFD;
    tnTank::tsLPRInfo msLPR;
    tnTank::tsTripwireCfg msTripwire;
    tnTank::tsIntrusionCfg msIntrusion;

    // Plate group edited since shown: page 0 sends it after the face settings.
    bool mbPlateEdited = false;
    bool mbPlateAfterFace = false;
    bool mbPlateWasOn = false;
};
