/*
 * Declares a timer-driven dialog that sends through its signal and hears back through
 * slot_locateFoundSite(); both have to be connected for a run to be confirmed.
 */
#pragma once
// Gives several tank-family devices new network settings in one run: one datagram per device
// through the tank locator, confirmed when the device announces the settings sent.
#include <QDialog>
#include <QHash>
#include <QList>
#include <QTimer>

#include "ipupdatedatagram.h"
#include "sitedata.h"

class QTreeWidgetItem;
class tcIPUpdateForm;

class tcIPUpdateDlg : public QDialog
{
    Q_OBJECT
public:
    tcIPUpdateDlg(QWidget *apParent, QList<QTreeWidgetItem *> *apItems);
    ~tcIPUpdateDlg() override;

signals:
    void sig_sendDatagram(QByteArray abaDatagram);

public slots:
    void slot_enableDHCP(bool afChecked);
    void slot_closeClicked();
    void slot_locateFoundSite(QString arSiteType, tpSiteData apData);
    void slot_timeout();
    void slot_updateClicked();

private:
    bool takeInput();
    void startRun();
    void sendUpdate(QTreeWidgetItem *apRow);
    void endRun();
    void setStatus(QTreeWidgetItem *apRow, const QString &astrText);

    tcIPUpdateForm *mpUi;
    int mnSiteCount;
    // Datagrams built so far, and so the address position of the next one.
    int mnSent = 0;
    int mnFirstPassIndex = 0;
    int mnResendIndex = 0;
    int mnConfirmed = 0;
    int mnProbesLeft = 0;
    bool mbUpdating = false;
    bool mbUseDHCP = false;
    QTimer mTimer;
    QString mstrAdminUser;
    QString mstrAdminPW;
    QByteArray mbaAdminPW64;
    tnIPUpdate::tsAddressPlan mPlan;
    // Borrowed; the dialog does not delete it.
    QList<QTreeWidgetItem *> *mpItems;
    // Rows still to be confirmed, by MAC; a confirmed one is removed.
    QHash<QString, QTreeWidgetItem *> mhPending;
    // The bytes sent to each MAC, kept for the resend and for comparing with announcements.
    QHash<QString, QByteArray> mhDatagrams;
};
