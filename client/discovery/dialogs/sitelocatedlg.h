#pragma once
// Searches the local network and lists the devices found: picks one for the site editor, or, in
// bulk mode, hands many tank-family devices to the network-settings and password tools.
#include <QDialog>
#include <QHash>
#include <QModelIndex>
#include <QSet>
#include <QTimer>

#include "sitedata.h"

class QTreeWidget;
class QTreeWidgetItem;
class tcSiteLocate;
class tcSiteLocateForm;
class tcSiteLocateItem;

class tcSiteLocateDlg : public QDialog
{
    Q_OBJECT
public:
    tcSiteLocateDlg(QWidget *apParent, bool abBulkUpdates);
    ~tcSiteLocateDlg() override;

    tpSiteData selectedSite() const { return mpSelectedSite; }
    // The front object of the search, and the list (null before the first report) with every row
    // found so far, those waiting for the next batch included.
    tcSiteLocate *locator() const { return mpLocator; }
    QTreeWidget *tree();

public slots:
    void accept() override;
    void slot_closeClicked();
    void slot_pushButton_refresh();
    void slot_tree_doubleClicked(const QModelIndex &aIndex);
    void slot_updateSelectedSite(QTreeWidgetItem *apCurrent, QTreeWidgetItem *apPrevious);
    void slot_locateFoundSite(QString arSiteType, tpSiteData apData);
    void slot_waitTimer();
    void slot_selectAllClicked();
    void slot_showCameras(bool afChecked);
    void slot_showRecorders(bool afChecked);
    void slot_sendDatagram(QByteArray abaDatagram);
    void slot_updateAddresses();
    void slot_updatePasswords();

private:
    void startSearch();
    // The end of a search: columns sized from anColumn on, then sorting, count, Refresh enabled.
    void sizeColumns(int anColumn);
    void finishSearch();
    void createTree();
    bool validateSelection();
    // Marks the selected shown rows "---" (others emptied) and returns them in list order.
    QList<QTreeWidgetItem *> chosenRows();
    void showKind(bool abCameras, bool abShow);
    // Adds the new rows waiting for their batch to the list.
    void addPendingRows();

    tcSiteLocateForm *mpUi;
    qint32 mnProgress = 0;
    bool mbBulkUpdates;
    bool mbSelectAll = true;
    bool mbShowCameras = true;
    bool mbShowRecorders = false;
    QTimer *mpWaitTimer;
    QTreeWidget *mpTree = nullptr;
    tcSiteLocate *mpLocator;
    tpSiteData mpSelectedSite;
    // Rows found without walking the list: by MAC (tcSiteLocateItem::macKey), rows without a MAC by
    // address, and every address a listed device was reported at in this search (a report without
    // a MAC at one of them is that device).
    QHash<QString, tcSiteLocateItem *> mhRowsByMac;
    QHash<QString, tcSiteLocateItem *> mhMaclessRows;
    QSet<QString> mlKnownAddresses;
    // New rows not yet in the list, and the timer that adds them.
    QList<QTreeWidgetItem *> mlPendingRows;
    QTimer mRowTimer;
};
