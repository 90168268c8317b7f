/*
 * Tests a JSON settings database whose tables hold rows under unique key fields and whose rows can
 * be stored encrypted. The early tests work on tables in memory. The later ones write a file in a
 * temporary directory, load it into a second database object and compare rows, error texts or raw
 * bytes. Many of them check that a refused load or a failed save leaves the bytes on disk as they
 * were. The executable also has a second role: with a certain environment variable set, it runs
 * one save under a file size limit instead of the tests.
 */
#include "peerskip.h"
#include "jsondatabase.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace {
// Leaves "x" out when extra is empty, so row("a") equals {"name":"a"} exactly and can be compared
// with stored rows.
QJsonObject row(const QString &name, const QString &extra = QString())
{
    QJsonObject o{{"name", name}};
    if (!extra.isEmpty())
        o.insert("x", extra);
    return o;
}
// Builds a new table on each call, so tests share no rows. "name" is the only index, which makes
// it the one field checked for duplicates.
tpJsonTable usersTable()
{
    return tcJsonTable::fromJson(QJsonObject{{"name", "UsersTable"}, {"indexes", QJsonArray{"name"}}});
}
// A file that cannot be opened gives the same result as an empty one: no bytes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// WriteOnly truncates, so nothing of an earlier file remains. The QFile closes when the function
// returns, and a database opened afterwards reads the complete bytes.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
// Writes an encrypted database with a users table of the given names.
bool createUsersFile(const QString &path, const QStringList &names)
{
    tcJsonDatabase db;
    // The name has to be set before create, which writes the file itself and returns false when it
    // has no name to write to.
    db.mstrFileName = path;
    tpJsonTable users = usersTable();
    for (const QString &n : names)
        users->addRow(row(n));
    return db.create(2, {users});
}

// Shared by the _data slots of tests that must hold in both storage modes; each such test then
// runs twice, once per value.
void encryptedOrPlain()
{
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("encrypted") << true;
    QTest::newRow("plain") << false;
}
} // namespace

