#pragma once
// Rows of a locate dialog's list as the bulk tools get them: one per record, Status "---".
#include <QTreeWidget>

#include "sitelocateitem.h"

struct tsBulkRows
{
    explicit tsBulkRows(const QList<tpSiteData> &alData)
    {
        tree.setColumnCount(6);
        for (const tpSiteData &p : alData) {
            auto *pRow = new tcSiteLocateItem(&tree);
            pRow->setRecord(p);
            pRow->setText(5, QStringLiteral("---"));
            items << pRow;
        }
    }
    QStringList status() const
    {
        QStringList l;
        for (auto *p : items)
            l << p->text(5);
        return l;
    }
    QTreeWidget tree;
    QList<QTreeWidgetItem *> items;
};
