/*
 * Offers texts as a check list and reports the checked rows. setItemsFrom fills it and must come
 * before the dialog is shown to be of use; checkedItems reads the check states directly, whatever
 * button closed the dialog, so the caller has to look at the dialog's result itself.
 */
#include "listdialog.h"

#include <QListWidget>
#include <QSet>

tcListDialog::tcListDialog(const QString &astrTitle, int anSelectionMode, QWidget *apParent) : QDialog(apParent)
{
    ui.setupUi(this);
    setWindowTitle(astrTitle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui.mpButtonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui.mpButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    ui.mpList->setSelectionMode(static_cast<QAbstractItemView::SelectionMode>(anSelectionMode));
}

void tcListDialog::setItemsFrom(const QStringList &alTexts, QListWidget *apSource)
{
    // Texts are gathered before the list is cleared. A null source leaves every item unchecked,
    // and equal texts are all checked together.
    QSet<QString> checked;
    if (apSource) {
        for (int i = 0; i < apSource->count(); ++i)
            checked.insert(apSource->item(i)->text());
    }
    ui.mpList->clear();
    for (const QString &text : alTexts) {
        // Passing the list as parent appends the item and gives the list ownership.
        auto *item = new QListWidgetItem(text, ui.mpList);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(checked.contains(text) ? Qt::Checked : Qt::Unchecked);
    }
}

QList<int> tcListDialog::checkedItems() const
{
    QList<int> rows;
    for (int i = 0; i < ui.mpList->count(); ++i) {
        if (ui.mpList->item(i)->checkState() == Qt::Checked)
            rows.append(i);
    }
    return rows;
}