// QtTest runs each private slot as a test and first calls the slot of the same name ending in
// _data, if there is one, to fill the rows that QFETCH reads. A message announced with
// ignoreMessage must really arrive, or the test fails, so those calls are checks too and have to
// stand before the code that warns. Because the Q_OBJECT class lives in a .cpp file, the generated
// .moc is included at the end.
class tst_JsonDatabase : public QObject
{
    Q_OBJECT
private slots:
    void addRowRefusesDuplicates()
    {
        tpJsonTable t = usersTable();
        QVERIFY(t->addRow(row("a")));
        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonTable::addRow duplicate \"name\" \"a\"");
        QVERIFY(!t->addRow(row("a", "second")));
        QCOMPARE(t->rows().size(), 1);
        // The first row wins: "x" is still unset, so the refused row has not overwritten any part
        // of the stored one.
        QCOMPARE(t->findRows("name", "a").first()->value("x").toString(), QString());
        // Rows without a key value are all accepted and never found by that key.
        QVERIFY(t->addRow(QJsonObject{{"x", "1"}}));
        // A number is not a usable key value, so this row counts as having no key, just like the
        // row without "name".
        QVERIFY(t->addRow(QJsonObject{{"name", 5}}));
        QCOMPARE(t->rows().size(), 3);
        QVERIFY(t->findRows("name", "").isEmpty());
    }

    // Covers both ways to search: "name" has an index, while "role" has none and is found by
    // comparing the rows. Matches come back in the order they were added, and the comparison is
    // case sensitive.
    void findRowsByIndexAndByScan()
    {
        tpJsonTable t = usersTable();
        t->addRow(QJsonObject{{"name", "a"}, {"role", "op"}});
        t->addRow(QJsonObject{{"name", "b"}, {"role", "op"}});
        t->addRow(QJsonObject{{"name", "c"}, {"role", "admin"}});
        QCOMPARE(t->findRows("name", "b").size(), 1);
        const auto ops = t->findRows("role", "op");
        QCOMPARE(ops.size(), 2);
        QCOMPARE(ops.at(0)->value("name").toString(), QString("a"));
        QCOMPARE(ops.at(1)->value("name").toString(), QString("b"));
        QVERIFY(t->findRows("role", "OP").isEmpty());
        // Removal only through an index field, and only of an existing value.
        t->removeRow("role", "op");
        t->removeRow("name", "zz");
        QCOMPARE(t->rows().size(), 3);
        t->removeRow("name", "a");
        QCOMPARE(t->rows().size(), 2);
        QVERIFY(t->findRows("name", "a").isEmpty());
        // Removing the row must also release its key in the index; a leftover entry would make
        // this addRow fail as a duplicate.
        QVERIFY(t->addRow(row("a")));
    }

    // The new row's key "c" belongs to another row, so the update is refused. The old row must
    // then still be there with its value, its index entry and its place at the front.
    void updateRowIsAllOrNothing()
    {
        tpJsonTable t = usersTable();
        t->addRow(row("a", "1"));
        t->addRow(row("b", "2"));
        t->addRow(row("c", "3"));
        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonTable::addRow duplicate \"name\" \"c\"");
        QVERIFY(!t->updateRow("name", "a", row("c", "new")));
        QCOMPARE(t->rows().size(), 3);
        QCOMPARE(t->findRows("name", "a").first()->value("x").toString(), QString("1"));
        QCOMPARE(t->rows().first()->value("name").toString(), QString("a"));
        // A renaming update takes the old row's place.
        QVERIFY(t->updateRow("name", "a", row("z", "9")));
        QCOMPARE(t->rows().first()->value("name").toString(), QString("z"));
        QVERIFY(t->findRows("name", "a").isEmpty());
        // The old key was released by the rename, so "a" can be used again.
        QVERIFY(t->addRow(row("a")));
    }

    void setRowsStopsAtFirstRefusal()
    {
        tpJsonTable t = usersTable();
        // The second "a" is refused and ends the call, so "a" and "b" stay and "d" is not reached:
        // 2 rows, not 3.
        QVERIFY(!t->setRows(QJsonArray{row("a"), row("b"), row("a"), row("d")}));
        QCOMPARE(t->rows().size(), 2);
        // Nested arrays are flattened; a non-object adds an empty object.
        QVERIFY(t->setRows(QJsonArray{QJsonArray{row("a"), QJsonArray{row("b")}}, 7}));
        QCOMPARE(t->rows().size(), 3);
        QVERIFY(t->rows().last()->isEmpty());
    }

    void storedTableKeepsSkippedRows()
    {
        // Repeats the key of the row before it but carries other data, which would be lost on the
        // next save if the table simply dropped the row.
        const QJsonObject dup{{"name", "a"}, {"password", "second-secret"}};
        const QJsonObject stored{{"name", "UsersTable"},
                                 {"indexes", QJsonArray{"other"}},
                                 {"rows", QJsonArray{row("a"), dup, "garbage", row("c")}}};
        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonTable::addRow duplicate \"name\" \"a\"");
        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonTable \"UsersTable\" row \"a\" repeats the key of an "
                                           "earlier row; kept as stored, not used");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable row kept as stored"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("failed to initialize table"));
        tcJsonTable t(stored);
        QCOMPARE(t.indexes(), QJsonArray{"name"}); // the schema decides
        QCOMPARE(t.rows().size(), 2);
        QCOMPARE(t.rows().last()->value("name").toString(), QString("c"));
        // What is not used is written back as stored, after the rows in use,
        // and stays so when the rows in use are rebuilt.
        t.clear();
        // clear empties only the rows in use. The duplicate and the "garbage" entry are held apart
        // from them, so they reappear in toJson although they are not added again here.
        t.addRow(row("a"));
        t.addRow(row("c"));
        QCOMPARE(t.toJson().value("rows").toArray(), (QJsonArray{row("a"), row("c"), dup, "garbage"}));
    }

    void duplicatesSurviveSaves_data()
    {
        encryptedOrPlain();
    }
    void duplicatesSurviveSaves()
    {
        QFETCH(bool, encrypted);
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        // Serves only to encrypt rows for the handmade file. Its created and uuid values must
        // equal those written into the document, since the key is derived from them.
        tcJsonDatabase keys;
        keys.mstrCreated = "Tue Mar 1 10:00:00 2022";
        keys.mstrUuid = encrypted ? "{00000000-0000-0000-0000-00000000000a}" : QString();
        // Gives a row the form it has on disk: a string of ciphertext in the encrypted run, the
        // object itself in the plain run. It reads keys by reference, so both fields above must be
        // set before it is called.
        auto stored = [&](const QJsonObject &r) -> QJsonValue {
            return encrypted ? QJsonValue(keys.encrypt(QJsonDocument(r).toJson(QJsonDocument::Compact))) : QJsonValue(r);
        };
        const QJsonObject first{{"uuid", "{u1}"}, {"name", "Front"}, {"userPw", "pw-front"}};
        const QJsonObject second{{"uuid", "{u1}"}, {"name", "Back"}, {"userPw", "pw-back"}};
        const QJsonArray tables{
            QJsonObject{{"name", "RecordersTable"}, {"rows", QJsonArray{stored(first), stored(second)}}},
            QJsonObject{{"name", "UsersTable"}, {"rows", QJsonArray{stored(row("old-admin"))}}},
            QJsonObject{{"name", "UsersTable"}, {"rows", QJsonArray{stored(row("admin"))}}}};
        QJsonObject doc{{"version", 2}, {"created", keys.mstrCreated}, {"tables", tables}};
        if (encrypted)
            doc.insert("uuid", keys.mstrUuid);
        QVERIFY(writeAll(path, QJsonDocument(doc).toJson(QJsonDocument::Compact)));

        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonTable \"RecordersTable\" row \"Back\" repeats the key of "
                                           "an earlier row; kept as stored, not used");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("table \"UsersTable\" stored twice"));
        // Two different rules apply to repeats. Within a table the first row with a key is used,
        // so "Front" hides "Back"; among tables of the same name the last one is used, so "admin"
        // hides "old-admin".
        tcJsonDatabase db(path);
        QCOMPARE(db.rows("RecordersTable").size(), 1);
        QCOMPARE(db.rows("RecordersTable").first()->value("name").toString(), QString("Front"));
        QCOMPARE(db.rows("UsersTable").first()->value("name").toString(), QString("admin"));
        QVERIFY(db.save());
        const QByteArray saved = readAll(path);
        QJsonObject back = QJsonDocument::fromJson(saved).object();
        // Decrypts the rows inside the given object and returns how many failed. Plain rows count
        // as no failure, so the same check fits both runs.
        QCOMPARE(tcJsonDatabase::decryptDocumentRows(back), 0);
        // Everything that was hidden during use is still in the file and in its stored order. The
        // "indexes" entries were not in the handmade file; saving adds them from the schema.
        const QJsonArray expected{
            QJsonObject{{"indexes", QJsonArray{"uuid"}}, {"name", "RecordersTable"}, {"rows", QJsonArray{first, second}}},
            QJsonObject{{"indexes", QJsonArray{"name"}}, {"name", "UsersTable"}, {"rows", QJsonArray{row("old-admin")}}},
            QJsonObject{{"indexes", QJsonArray{"name"}}, {"name", "UsersTable"}, {"rows", QJsonArray{row("admin")}}}};
        QCOMPARE(back.value("tables").toArray(), expected);
        // Loaded again, the same rows and tables are used and saved alike.
        tcJsonDatabase again(path);
        QCOMPARE(again.rows("UsersTable").first()->value("name").toString(), QString("admin"));
        QVERIFY(again.save());
        // Byte equality shows that repeated saves are stable: the skipped rows neither multiply
        // nor move.
        QCOMPARE(readAll(path), saved);
    }

    void tableLookup()
    {
        // table returns null for a name the schema does not know, but creates a table on demand
        // for one it does. setRows does not create one, so its failure has to be tested before the
        // first call to table("ToursTable").
        tcJsonDatabase db;
        QVERIFY(db.table("NoSuchTable").isNull());
        QVERIFY(db.rows("NoSuchTable").isEmpty());
        QTest::ignoreMessage(QtWarningMsg, "Warning: tcJsonDatabase::setRows failed: table \"ToursTable\" not found");
        QVERIFY(!db.setRows("ToursTable", {}));
        tpJsonTable t = db.table("ToursTable");
        QVERIFY(t);
        QCOMPARE(t->indexes(), QJsonArray{"name"});
        // A second lookup must hand out the same table object, otherwise rows added through one
        // pointer would be missing from the other.
        QCOMPARE(db.table("ToursTable"), t);
        QCOMPARE(db.table("CamerasTable")->indexes(), QJsonArray{"uuid"});
    }

    // Text is filled up to a multiple of 16 bytes, then the cipher adds a whole block of its own
    // padding, and a last byte records how much was filled. "hello" has 5 bytes, so 11 are added:
    // 16 + 16 + 1 = 33 bytes, or 66 hex digits. Text that already fits gets no such byte, shown
    // here as -1: empty text gives one block, 32 digits, and 16 bytes give two, 64 digits.
    void cipherLengths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("hexLength");
        QTest::addColumn<int>("countByte");
        QTest::newRow("empty") << "" << 32 << -1;
        QTest::newRow("16 bytes") << "0123456789abcdef" << 64 << -1;
        QTest::newRow("5 bytes") << "hello" << 66 << 11;
        QTest::newRow("17 bytes") << "0123456789abcdefg" << 98 << 15;
        // Lengths count UTF-8 bytes, not characters: 3 letters, 2 bytes for the accented one, a
        // space and 3 bytes for the last character make 9, which leaves 7 to fill.
        QTest::newRow("utf8") << QString::fromUtf8("caf\u00e9 \u4e2d") << 66 << 7;
    }
    void cipherLengths()
    {
        QFETCH(QString, text);
        QFETCH(int, hexLength);
        QFETCH(int, countByte);
        tcJsonDatabase db;
        db.mstrCreated = "Sat Dec 12 18:00:00 2026";
        db.mstrUuid = "{00000000-0000-0000-0000-000000000001}";
        const QString enc = db.encrypt(text);
        QCOMPARE(enc.size(), hexLength);
        QVERIFY(QRegularExpression("^[0-9a-f]*$").match(enc).hasMatch());
        if (countByte >= 0)
            QCOMPARE(enc.right(2).toInt(nullptr, 16), countByte);
        // Equal input must give equal output, with no random part. That is what lets an unchanged
        // database be saved to the same bytes.
        QCOMPARE(db.encrypt(text), enc);
        QCOMPARE(db.decrypt(enc), text);
        // Differs only in the uuid, which is enough to change the ciphertext. Files with different
        // uuids therefore do not show that they hold equal rows.
        tcJsonDatabase other;
        other.mstrCreated = db.mstrCreated;
        other.mstrUuid = "{00000000-0000-0000-0000-000000000002}";
        QVERIFY(other.encrypt(text) != enc);
    }

    void malformedCipher_data()
    {
        QTest::addColumn<QString>("cipher");
        // Neither this object nor the one in the test sets created or uuid, so both work with the
        // same key material and only the damage to the text can make decryption fail.
        tcJsonDatabase db;
        const QString good = db.encrypt("hello"); // 66 digits, count 11
        QTest::newRow("empty") << "";
        QTest::newRow("odd length") << good.left(65);
        // 40 digits are 20 bytes, which is neither whole 16-byte blocks nor whole blocks plus one
        // count byte.
        QTest::newRow("not a block") << good.left(40);
        // A count is valid from 1 to 15 only: 0 would have been left out, and 16 or more would
        // exceed what filling up a block can need. The next two rows test the other side of the
        // range.
        QTest::newRow("count 0") << good.left(64) + "00";
        QTest::newRow("count 16") << good.left(64) + "10";
        QTest::newRow("count 255") << good.left(64) + "ff";
        // Changes byte 15, the last of the first cipher block. In CBC mode this alters the last
        // byte of the second decrypted block, where the padding length stands. Cutting to 64
        // digits drops the count byte, so the padding check alone has to reject the text.
        QTest::newRow("bad padding") << QString(good).replace(30, 2, "00").left(64);
        QTest::newRow("no hex") << "zzzz";
    }
    void malformedCipher()
    {
        QFETCH(QString, cipher);
        tcJsonDatabase db;
        // Failure is reported as an empty string, the same result that an encrypted empty text
        // gives.
        QCOMPARE(db.decrypt(cipher), QString());
    }

    void nonHexCharactersAreSkipped()
    {
        tcJsonDatabase db;
        QString enc = db.encrypt("hello world");
        // The text grows from 66 to 69 characters, an odd number, so the length checks must count
        // hex digits after skipping the others, not the raw characters.
        enc.insert(10, " -\n");
        QCOMPARE(db.decrypt(enc), QString("hello world"));
    }

    // Fixes the file format against an independent implementation: the key and the IV are computed
    // here by hand from SHA-256, and openssl decrypts the result. A change to the derivation would
    // make existing files unreadable, and this test would fail.
    void interoperatesWithOpenssl()
    {
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty())
            CQ_SKIP_PEER("openssl not installed");
        tcJsonDatabase db;
        db.mstrCreated = "Fri Jan 2 03:04:05 2026";
        db.mstrUuid = "{6f1c2c1e-1111-4a2b-9c3d-0123456789ab}";
        const QString text = QString::fromUtf8("{\"name\":\"cam \u00e9\",\"password\":\"s3cret\"}");
        const QString enc = db.encrypt(text);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The IV is the first 16 bytes of its hash, while the key uses all 32. The two also join
        // uuid and created in opposite order and end in different strings, so they come from
        // different hashes.
        const QByteArray iv = QCryptographicHash::hash((db.mstrUuid + ":" + db.mstrCreated + ":vormtalk7e").toUtf8(),
                                                       QCryptographicHash::Sha256).left(16);
        const QByteArray key = QCryptographicHash::hash((db.mstrCreated + ":" + db.mstrUuid + ":Wq7#Lmz!Rb").toUtf8(),
                                                        QCryptographicHash::Sha256);
        QCOMPARE(tcJsonDatabase::deriveIv(hash, {db.mstrUuid, db.mstrCreated}, "vormtalk7e"), iv);
        QByteArray bytes = QByteArray::fromHex(enc.toLatin1());
        int count = 0;
        // Whole blocks leave no remainder, so a remainder of 1 means a count byte follows. It is
        // not part of the ciphertext and must be removed before openssl sees it. This text has 37
        // UTF-8 bytes, so the count is 11 and the total is 48 + 16 + 1 = 65 bytes.
        if (bytes.size() % 16 == 1) {
            count = uchar(bytes.back());
            bytes.chop(1);
        }
        QProcess p;
        p.start(openssl, {"enc", "-d", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.toHex()});
        QVERIFY(p.waitForStarted());
        p.write(bytes);
        // openssl reads until the end of its input, so without closing the channel it would go on
        // waiting and waitForFinished would time out.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray plain = p.readAllStandardOutput();
        // openssl strips only the cipher's own padding. What remains after the text is the fill,
        // and it must be the first bytes of the IV, here 11 of them.
        QCOMPARE(plain, text.toUtf8() + iv.left(count));
    }

    void keyMaterialFromSettings()
    {
        tcJsonDatabase a;
        const QString enc = a.encrypt("x");
        qputenv("CORVALISTEN_DB_PASSPHRASE", "another phrase");
        tcJsonDatabase b;
        const QString encB = b.encrypt("x");
        // The variable belongs to the whole process; left set, it would change the key for the
        // tests that follow.
        qunsetenv("CORVALISTEN_DB_PASSPHRASE");
        QVERIFY(enc != encB);
        tcJsonDatabase c;
        // Without the variable the default phrase applies again, so the result equals the first
        // one.
        QCOMPARE(c.encrypt("x"), enc);
    }

    void saveAndLoadRoundTrip_data()
    {
        encryptedOrPlain();
    }
    void saveAndLoadRoundTrip()
    {
        QFETCH(bool, encrypted);
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        tcJsonDatabase db;
        // Must be set before create, because the mode decides whether the database gets a uuid and
        // how its rows are stored.
        db.mbEncrypted = encrypted;
        tpJsonTable users = usersTable();
        users->addRow(QJsonObject{{"name", "admin"}, {"password", "hunter2"}});
        // create fails only at writing. The tables and the version stay in memory, and the file
        // written further down contains them.
        QVERIFY(!db.create(2, {users})); // no file name yet
        db.mstrFileName = path;
        QVERIFY(db.setValue("viewerFormat", "clipped"));
        // No save() is called up to here; the setters put the file on disk. A value set this way
        // is encrypted in the plain mode as well, which is why "pw" must not appear in either run.
        QVERIFY(db.setEncryptedValue("userPw", "pw", true));
        const QByteArray bytes = readAll(path);
        QVERIFY(!bytes.contains('\n'));
        QCOMPARE(bytes.contains("hunter2"), !encrypted);
        QVERIFY(!bytes.contains("\"pw\""));
        const QJsonObject stored = QJsonDocument::fromJson(bytes).object();
        // A uuid in braces has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all. A
        // plain file has none.
        QCOMPARE(stored.value("uuid").toString().size(), encrypted ? 38 : 0);
        QCOMPARE(stored.value("version").toInt(), 2);
        const QJsonValue storedRow = stored.value("tables").toArray().first().toObject().value("rows").toArray().first();
        QCOMPARE(storedRow.isString(), encrypted);

        tcJsonDatabase back(path);
        QCOMPARE(back.mnVersion, 2);
        QCOMPARE(back.mbEncrypted, encrypted);
        QCOMPARE(back.mstrCreated, db.mstrCreated);
        QCOMPARE(back.value("viewerFormat").toString(), QString("clipped"));
        QCOMPARE(back.decryptedValue("userPw"), QString("pw"));
        QCOMPARE(back.rows("UsersTable").size(), 1);
        QCOMPARE(back.rows("UsersTable").first()->value("password").toString(), QString("hunter2"));
        // Saved again, the file is the same bytes.
        QVERIFY(back.save());
        QCOMPARE(readAll(path), bytes);
    }

    // A file is used whole or not at all, and a damaged one is never written over.
    void undecryptableRowMakesFileDamaged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        QVERIFY(createUsersFile(path, {"a", "b"}));
        QJsonObject doc = QJsonDocument::fromJson(readAll(path)).object();
        doc.remove("sha256");
        QJsonArray tables = doc.value("tables").toArray();
        QJsonObject t = tables.first().toObject();
        QJsonArray rows = t.value("rows").toArray();
        // 40 digits cannot be whole blocks, so this row fails to decrypt while the first still
        // works. One failure among several means a damaged file; only when all rows fail is the
        // key material blamed, as wrongKeyMaterialChangesNothing shows.
        rows[1] = rows.at(1).toString().left(40);
        t.insert("rows", rows);
        tables[0] = t;
        doc.insert("tables", tables);
        const QByteArray damaged = QJsonDocument(doc).toJson(QJsonDocument::Compact);
        QVERIFY(writeAll(path, damaged));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
        tcJsonDatabase back(path);
        QCOMPARE(back.lastLoad(), tcJsonDatabase::eLoadDamaged);
        // Rows are counted from 1 in messages, so index 1 is reported as row 2.
        QCOMPARE(back.lastError(), QString("1 of its 2 encrypted rows do not decrypt (row 2 of table \"UsersTable\")"));
        // The intact row "a" is not offered either. A database with part of its rows could
        // otherwise be saved and lose the rest.
        QVERIFY(back.rows("UsersTable").isEmpty());
        QVERIFY(!back.save());
        QCOMPARE(readAll(path), damaged);
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("empty file") << QByteArray() << "not a settings document";
        QTest::newRow("empty object") << QByteArray("{}") << "not a settings document";
        QTest::newRow("empty array") << QByteArray("[]") << "not a settings document";
        QTest::newRow("truncated") << QByteArray("{\"version\":2,\"tables\":[{\"name\":\"Us") << "not a settings document";
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9) << "not a settings document";
        QTest::newRow("tables not array") << QByteArray("{\"version\":2,\"tables\":{}}") << "it has no \"tables\" array";
        // The table after the bad entry is valid, yet it must not be used. The next row checks the
        // same for a good row that follows bad ones.
        QTest::newRow("table not object") << QByteArray("{\"version\":2,\"tables\":[5,{\"name\":\"UsersTable\",\"rows\":[{\"name\":\"a\"}]}]}") << "table 1 is not an object";
        QTest::newRow("rows not objects") << QByteArray("{\"version\":2,\"tables\":[{\"name\":\"UsersTable\",\"rows\":[1,\"x\",{\"name\":\"a\"}]}]}") << "row 1 of table \"UsersTable\" is not an object";
        QTest::newRow("version 3, no tables") << QByteArray("{\"version\":3,\"k\":1}") << "it has no \"tables\" array";
    }
    void badFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        QVERIFY(writeAll(path, bytes));
        tcJsonDatabase db;
        db.mstrFileName = path;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
        QVERIFY(!db.load());
        QCOMPARE(db.lastLoad(), tcJsonDatabase::eLoadDamaged);
        QCOMPARE(db.lastError(), why);
        QVERIFY(db.rows("UsersTable").isEmpty());
        // What is there stays for the operator.
        QVERIFY(!db.setValue("k", 2, true));
        QCOMPARE(readAll(path), bytes);
    }

    // Having no name and having a name that leads nowhere both fail with a plain false, and the
    // version stays 0.
    void missingFileAndNoName()
    {
        tcJsonDatabase db;
        QVERIFY(!db.load());
        QVERIFY(!db.save());
        db.mstrFileName = "/nonexistent/dir/db.json";
        QVERIFY(!db.load());
        QCOMPARE(db.mnVersion, 0);
        QVERIFY(!db.save()); // cannot be written
    }

    void interruptedSaveKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        tcJsonDatabase db;
        db.mstrFileName = path;
        tpJsonTable users = usersTable();
        users->addRow(row("a"));
        QVERIFY(db.create(2, {users}));
        const QByteArray before = readAll(path);
        db.table("UsersTable")->addRow(row("b"));
        bool tempWritten = false;
        // The hook runs after the new bytes are in a temporary file and before that file replaces
        // the old one; returning false stops the save at that point, much as a crash there would.
        tcJsonDatabase::setCommitHook([&](const QString &) {
            tempWritten = true; // the new bytes are written, not yet in place
            return false;
        });
        QVERIFY(!db.save());
        // The hook is static and so applies to each database in the process, and it holds a
        // reference to the local tempWritten. It has to be removed before the next save and before
        // this function ends.
        tcJsonDatabase::setCommitHook({});
        QVERIFY(tempWritten);
        QCOMPARE(readAll(path), before);
        // Hidden files are counted too, so a temporary file left behind would be noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        // The failed save did not discard the new row from memory, so a second attempt writes both
        // rows.
        QVERIFY(db.save());
        QCOMPARE(tcJsonDatabase(path).rows("UsersTable").size(), 2);
    }

    void wrongKeyMaterialChangesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        QVERIFY(createUsersFile(path, {"admin", "op"}));
        const QByteArray before = readAll(path);
        qputenv("CORVALISTEN_DB_PASSPHRASE", "not the phrase of this file");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("none of its 2 encrypted rows decrypts: the key material "
                                                              "does not match the file"));
        // Loads while the wrong phrase is set. The variable is removed right after, yet the object
        // must go on refusing to write, because the refusal follows from the failed load and not
        // from the current environment.
        tcJsonDatabase db(path);
        qunsetenv("CORVALISTEN_DB_PASSPHRASE");
        QVERIFY(db.keyMismatch());
        QVERIFY(db.mDocument.isEmpty());
        QVERIFY(db.rows("UsersTable").isEmpty());
        // Nothing is written over the file, whatever is asked of the database.
        QVERIFY(!db.setValue("viewerFormat", "clipped", true));
        QVERIFY(!db.save());
        QCOMPARE(readAll(path), before);
        // With the right key material the same file loads.
        tcJsonDatabase right(path);
        QVERIFY(!right.keyMismatch());
        QCOMPARE(right.rows("UsersTable").size(), 2);
    }

    void failedWriteKeepsPreviousFile_data()
    {
        QTest::addColumn<int>("newRows");
        QTest::addColumn<int>("sizeLimit");
        // An encrypted row such as {"name":"user-0"} has 17 bytes of text and becomes 98 digits,
        // so a single new row already exceeds 64 bytes. In the second case 400 rows make about
        // 39,000 digits against a limit of 4096.
        QTest::newRow("buffered write") << 1 << 64;
        QTest::newRow("direct write") << 400 << 4096;
    }
    void failedWriteKeepsPreviousFile()
    {
        QFETCH(int, newRows);
        QFETCH(int, sizeLimit);
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        QVERIFY(createUsersFile(path, {"admin"}));
        const QByteArray before = readAll(path);
        // The save runs in a child whose file size limit the new file exceeds.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables go only into the child's environment. The first one makes main run
        // writeChild instead of the tests, and the limit stays away from this process.
        env.insert("CQ_JSONDB_WRITE_CHILD", path);
        env.insert("CQ_JSONDB_NEW_ROWS", QString::number(newRows));
        env.insert("CQ_JSONDB_FSIZE", QString::number(sizeLimit));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(p.waitForFinished(20000));
        const QString out = QString::fromUtf8(p.readAllStandardError());
        // 3 is the child's code for a save that returned false. A success gives 0 and a limit that
        // could not be set gives 2, so neither can pass for the expected failure.
        QVERIFY2(p.exitCode() == 3, qPrintable(out)); // save reported the failure
        QVERIFY2(out.contains("not written: \"File too large\""), qPrintable(out));
        QCOMPARE(readAll(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"db.json"});
        QCOMPARE(tcJsonDatabase(path).rows("UsersTable").size(), 1);
    }

    void writerMatchesDocumentWriter_data()
    {
        encryptedOrPlain();
    }
    void writerMatchesDocumentWriter()
    {
        QFETCH(bool, encrypted);
        // Collects what JSON escaping has to handle: text of two to four UTF-8 bytes, quotes, a
        // backslash, control characters, and a surrogate without its partner.
        const QString odd = QString::fromUtf8("k\u00e9y \u4e2d \xf0\x9f\x98\x80 \"q\" \\ \t\n\u0001\u001f/") + QChar(0xd800) + "x";
        // The numbers lie where formatting changes or precision ends. For example,
        // 9007199254740993 is 2^53 + 1, which a double rounds to ...992, while 2^62 + 1 is given
        // as an integer. NaN has no JSON form, and the document writer turns it into null.
        const QJsonObject richRow{{"name", odd},
                                  {"numbers", QJsonArray{0, -1, 0.1, 1e300, 1e20, 9007199254740993.0, 1152921504606846976.0,
                                                         qint64(1) << 62, (qint64(1) << 62) + 1, -2.5e-7, 100000, 1e15, 0.1 + 0.2, std::numeric_limits<double>::quiet_NaN()}},
                                  {"flags", QJsonArray{true, false, QJsonValue::Null}},
                                  {odd, QJsonObject{{"nested", QJsonArray{QJsonArray{}, QJsonObject{}}}}}};
        const QJsonArray tables{
            QJsonObject{{"name", "UsersTable"}, {"indexes", QJsonArray{"name"}},
                        {"rows", QJsonArray{richRow, row("plain"), 17, "kept text", QJsonValue::Null, QJsonObject{}}}},
            QJsonObject{{"name", "NoRows"}},
            QJsonObject{{"name", "RowsNotArray"}, {"rows", "x"}},
            QJsonObject{},
            5,
            "table text"};
        tcJsonDatabase db;
        db.mbEncrypted = encrypted;
        db.mstrCreated = "Tue Mar 1 10:00:00 2022";
        db.mstrUuid = encrypted ? "{00000000-0000-0000-0000-00000000000b}" : QString();
        // The document is set directly, without create, so that it can hold malformed tables.
        // "zeta" has members named "tables" and "rows" of its own, which must be written as
        // ordinary values.
        db.mDocument.setObject(QJsonObject{{"created", db.mstrCreated},
                                           {"uuid", db.mstrUuid},
                                           {"tables", tables},
                                           {"a" + odd, odd},
                                           {"zeta", QJsonObject{{"tables", QJsonArray{1}}, {"rows", 2}}},
                                           {"version", 2},
                                           {"big", 1e21}});
        // The document writer's own text, rows encrypted one by one.
        QJsonObject expected = db.mDocument.object();
        if (encrypted) {
            QJsonArray ts = expected.value("tables").toArray();
            for (int t = 0; t < ts.size(); ++t) {
                QJsonObject table = ts.at(t).toObject();
                // Entries that are not objects convert to an empty object and are left as they
                // are, like a truly empty table. Any other table gets a "rows" array when
                // encrypted, so "NoRows" gains an empty one and the text "x" is replaced by one.
                if (table.isEmpty())
                    continue;
                QJsonArray rows = table.value("rows").toArray();
                for (int r = 0; r < rows.size(); ++r)
                    if (rows.at(r).isObject())
                        rows[r] = db.encrypt(QString::fromUtf8(QJsonDocument(rows.at(r).toObject()).toJson(QJsonDocument::Compact)));
                table.insert("rows", rows);
                ts[t] = table;
            }
            expected.insert("tables", ts);
        }
        QCOMPARE(db.serialize(), QJsonDocument(expected).toJson(QJsonDocument::Compact));

        // Many rows, as several threads write them.
        tpJsonTable big = usersTable();
        // Nested objects under one key alike in runs and differing in small
        // ways, and under another key different in every row.
        const QJsonObject nested[] = {QJsonObject{{"id", "1"}, {"x", 1}}, QJsonObject{{"id", "1"}, {"x", 1.5}},
                                      QJsonObject{{"id", 1}, {"x", 1}}, QJsonObject{{"id", "1"}},
                                      QJsonObject{{"id", "1"}, {"x", 1}, {"y", odd}}};
        for (int i = 0; i < 1000; ++i)
            big->addRow(QJsonObject{{"name", QString("user %1 %2").arg(i).arg(odd)}, {"n", i * 0.5},
                                    {"list", nested[(i / 3) % 5]}, {"own", QJsonObject{{"i", i}}}});
        // False because there is no file name, but the document is built, and the comparison below
        // needs only that.
        QVERIFY(!db.create(2, {big}));
        db.mbEncrypted = encrypted;
        QJsonObject doc = db.mDocument.object();
        if (encrypted) {
            QJsonArray rows;
            // Encrypts with db itself, so the created and uuid values are the ones serialize uses.
            for (const tpJsonRow &r : big->rows())
                rows.append(db.encrypt(QString::fromUtf8(QJsonDocument(*r).toJson(QJsonDocument::Compact))));
            QJsonObject t = big->toJson();
            t.insert("rows", rows);
            doc.insert("tables", QJsonArray{t});
        }
        QCOMPARE(db.serialize(), QJsonDocument(doc).toJson(QJsonDocument::Compact));
        // And read back, as several threads read them.
        QTemporaryDir dir;
        db.mstrFileName = dir.filePath("db.json");
        QVERIFY(db.save());
        tcJsonDatabase back(db.mstrFileName);
        QCOMPARE(back.rows("UsersTable").size(), 1000);
        // Comparing the last of 1000 rows shows that the parts handled by different threads were
        // put back in order.
        QCOMPARE(*back.rows("UsersTable").last(), *big->rows().last());
    }

    // create starts a new document, so values set earlier, encrypted or not, do not carry over
    // into it.
    void createDropsOldValues()
    {
        tcJsonDatabase db;
        db.setEncryptedValue("userPw", "pw");
        db.setValue("other", 1);
        db.create(2, {});
        QVERIFY(db.value("userPw").isUndefined());
        QVERIFY(db.value("other").isUndefined());
        QCOMPARE(db.value("version").toInt(), 2);
    }

    void storedDocumentForBackups()
    {
        tcJsonDatabase db;
        tpJsonTable users = usersTable();
        users->addRow(QJsonObject{{"name", "admin"}, {"password", "hunter2"}});
        db.create(2, {users});
        // The document has the form used on disk, with encrypted rows, even though nothing was
        // saved here.
        const QJsonDocument stored = db.storedDocument();
        QVERIFY(!stored.toJson().contains("hunter2"));
        QJsonObject copy = stored.object();
        // The call is static and receives nothing but the document, so the created and uuid
        // members inside it have to be enough to find the key.
        QCOMPARE(tcJsonDatabase::decryptDocumentRows(copy), 0);
        const QJsonObject r = copy.value("tables").toArray().first().toObject().value("rows").toArray().first().toObject();
        QCOMPARE(r.value("password").toString(), QString("hunter2"));
    }

    // Two requests for one path must share an object, since two separate copies would overwrite
    // each other's changes on save. Once both owners let go, a new request must give a usable
    // database again and not a null pointer from an outdated entry. The file itself need not
    // exist.
    void registrySharesLivingDatabases()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("db.json");
        auto a = tcJsonDatabase::instance(path);
        auto b = tcJsonDatabase::instance(path);
        QCOMPARE(a.data(), b.data());
        a.reset();
        b.reset();
        auto c = tcJsonDatabase::instance(path);
        QVERIFY(c);
    }
};

// Child of failedWriteKeepsPreviousFile: adds rows and saves under a file size
// limit; exits 0 when the save reports success, 3 when it reports failure.
static int writeChild(const QString &path)
{
    tcJsonDatabase db(path);
    tpJsonTable users = db.table("UsersTable");
    const int rows = qEnvironmentVariableIntValue("CQ_JSONDB_NEW_ROWS");
    for (int i = 0; i < rows; ++i)
        users->addRow(row(QString("user-%1").arg(i)));
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with "File too large" instead, so save gets the chance to report it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    // Reads the present limits first, so that only the soft one changes and the hard one is passed
    // back as it was.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(qEnvironmentVariableIntValue("CQ_JSONDB_FSIZE"));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    return db.save() ? 0 : 3;
}

int main(int argc, char **argv)
{
    // Checked before anything else, so the child neither creates an application object nor runs
    // the tests, which would start further children.
    const QString child = qEnvironmentVariable("CQ_JSONDB_WRITE_CHILD");
    if (!child.isEmpty())
        return writeChild(child);
    QCoreApplication app(argc, argv);
    tst_JsonDatabase t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_jsondatabase.moc"
