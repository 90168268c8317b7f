#pragma once
// A small modal list of texts with check boxes; returns the rows checked.
#include "ui_listdialog.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QList>
#include <QStringList>

class QListWidget;

class tcListDialog : public QDialog
{
    Q_OBJECT
public:
    tcListDialog(const QString &astrTitle, int anSelectionMode, QWidget *apParent = nullptr);

    // Fills the list; an item is checked when its text is that of an item of the source list.
    void setItemsFrom(const QStringList &alTexts, QListWidget *apSource);
    // Rows of the checked items, ascending.
    QList<int> checkedItems() const;

private:
    Ui::tcListDialogClass ui;
};
