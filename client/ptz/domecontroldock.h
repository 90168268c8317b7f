#pragma once
// The dome control dock: steers the selected tile's channel through its
// connection's PTZ operation, with the controls the connection offers, and
// lists, runs and edits the channel's preset tours (domedocktours.cpp).
#include "ptzcommand.h"
#include "ptztour.h"
#include "windowparts.h"

#include <QDockWidget>
#include <QScopedPointer>
#include <functional>

class HttpConnection;
class NetNode;
class QPushButton;
class Ui_tcDomeControlDockClass;
class tcTourConfig;
class tcTourStore;

class tcDomeControlDock : public QDockWidget, public tcDomeDockPart
{
    Q_OBJECT
public:
    tcDomeControlDock(QSharedPointer<HttpConnection> apTarget, int anSiteId, int anChannel, QWidget *apParent);
    ~tcDomeControlDock() override;

    // ---- tcDomeDockPart ----
    QDockWidget *widget() override { return this; }
    void setTarget(const QSharedPointer<HttpConnection> &apTarget, int anSiteId, int anChannel,
                   bool abHighRes) override;
    bool hasTarget() const override { return mbTargetReady; }
    void setFloatingMargins(bool abRight) override;
    void nodeRemoved(const QString &astrName) override;
    void nodeReplaced(const QString &astrOldName, const QSharedPointer<HttpConnection> &apConnection) override;

    bool isTargetReady() const { return mbTargetReady; }
    tcTourStore *tourStore() const { return mpStore.data(); }
    tpSiteTours channelTours() const { return mpChannelTours; }
    tpTour currentTour() const { return mpCurrentTour; }

    // Called with each tour editor before it runs modally (tests answer it).
    static void setTourEditorHook(std::function<void(tcTourConfig *)> afHook);

signals:
    void sig_domeControl_closing(bool);

public slots:
    void slot_topLevelChanged(bool);
    void slot_pushButton_pressed();
    void slot_pushButton_released();
    void slot_percent_change(int anValue);
    void slot_tourComboBox_changed(const QString &astrName);
    void slot_tourRunStop_clicked();
    void slot_tourNew_clicked();
    void slot_tourDel_clicked();
    void slot_tourEdit_clicked();
    void slot_tourGoPreset(int nSiteId, int nCh, int nRow);
    void slot_tourComplete(int nSiteId, int nCh);
    void slot_ptzCapabilities();

protected:
    void closeEvent(QCloseEvent *apEvent) override;

private:
    void bindPtzButton(QPushButton *apButton, ePTZCmd aeCommand);
    // Enables and shows the controls the target offers (or disables them all for a channel
    // without PTZ and in playback).
    void applyCapabilities();
    void setupTours();
    void loadChannelTours();
    // The tours shown are the target device's, as the store holds them now.
    bool showsTargetTours() const;
    // Lets go of the tours shown (a deleted or edited device's): list and table empty.
    void dropChannelTours();
    // The list, run, loop, delete and edit controls off (no tour to show).
    void disableTourList();
    void setTourRunning(bool abRunning);
    // Stops every running tour of the device, in the store and on display.
    void endTours(const QString &astrSiteName);
    void openTourEditor(const tpTour &apTour);
    void saveTours();

    Ui_tcDomeControlDockClass *mpUi;
    QScopedPointer<tcTourStore> mpStore;
    tpSiteTours mpChannelTours;
    // The device whose tours are shown.
    QWeakPointer<NetNode> mpToursDevice;
    tpTour mpCurrentTour;
    QSharedPointer<HttpConnection> mpTarget;
    QString mstrNodeName;
    int mnSiteId = -1;
    int mnChannel = -1;
    bool mbHighRes = false;
    bool mbTargetReady = false;
};
