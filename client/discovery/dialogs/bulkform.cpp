/*
 * Builds the shared parts of a bulk-update dialog with free functions that keep no state.
 * formLayout() comes first because addRow() and addEnd() append to the form it returns, and
 * addEnd() comes last because rows appear in the order they are added. The widgets belong to their
 * parent, so callers hold plain pointers and do not delete them.
 */
#include "bulkform.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace tnBulkForm {

QFormLayout *formLayout(QDialog *apDlg, const QString &astrName)
{
    // Passing the dialog installs the layout on it; a widget holds one layout, so call this once
    // per dialog.
    auto *p = new QFormLayout(apDlg);
    p->setObjectName(astrName);
    p->setContentsMargins(5, 5, 5, 5);
    return p;
}

void addRow(QFormLayout *apForm, const char *apContext, const QString &astrLabelName, const char *apText, QWidget *apField)
{
    // The label shares the field's parent, so the field needs its parent before it gets here.
    auto *pLabel = new QLabel(QCoreApplication::translate(apContext, apText), apField->parentWidget());
    pLabel->setObjectName(astrLabelName);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pLabel->setMinimumWidth(100);
    apForm->addRow(pLabel, apField);
}

QLineEdit *lineEdit(QWidget *apParent, const QString &astrName, bool abPassword)
{
    auto *p = new QLineEdit(apParent);
    p->setObjectName(astrName);
    p->setClearButtonEnabled(true);
    if (abPassword)
        p->setEchoMode(QLineEdit::Password);
    return p;
}

tsEnd addEnd(QFormLayout *apForm, QDialog *apDlg, const char *apContext)
{
    tsEnd end;
    // The expanding spacer takes up spare height and keeps the closing rows at the bottom.
    apForm->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    end.progressBar = new QProgressBar(apDlg);
    end.progressBar->setObjectName(QStringLiteral("progressBar"));
    end.progressBar->setValue(0);
    addRow(apForm, apContext, QStringLiteral("lblProgress"), "Progress:", end.progressBar);
    end.lblResults = new QLabel(apDlg);
    end.lblResults->setObjectName(QStringLiteral("lblResults"));
    end.lblResults->setAlignment(Qt::AlignCenter);
    end.lblResults->setMinimumHeight(30);
    apForm->addRow(end.lblResults);
    end.hlButtons = new QHBoxLayout;
    end.hlButtons->setObjectName(QStringLiteral("hlButtons"));
    end.btnUpdate = new QPushButton(QCoreApplication::translate(apContext, "Update"), apDlg);
    end.btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    end.btnUpdate->setMinimumHeight(25);
    end.btnClose = new QPushButton(QCoreApplication::translate(apContext, "Close"), apDlg);
    end.btnClose->setObjectName(QStringLiteral("btnClose"));
    end.btnClose->setMinimumHeight(25);
    end.hlButtons->addWidget(end.btnUpdate);
    end.hlButtons->addWidget(end.btnClose);
    // The button layout was created without a parent; adding it here hands it to the form.
    apForm->addRow(QString(), end.hlButtons);
    return end;
}

} // namespace tnBulkForm
