// The recorder user editor on its own: checks, levels, the group list and the
// record it hands back; and the group a users-list row shows.
#include "boxrecorder.h"
#include "tankconfigvalues.h"
#include "tankuseredit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

namespace {

using tmGroups = QHash<QString, tnTank::tsUserGroup>;

// Sets id, name and the default flag; the other fields keep what tsUserGroup gives them. The flag
// is passed as true just in rowGroupName(), so groups in the editor tests are non-default.
tnTank::tsUserGroup group(const QString &astrId, const QString &astrName, bool abDefault = false)
{
    tnTank::tsUserGroup g;
    g.id = astrId;
    g.name = astrName;
    g.isDefault = abDefault;
    return g;
}

// Keys the map by group id, so a second entry with the same id would replace the first. An empty
// id is an ordinary key here, which two tests use on purpose. QHash has no defined iteration
// order, so the order in which a test lists its groups means nothing to the code that receives
// them.
tmGroups groups(const QList<tnTank::tsUserGroup> &alGroups)
{
    tmGroups out;
    for (const auto &g : alGroups)
        out.insert(g.id, g);
    return out;
}

// Finds the field by object name. A renamed widget makes findChild() return null, and the callers
// dereference it unchecked, so the object names in the form must stay in step with these tests.
QLineEdit *edit(tcTankUserEdit &arEditor, const char *apName) { return arEditor.findChild<QLineEdit *>(apName); }
QComboBox *groupList(tcTankUserEdit &arEditor) { return arEditor.findChild<QComboBox *>("comboBox_group"); }

// Overwrites all three fields, empty strings included, so a second call leaves nothing from the
// first. Nothing is validated until accept() is called.
void fill(tcTankUserEdit &arEditor, const QString &astrUser, const QString &astrPassword, const QString &astrConfirm)
{
    edit(arEditor, "lineEdit_user")->setText(astrUser);
    edit(arEditor, "lineEdit_password")->setText(astrPassword);
    edit(arEditor, "lineEdit_confPassword")->setText(astrConfirm);
}

} // namespace

class tst_TankUserEdit : public QObject
{
    Q_OBJECT
private slots:
    void checks_data();
    void checks();
    void levels_data();
    void levels();
    void groupOrderAndSelection_data();
    void groupOrderAndSelection();
    void modificationRecord();
    void rowGroupName_data();
    void rowGroupName();
};

// The rows fix the order of the checks as well as their texts. With "no password" the confirmation
// "x" also differs, yet the missing password is reported; with "no confirmation" the two fields
// differ too, yet the mismatch text is not used.
void tst_TankUserEdit::checks_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    QTest::addColumn<QString>("error");
    QTest::newRow("no user") << "" << "" << "" << "Please provide a username.";
    QTest::newRow("no password") << "ann" << "" << "x" << "Please provide a password.";
    QTest::newRow("no confirmation") << "ann" << "pw" << "" << "Please confirm the password.";
    QTest::newRow("case differs") << "ann" << "Pw" << "pw" << "Passwords do not match.";
    // Three spaces count as a name: the input is not trimmed, and checks() expects the same three
    // spaces back in the result.
    QTest::newRow("blank name passes") << "   " << "pw" << "pw" << "";
}

void tst_TankUserEdit::checks()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(QString, error);
    // Must exist before accept(), so that a message box raised there ends up in seen.
    tcBoxRecorder boxes;
    tcTankUserEdit editor(nullptr);
    QCOMPARE(editor.windowTitle(), QStringLiteral("Add User"));
    QCOMPARE(editor.size(), QSize(427, 211));
    QCOMPARE(edit(editor, "lineEdit_password")->echoMode(), QLineEdit::Password);
    // Shown first because the isVisible() check after a refusal would otherwise fail for a dialog
    // that was never open.
    editor.show();
    fill(editor, user, password, confirm);
    editor.accept();
    if (error.isEmpty()) {
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(editor.isAccepted());
        QCOMPARE(editor.result().userName, user);
        QCOMPARE(editor.result().password, password);
        return;
    }
    // QCOMPARE returns from the test on failure, so an empty list stops here and seen[0] below is
    // not read out of range.
    QCOMPARE(boxes.titles(), QStringLiteral("Error"));
    QCOMPARE(boxes.seen[0].strText, error);
    QCOMPARE(boxes.seen[0].eIcon, QMessageBox::Warning);
    // Stays open with what was typed.
    QVERIFY(editor.isVisible());
    QVERIFY(!editor.isAccepted());
    QCOMPARE(edit(editor, "lineEdit_user")->text(), user);
}

