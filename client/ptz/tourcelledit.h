#pragma once
// Cell editing of the tour editor's table: an integer validator that may allow
// an empty text, and the delegate that gives each cell a line edit with it.
#include <QIntValidator>
#include <QItemDelegate>

class tcIntValidator : public QIntValidator
{
public:
    tcIntValidator(int anBottom, int anTop, bool abAllowEmpty, QObject *apParent);

    State validate(QString &arInput, int &arPos) const override;
    void fixup(QString &arInput) const override;

    bool mbAllowEmpty;
};

class tcTableEditDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;

    // Column 0 takes presets 1 to 99, column 1 dwells of 4 to 86400 seconds.
    QWidget *createEditor(QWidget *apParent, const QStyleOptionViewItem &aOption,
                          const QModelIndex &aIndex) const override;
    void destroyEditor(QWidget *apEditor, const QModelIndex &aIndex) const override;

signals:
    void editMode(bool abEdit, int anRow, int anCol) const;
};
