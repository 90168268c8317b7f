#pragma once
// One row of the locate dialog's list: column texts and data of a found device, and its sort order
// (addresses as numbers, ports as integers). Knows nothing of the search or the merging of reports.
// Keeps what it sorts by as the texts are set, so that tens of thousands of rows sort at once.
#include <QTreeWidgetItem>
#include <QVector>

#include "sitedata.h"

class tcSiteLocateItem : public QTreeWidgetItem
{
public:
    enum teColumn { eColName, eColModel, eColIP, eColPort, eColMAC, eColStatus };
    enum teRole { eRoleRecord = Qt::UserRole, eRoleMac, eRoleAddress, eRoleCamera };

    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem &aOther) const override;
    void setData(int anColumn, int anRole, const QVariant &aValue) override;

    // What identifies a MAC text: its hexadecimal digits in capitals, so that "00:1a:2b:3c:4d:5e",
    // "00:1A:2B:3C:4D:5E" and "00-1A-2B-3C-4D-5E" are one device. Empty for a text without digits.
    static QString macKey(const QString &astrMac);

    // Writes every column (Status emptied) and the four data items from the record.
    void setRecord(const tpSiteData &apData);
    // Replaces the stored address only: the texts and the record stay those of one report.
    void setStoredAddress(const QString &astrAddress);

    tpSiteData record() const;
    QString macText() const { return data(eColName, eRoleMac).toString(); }
    QString addressText() const { return data(eColName, eRoleAddress).toString(); }
    bool isCamera() const { return data(eColName, eRoleCamera).toBool(); }

private:
    // A column's text as sorted: kept from setData, read from the item when it came another way.
    struct tsSortKey
    {
        bool mbKept = false;
        QString mstrText;
        quint32 mnValue = 0; // the address as a number, or the port
    };
    tsSortKey sortKey(int anColumn) const;

    QVector<tsSortKey> mlSortKeys;
};