// The level follows from the group's name: administrator gives 1 and advanced gives 2, whatever
// the case, and the other names here give 4. "Administrators" shows that the whole name must
// match, not just its beginning.
void tst_TankUserEdit::levels_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("level");
    QTest::newRow("Administrator") << "Administrator" << 1;
    QTest::newRow("ADMINISTRATOR") << "ADMINISTRATOR" << 1;
    QTest::newRow("advanced") << "advanced" << 2;
    QTest::newRow("Common") << "Common" << 4;
    QTest::newRow("Ordinary") << "Ordinary" << 4;
    QTest::newRow("Administrators") << "Administrators" << 4;
}

void tst_TankUserEdit::levels()
{
    QFETCH(QString, group);
    QFETCH(int, level);
    tcTankUserEdit editor(nullptr);
    // The leading :: is needed because the local QString named group hides the helper function.
    // With a single group in the list it is the current one without being selected, so g1 comes
    // back in the record.
    editor.setGroups(groups({::group("g1", group)}));
    editor.findChild<QCheckBox *>("checkBox_passMod")->setChecked(true);
    edit(editor, "lineEdit_email")->setText("a@b.test");
    fill(editor, "ann", "pw", "pw");
    editor.accept();
    QVERIFY(editor.isAccepted());
    const tnTank::tsUserData r = editor.result();
    QCOMPARE(r.level, level);
    QCOMPARE(r.authGroupId, QStringLiteral("g1"));
    QCOMPARE(r.authGroup, QString()); // the group's name is not part of the record
    QCOMPARE(r.email, QStringLiteral("a@b.test"));
    QVERIFY(r.modifyPassword);
    QVERIFY(r.id.isEmpty());
}

// In "by id" the id leads to beta although the name Alpha belongs to another group, so the id
// wins. "gone" is no group's id, so those rows fall back to the name, compared exactly: alpha does
// not pick Alpha, and BETA matches nothing and ends at the first entry.
void tst_TankUserEdit::groupOrderAndSelection_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<QString>("selected");
    QTest::newRow("by id") << "g-beta" << "Alpha" << "beta";
    QTest::newRow("by name") << "gone" << "alpha" << "alpha";
    QTest::newRow("name case counts") << "gone" << "BETA" << "Alpha";
    QTest::newRow("neither: first") << "" << "" << "Alpha";
    // The map does hold a group with an empty id, Zed. An account without an id must not be
    // matched to it, so the name Team decides.
    QTest::newRow("empty id is no id") << "" << "Team" << "Team";
}

// Sorted case-sensitively, one entry per name; the account's group by id, else by name, else the first.
void tst_TankUserEdit::groupOrderAndSelection()
{
    QFETCH(QString, groupId);
    QFETCH(QString, groupName);
    QFETCH(QString, selected);
    // Six groups give five entries because Team occurs twice. Case-sensitive order puts capitals
    // before small letters, hence Zed ahead of alpha.
    const tmGroups all = groups({group("g-beta", "beta"), group("g-Alpha", "Alpha"), group("g-alpha", "alpha"),
                                 group("", "Zed"), group("g-team1", "Team"), group("g-team2", "Team")});
    tnTank::tsUserData account;
    account.id = "u1";
    account.userName = "ann";
    account.email = "ann@example.test";
    account.authGroupId = groupId;
    account.authGroup = groupName;
    account.modifyPassword = true;
    tcTankUserEdit editor(nullptr, account, all);
    QComboBox *list = groupList(editor);
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    QCOMPARE(texts, QStringList({"Alpha", "Team", "Zed", "alpha", "beta"}));
    // Item data carries the group id. Either Team may be the one kept, since the hash order
    // decides which is met first, so both ids are accepted.
    const QString teamId = list->itemData(1).toString();
    QVERIFY(teamId == "g-team1" || teamId == "g-team2");
    QCOMPARE(list->currentText(), selected);
}

