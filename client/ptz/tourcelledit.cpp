/*
 * Limits what can be typed into a step cell: the delegate opens a line edit with a range validator
 * for the cell and signals when editing starts and ends.
 */
#include "tourcelledit.h"

#include <QLineEdit>

tcIntValidator::tcIntValidator(int anBottom, int anTop, bool abAllowEmpty, QObject *apParent)
    : QIntValidator(anBottom, anTop, apParent), mbAllowEmpty(abAllowEmpty)
{
}

QValidator::State tcIntValidator::validate(QString &arInput, int &arPos) const
{
    if (arInput.isEmpty() && mbAllowEmpty)
        return Acceptable;
    return QIntValidator::validate(arInput, arPos);
}

void tcIntValidator::fixup(QString &arInput) const
{
    if (arInput.isEmpty() && mbAllowEmpty)
        return;
    bool ok = false;
    qlonglong v = arInput.toLongLong(&ok, 10);
    // Text that is no number counts as 0, so with a range of 4 to 86400 a lone "-" becomes 4.
    if (!ok)
        v = 0;
    if (v < bottom())
        arInput = QString::number(bottom());
    else if (v > top())
        arInput = QString::number(top());
}

QWidget *tcTableEditDelegate::createEditor(QWidget *apParent, const QStyleOptionViewItem &,
                                           const QModelIndex &aIndex) const
{
    auto *edit = new QLineEdit(apParent);
    if (aIndex.column() == 0)
        edit->setValidator(new tcIntValidator(1, 99, true, edit));
    else
        edit->setValidator(new tcIntValidator(4, 86400, true, edit));
    // The view loads the cell's text into the editor after this call returns, so a directly
    // connected slot can still fill an empty cell and have the value shown.
    emit editMode(true, aIndex.row(), aIndex.column());
    return edit;
}

void tcTableEditDelegate::destroyEditor(QWidget *apEditor, const QModelIndex &aIndex) const
{
    emit editMode(false, aIndex.row(), aIndex.column());
    QItemDelegate::destroyEditor(apEditor, aIndex);
}