// A change hands back a record with no id and no group name; passwords are typed again.
void tst_TankUserEdit::modificationRecord()
{
    tnTank::tsUserData account;
    account.id = "u7";
    account.userName = "ann";
    account.password = "old";
    account.email = "ann@example.test";
    account.authGroupId = "g2";
    account.authGroup = "Advanced";
    account.mac = "11:22:33:44:55:66";
    tcTankUserEdit editor(nullptr, account, groups({group("g1", "Administrator"), group("g2", "Advanced")}));
    QCOMPARE(editor.windowTitle(), QStringLiteral("Update User"));
    QCOMPARE(edit(editor, "lineEdit_user")->text(), QStringLiteral("ann"));
    QCOMPARE(edit(editor, "lineEdit_email")->text(), QStringLiteral("ann@example.test"));
    QVERIFY(edit(editor, "lineEdit_password")->text().isEmpty());
    QVERIFY(edit(editor, "lineEdit_confPassword")->text().isEmpty());
    QVERIFY(!editor.findChild<QCheckBox *>("checkBox_passMod")->isChecked());
    QCOMPARE(groupList(editor)->currentText(), QStringLiteral("Advanced"));
    // The field already shows ann, but the result stays empty until an accept() succeeds.
    QCOMPARE(editor.result().userName, QString());

    tcBoxRecorder boxes;
    editor.accept(); // the passwords were not typed again
    // value(0) yields a default entry when no box was recorded, so the comparison fails cleanly
    // instead of indexing an empty list.
    QCOMPARE(boxes.seen.value(0).strText, QStringLiteral("Please provide a password."));
    // Continues with the same editor, which shows that a refused accept() leaves it usable.
    fill(editor, "anna", "new", "new");
    editor.accept();
    const tnTank::tsUserData r = editor.result();
    // The account came in with u7, Advanced and a MAC address; all three must be empty in the
    // record, while the group id g2 is kept.
    QCOMPARE(QStringList({r.id, r.userName, r.password, r.authGroup, r.authGroupId, r.mac}),
             QStringList({"", "anna", "new", "", "g2", ""}));
    QCOMPARE(r.level, 2);
    QVERIFY(r.enabled);
    QVERIFY(r.authEffective);
    QVERIFY(!r.bindMacSwitch);
}

// The own name "x" differs from all group names, so seeing a group's name proves it came from the
// map. Common replaces Ordinary, in any case, just when the group is also the default. An id that
// is not in the map falls back to the user's own name.
void tst_TankUserEdit::rowGroupName_data()
{
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("ownName");
    QTest::addColumn<QString>("shown");
    QTest::newRow("default Ordinary") << "g-ord" << "x" << "Common";
    QTest::newRow("default oRdInArY") << "g-low" << "x" << "Common";
    QTest::newRow("Ordinary, not default") << "g-plain" << "x" << "Ordinary";
    QTest::newRow("default, other name") << "g-adm" << "x" << "Administrator";
    QTest::newRow("unknown id") << "gone" << "Guests" << "Guests";
    QTest::newRow("no id") << "" << "Administrator" << "Administrator";
}

void tst_TankUserEdit::rowGroupName()
{
    QFETCH(QString, groupId);
    QFETCH(QString, ownName);
    QFETCH(QString, shown);
    // The group with the empty id is there for the "no id" row: looking up an empty id would show
    // Team instead of the user's own Administrator.
    const tmGroups all = groups({group("g-ord", "Ordinary", true), group("g-low", "oRdInArY", true),
                                 group("g-plain", "Ordinary", false), group("g-adm", "Administrator", true),
                                 group("", "Team")});
    tnTank::tsUserData user;
    user.authGroupId = groupId;
    user.authGroup = ownName;
    QCOMPARE(tnTankCfg::groupDisplayName(user, all), shown);
}

// The editor is a widget and needs the application object this macro creates.
QTEST_MAIN(tst_TankUserEdit)
#include "tst_tankuseredit.moc"
