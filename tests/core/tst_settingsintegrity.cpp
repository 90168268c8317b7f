// Damaged settings files: the integrity digest and structure checks, which file
// a start loads when the newest is damaged, what it keeps on disk, and a seeded
// mutation campaign over a three-generation settings folder.
#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "dvrecorder.h"
#include "messagebox.h"
#include "settingsfiles.h"
#include "settingsintegrity.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace tnSettingsIntegrity;

using tnSettingsFiles::folderFiles;
using tnSettingsFiles::host;
using tnSettingsFiles::readBytes;
using tnSettingsFiles::writeBytes;

// The bytes a file had before digests: the digest member taken out again.
QByteArray withoutDigest(const QByteArray &sealed)
{
    // The digest is the last member, so everything from its comma on is dropped and the closing
    // brace put back. The last occurrence is taken, because an earlier one would be part of the
    // contents. Bytes without a digest come back unchanged.
    const int at = sealed.lastIndexOf(",\"sha256\":\"");
    return at < 0 ? sealed : sealed.left(at) + "}";
}

// The generations as written now, or as written before digests.
QList<QByteArray> generations(const QList<QByteArray> &alSealed, bool abSealed)
{
    // The loop below works on this copy, so the caller's generations stay as they are for the next
    // test.
    QList<QByteArray> out = alSealed;
    if (!abSealed)
        for (QByteArray &g : out)
            g = withoutDigest(g);
    return out;
}

// Changes the first occurrence only, and returns an empty array if there is none, which a caller
// can tell from a changed file.
QByteArray replacedOnce(QByteArray bytes, const QByteArray &from, const QByteArray &to)
{
    const int at = bytes.indexOf(from);
    return at < 0 ? QByteArray() : bytes.replace(at, from.size(), to);
}

// What a start loaded: nodes and users, and with them the generation setting.
QString contents(CqlDb &db, bool withGeneration = true)
{
    // The generation comes last, because mutationCampaign() cuts it off again at the last ", gen "
    // to compare devices and users alone.
    QStringList names = db.allNodes().keys();
    for (const tpJsonRow &row : db.table(tnConst::kUsersTable)->rows())
        names << "user " + row->value("name").toString();
    if (withGeneration)
        names << "gen " + QString::number(db.value("gen").toInt());
    return names.join(", ");
}

// Has the form in which the hook set in initTestCase() records a box: title, colon, text.
const QString kLastSavedBox =
    "Database Failure: Failed to load last saved settings; using most recent valid settings file.";

} // namespace

// The generations are made once, by real saves in initTestCase(). The tests then damage copies of
// them, write these into a new folder with folder(), start a database on it and compare what was
// loaded, which boxes came and what is on disk.
class tst_SettingsIntegrity : public QObject
{
    Q_OBJECT

    QTemporaryDir mTmp;
    // The boxes shown since the last clearing, filled by the message box hook. folder() and init()
    // clear it, and a test that starts a second time on the same folder must do so itself.
    QStringList mBoxes;
    // Three generations of one database, oldest first, as written now, and what each holds.
    QList<QByteArray> mGen;
    // Has the same index as mGen: entry 1 describes the file in mGen.at(1), whose "gen" value is
    // 2.
    QStringList mGenContents;
    // Numbers the folders, so that no test finds files that another one left behind.
    int mFolders = 0;

    // A new settings folder holding the given files, oldest first (older modification times).
    QString folder(const QList<QByteArray> &files)
    {
        // The counter goes up first, so the folders are f1, f2 and so on, each with its own
        // CQClient below.
        const QString dir = mTmp.filePath(QString("f%1/CQClient").arg(++mFolders));
        QDir().mkpath(dir);
        const QDateTime now = QDateTime::currentDateTime();
        // Of three files the oldest is dated 300 seconds back, the next 200 and the newest 100.
        // All lie in the past, so a file that the test saves afterwards is newer than any of them.
        for (int i = 0; i < files.size(); ++i)
            writeBytes(fileName(dir, i), files.at(i), now.addSecs(-100 * (files.size() - i)));
        // The override is static: it applies to the databases opened from here on, until cleanup()
        // or the next folder.
        CqlDb::setDataDirOverride(dir);
        mBoxes.clear();
        return dir;
    }
    // Index 0 gives 2024-01-01T00-00-00.json. The padded day makes the order of the names agree
    // with the order of the modification times.
    static QString fileName(const QString &dir, int i)
    {
        return QString("%1/2024-01-%2T00-00-00.json").arg(dir).arg(i + 1, 2, 10, QChar('0'));
    }

private slots:
    void initTestCase()
    {
        // Two factories are needed, one making a recorder from a name and host data, the other
        // from its JSON object. They are registered before the first database is opened and the
        // first recorder created.
        NetNode::registerRecorderFamily(
            2, [](const QString &n, const tsHostInfo &h) { return NetNode::adopt(new DVRecorder(n, h, "duke")); },
            [](const QJsonObject &j) { return NetNode::adopt(new DVRecorder(j)); });
        // Answers Ok at once, so a box is recorded instead of waiting for somebody to close it.
        tnMsgBox::setHook([this](const tnMsgBox::tsBoxRequest &r) {
            mBoxes << r.strTitle + ": " + r.strText;
            return QMessageBox::Ok;
        });
        // Generation 1: a recorder and a user; 2: and a camera; 3: and a server.
        CqlDb::setDataDirOverride(mTmp.filePath("gen/CQClient"));
        // The same database is saved three times, and each round adds to what is there: generation
        // 3 still holds the recorder and the camera of the first two.
        CqlDb db;
        db.open();
        QVERIFY(db.saveUser("op", "pw"));
        const QList<QPair<int, QString>> added{{eNodeDVRecorder, "rec"}, {eNodeIPCamera, "cam"}, {eNodeCQServer, "srv"}};
        for (int g = 0; g < 3; ++g) {
            QVERIFY(db.insert(NetNode::createNode(added.at(g).first, host(QString("pw%1").arg(g)), added.at(g).second,
                                                  g == 0 ? "duke" : QString())));
            // The value counts from 1 and the index from 0, so the file at index 2 contains
            // "gen":3, which several tests search for.
            db.setValue("gen", g + 1);
            QVERIFY(db.saveAll());
            // Bytes and contents are taken after the same save, so that the two lists agree at
            // each index.
            mGen << readBytes(db.mstrFileName);
            mGenContents << contents(db);
        }
        // Without a digest in the files, withoutDigest() would return them unchanged, and the
        // tests for both kinds of file would silently run on the same bytes.
        QVERIFY(mGen.at(2).contains("\"sha256\":\""));
        CqlDb::setDataDirOverride(QString());
    }

    // Runs before each data row as well, so a read probe set by nothingLoadsChangesNothing() does
    // not reach the next one.
    void init()
    {
        CqlDb::setReadProbe(nullptr);
        mBoxes.clear();
    }

    // A failed check leaves its test function early, so the folder and the passphrase are reset
    // here, where it happens in either case.
    void cleanup()
    {
        CqlDb::setDataDirOverride(QString());
        qunsetenv("CORVALISTEN_DB_PASSPHRASE");
    }

    void digestOfText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("state");
        const QByteArray sealed = mGen.at(2);
        // The digit is the seventh character of the searched text, hence 6 past its start.
        const int value = sealed.indexOf("\"gen\":3") + 6;
        QByteArray changed = sealed;
        changed[value] = '4';
        QByteArray digest = sealed;
        // The file ends in a quote and a brace, so this position is the eighth digit from the end
        // of the digest. A 0 becomes 1 and anything else 0, so the byte is sure to change.
        digest[digest.size() - 10] = digest.at(digest.size() - 10) == '0' ? '1' : '0';
        QByteArray name = sealed;
        // Turns the name into "shax56", by changing its fourth character.
        name[sealed.lastIndexOf("sha256") + 3] = 'x';
        QByteArray burst = sealed;
        // Overwrites 12 bytes well inside the digest with letters that are not hexadecimal; the
        // length of the file stays the same.
        burst.replace(burst.size() - 30, 12, QByteArray(12, 'Z'));
        // Before digests: an encrypted value (hexadecimal) just before "version".
        const QByteArray hexBeforeVersion = "{\"tables\":[],\"userPw\":\"" + QByteArray(66, 'a') + "\",\"version\":2}";
        // The smallest document: no member stands before the digest. The text is passed in pieces
        // and sealed in place, so the first piece is read back below.
        std::vector<QByteArray> empty{"{}"};
        sealText(empty);
        QTest::newRow("intact") << sealed << int(tsSealCheck::eIntact);
        QTest::newRow("written before digests")
            << readBytes(CQ_SOURCE_DIR "/tests/core/data/settings-four-nodes.json") << int(tsSealCheck::eNone);
        QTest::newRow("generation without digest") << withoutDigest(sealed) << int(tsSealCheck::eNone);
        // A long hexadecimal value near the end of the file must not be mistaken for a digest, or
        // sound older files would count as damaged.
        QTest::newRow("hexadecimal value before version") << hexBeforeVersion << int(tsSealCheck::eNone);
        QTest::newRow("plain value changed") << changed << int(tsSealCheck::eDamaged);
        QTest::newRow("digest changed") << digest << int(tsSealCheck::eDamaged);
        // Must be damaged, not eNone: otherwise one changed byte in the name would make the file
        // pass for one written before digests, and its contents would go unchecked.
        QTest::newRow("digest name changed") << name << int(tsSealCheck::eDamaged);
        QTest::newRow("burst in digest") << burst << int(tsSealCheck::eDamaged);
        QTest::newRow("empty document") << empty.front() << int(tsSealCheck::eIntact);
        // Shorter than a digest member, so looking for one backwards from the end must cope with
        // too few bytes.
        QTest::newRow("short") << QByteArray("{\"version\":2}") << int(tsSealCheck::eNone);
    }
    void digestOfText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, state);
        QCOMPARE(int(checkText(bytes).eState), state);
    }

    void digestOfDocument_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("text") << false;
        QTest::newRow("binary") << true;
    }
    void digestOfDocument()
    {
        // A backup's digest survives its encoding, and catches what changes.
        QFETCH(bool, binary);
        // Starts without the digest of the file, so that sealDocument() adds the only one.
        QJsonObject doc = QJsonDocument::fromJson(withoutDigest(mGen.at(2))).object();
        // The sum is not exactly 0.3 but 0.30000000000000004, so a number that lost digits in the
        // encoding would no longer fit the digest. The text beside it does the same for quotes,
        // backslashes and characters outside ASCII.
        doc.insert("ratio", 0.1 + 0.2);
        doc.insert("text", QString::fromUtf8("caf\u00e9 \"q\" \\ \u4e2d"));
        sealDocument(doc);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QJsonObject back = binary ? QJsonDocument::fromBinaryData(QJsonDocument(doc).toBinaryData()).object()
                                  : QJsonDocument::fromJson(QJsonDocument(doc).toJson(QJsonDocument::Indented)).object();
        QT_WARNING_POP
        QJsonObject copy = back;
        // An empty result means that there is nothing to object to. The call also takes the digest
        // out of the object it is given, which is why each check works on a fresh copy.
        QCOMPARE(takeDocumentSeal(copy), QString());
        QVERIFY(!copy.contains(kDigestKey));
        copy = back;
        copy.insert("gen", 4);
        QVERIFY(!takeDocumentSeal(copy).isEmpty());
        copy = back;
        // A digest under another name must be noticed, whereas the object with no digest at all,
        // below, is accepted.
        copy.insert("sha257", copy.take(kDigestKey));
        QVERIFY(!takeDocumentSeal(copy).isEmpty());
        copy = back;
        copy.remove(kDigestKey);
        QCOMPARE(takeDocumentSeal(copy), QString()); // a backup made before digests
    }

    void rowText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("row");
        // A lone surrogate, a control character and a tab cannot stand as they are in JSON text.
        // The writer escapes them, so its output must pass.
        QTest::newRow("compact JSON") << QJsonDocument(QJsonObject{{"name", QString::fromUtf8("caf\u00e9 \u4e2d \xf0\x9f\x98\x80")},
                                                                   {"odd", QString("a") + QChar(0xd800) + "\u0001\t"}})
                                             .toJson(QJsonDocument::Compact)
                                      << true;
        QTest::newRow("control character") << QByteArray("{\"a\":\"x\001\"}") << false;
        // The byte C3 announces one more byte of its character, but the closing quote follows.
        QTest::newRow("cut sequence") << QByteArray("{\"a\":\"\xc3\"}") << false;
        // The two bytes spell a slash, which UTF-8 allows only as a single byte.
        QTest::newRow("overlong") << QByteArray("{\"a\":\"\xc0\xaf\"}") << false;
        // The three bytes spell U+D800, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << false;
        QTest::newRow("stray continuation") << QByteArray("{\"a\":\"\x80\"}") << false;
        // Texts read eight characters at a time, with what must still be seen among them.
        QTest::newRow("long ASCII with delete") << QByteArray("{\"name\":\"abcdefghijklmnop\x7f qrstuvwxyz\"}") << true;
        // The literal is split because the b after the escape would otherwise be read as a further
        // hexadecimal digit.
        QTest::newRow("control character early") << QByteArray("{\"a\":\"\x1f" "bcdefghijklmnopq\"}") << false;
        QTest::newRow("tab deep inside") << QByteArray("{\"name\":\"abcdefghijklmnopqrstuvw\txyz0123\"}") << false;
        // The first two bytes of a three-byte character, with a letter in place of the third.
        QTest::newRow("cut sequence deep inside") << QByteArray("{\"name\":\"abcdefghijklmnop\xe4\xb8qrstuvwxyz\"}") << false;
    }
    void rowText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, row);
        QCOMPARE(isRowText(text), row);
    }

    void structure_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("why"); // empty: sound
        // The array is left open at its end: one row below adds another table before closing it,
        // the other closes it at once.
        const QByteArray all = R"([{"name":"CamerasTable","rows":[]},{"name":"LayoutsTable","rows":[]},)"
                               R"({"name":"OnvifTable","rows":[]},{"name":"RecordersTable","rows":[]},)"
                               R"({"name":"SeqsTable","rows":[]},{"name":"ServersTable","rows":[]},)"
                               R"({"name":"ToursTable","rows":[]},{"name":"UsersTable","rows":[]})";
        // With no "uuid" the rows must be objects, with one they must be texts. The tables that
        // are not there raise no objection as long as no unknown one appears.
        QTest::newRow("sound, plain") << QByteArray(R"({"version":2,"tables":[{"name":"UsersTable","rows":[{}]}]})")
                                      << "";
        QTest::newRow("sound, encrypted")
            << QByteArray(R"({"version":2,"uuid":"{u}","tables":[{"name":"UsersTable","rows":["00"]}]})") << "";
        // An unknown name alone is no damage. It becomes suspect when a known table is missing at
        // the same time, as in the last row.
        QTest::newRow("unknown table beside all known ones")
            << QByteArray(R"({"version":2,"tables":)" + all + R"(,{"name":"GadgetsTable","rows":[]}]})") << "";
        QTest::newRow("no tables") << QByteArray(R"({"version":2,"tablrs":[]})") << "it has no \"tables\" array";
        QTest::newRow("tables not array") << QByteArray(R"({"version":2,"tables":{}})") << "it has no \"tables\" array";
        QTest::newRow("no version") << QByteArray(R"({"versiom":2,"tables":[]})") << "it has no \"version\" number";
        QTest::newRow("table not object") << QByteArray(R"({"version":2,"tables":[5]})") << "table 1 is not an object";
        QTest::newRow("table without name")
            << QByteArray(R"({"version":2,"tables":[{"namr":"UsersTable","rows":[]}]})") << "table 1 has no name";
        QTest::newRow("table without rows")
            << QByteArray(R"({"version":2,"tables":[{"name":"UsersTable","rowz":[]}]})")
            << "table \"UsersTable\" has no \"rows\" array";
        QTest::newRow("encrypted row not text")
            << QByteArray(R"({"version":2,"uuid":"{u}","tables":[{"name":"UsersTable","rows":[{}]}]})")
            << "row 1 of table \"UsersTable\" is not an encrypted text";
        // Tables and rows are counted from 1 in these messages, so the second row, at index 1, is
        // row 2.
        QTest::newRow("plain row not object")
            << QByteArray(R"({"version":2,"tables":[{"name":"UsersTable","rows":[{},"x"]}]})")
            << "row 2 of table \"UsersTable\" is not an object";
        QTest::newRow("known table renamed")
            << QByteArray(R"({"version":2,"tables":)" + QByteArray(all).replace("CamerasTable", "CamerasTabl?") + "]}")
            << "table \"CamerasTable\" is missing and table \"CamerasTabl?\" has an unknown name";
    }
    void structure()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, why);
        // JSON that does not parse would arrive here as an empty object, so the texts above have
        // to be well formed for the intended reason to appear.
        QCOMPARE(checkStructure(QJsonDocument::fromJson(json).object()), why);
    }

    // The reported faults, each on the newest of three files: the start uses
    // the second, says so, and keeps the damaged one aside, unchanged.
    void damagedNewestGivesWayToOlder_data()
    {
        QTest::addColumn<bool>("sealed"); // written with a digest, or before digests
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to"); // from "@row": one digit of a camera row changed
        QTest::newRow("\"tables\" key") << false << QByteArray("\"tables\"") << QByteArray("\"tablrs\"");
        QTest::newRow("table name") << false << QByteArray("\"CamerasTable\"") << QByteArray("\"CamerasTabl?\"");
        QTest::newRow("\"rows\" key") << false << QByteArray("\"rows\"") << QByteArray("\"rowz\"");
        // "@row" is not searched for; it tells the test to change one byte inside an encrypted
        // row, whose text is different in each run's files.
        QTest::newRow("digit in a row") << false << QByteArray("@row") << QByteArray("digit");
        QTest::newRow("NUL in a row") << false << QByteArray("@row") << QByteArray(1, '\0');
        QTest::newRow("uuid") << false << QByteArray("\"uuid\":\"{") << QByteArray("\"uuid\":\"{0");
        QTest::newRow("created") << false << QByteArray("\"created\":\"") << QByteArray("\"created\":\"X");
        // The file stays well-formed JSON with a sound structure, so it takes the digest to show
        // this change.
        QTest::newRow("plain value") << true << QByteArray("\"gen\":3") << QByteArray("\"gen\":2");
        QTest::newRow("digest name") << true << QByteArray("\"sha256\"") << QByteArray("\"sha257\"");
    }
    void damagedNewestGivesWayToOlder()
    {
        QFETCH(bool, sealed);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QList<QByteArray> files = generations(mGen, sealed);
        QByteArray damaged = files.at(2);
        if (from == "@row") {
            const int table = damaged.indexOf("\"name\":\"CamerasTable\"");
            // The searched text is 9 characters long, so adding 9 gives the start of the first
            // row's text, and 40 more a place well inside it. The search begins at the table's
            // name, because the "rows" of that table come after it.
            const int at = damaged.indexOf("\"rows\":[\"", table) + 9 + 40;
            damaged[at] = to == "digit" ? (damaged.at(at) == '0' ? '1' : '0') : to.at(0);
        } else {
            damaged = replacedOnce(damaged, from, to);
        }
        // Guards the test itself: an empty result means that the text to replace was not found,
        // and equal bytes would mean that nothing was damaged.
        QVERIFY(!damaged.isEmpty() && damaged != files.at(2));
        files[2] = damaged;
        const QString dir = folder(files);
        {
            // The block ends this database before the folder is examined and the next start made.
            CqlDb db;
            db.open();
            QCOMPARE(mBoxes, QStringList{kLastSavedBox});
            QCOMPARE(contents(db), mGenContents.at(1));
            // The folder is looked at after a save, so it shows what the start and the save
            // together have done to it.
            QVERIFY(db.saveAll());
        }
        // The suffix follows the full name, giving 2024-01-03T00-00-00.json.bad, with the bytes
        // still as they were damaged.
        QCOMPARE(readBytes(fileName(dir, 2) + ".bad"), damaged);
        QVERIFY(!QFile::exists(fileName(dir, 2)));
        QCOMPARE(readBytes(fileName(dir, 1)), files.at(1));
        QCOMPARE(readBytes(fileName(dir, 0)), files.at(0));
        // The next start finds this run's file, with the second generation's settings.
        mBoxes.clear();
        CqlDb again;
        again.open();
        // A damaged file still taken for the newest would bring the box up again at each start.
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(contents(again), mGenContents.at(1));
    }

    // An earlier version that loaded a file with a digest keeps it as a value
    // and writes it back among the others: the file is one written before digests.
    void digestCarriedByEarlierVersion()
    {
        // Parsing and writing again sorts the members by name, so "sha256" moves ahead of
        // "tables", "uuid" and "version", and the file ends in a number instead of the digest.
        const QByteArray rewritten = QJsonDocument::fromJson(mGen.at(2)).toJson(QJsonDocument::Compact);
        QVERIFY(rewritten.contains("\"sha256\"") && !rewritten.endsWith("\"}"));
        // It is the only file, so there is no older one to fall back on if it were taken for
        // damaged.
        const QString dir = folder({rewritten});
        CqlDb db;
        db.open();
        QVERIFY(mBoxes.isEmpty());
        QCOMPARE(contents(db), mGenContents.at(2));
        QVERIFY(db.saveAll());
        const QByteArray saved = readBytes(db.mstrFileName);
        // The digest carried along no longer fits the new contents. It must be replaced by the new
        // one, not written beside it.
        QCOMPARE(saved.count("\"sha256\""), 1);
        QCOMPARE(int(checkText(saved).eState), int(tsSealCheck::eIntact));
    }

    void pruningKeepsNewestIntactFile()
    {
        // The folder gets kKeptFiles + 3 files. Two are set aside and one is saved, which leaves
        // kKeptFiles + 2, so the two oldest have to go.
        QList<QByteArray> files;
        for (int i = 0; i < CqlDb::kKeptFiles; ++i)
            files << mGen.at(0);
        // Damaged newer files that loaded in part before (no tables, no cameras).
        files << mGen.at(1) << replacedOnce(withoutDigest(mGen.at(2)), "\"tables\"", "\"tablrs\"")
              << replacedOnce(withoutDigest(mGen.at(2)), "\"CamerasTable\"", "\"CamerasTabl?\"");
        const QString dir = folder(files);
        {
            CqlDb db;
            db.open();
            QCOMPARE(contents(db), mGenContents.at(1));
            QVERIFY(db.saveAll());
        }
        QCOMPARE(QDir(dir).entryList({"*.json"}, QDir::Files).size(), CqlDb::kKeptFiles);
        // The file that was loaded lies behind kKeptFiles older ones. Had the damaged files
        // counted towards the limit, less would be left of the usable ones.
        QCOMPARE(readBytes(fileName(dir, CqlDb::kKeptFiles)), mGen.at(1));
        QCOMPARE(QDir(dir).entryList({"*.json.bad"}, QDir::Files).size(), 2);
        QVERIFY(!QFile::exists(fileName(dir, 0)));
    }

    void nothingLoadsChangesNothing_data()
    {
        QTest::addColumn<QList<QByteArray>>("files"); // oldest first; empty entry: not readable
        // The order is the reverse of the files: the first line expected is for day 02, the last
        // file given.
        QTest::addColumn<QStringList>("expected");   // one line per file, newest first
        QByteArray noRows = withoutDigest(mGen.at(0));
        // The first "rows" in the file belongs to the table of the cameras, which is why the
        // expected messages name that table.
        noRows = replacedOnce(noRows, "\"rows\"", "\"rowz\"");
        QByteArray otherKey = withoutDigest(mGen.at(1));
        otherKey = replacedOnce(otherKey, "\"uuid\":\"{", "\"uuid\":\"{0");
        QTest::newRow("all damaged")
            << QList<QByteArray>{noRows, mGen.at(1).left(100)}
            << QStringList{"02T00-00-00.json: damaged: not a settings document",
                           "01T00-00-00.json: damaged: table \"CamerasTable\" has no \"rows\" array"};
        // The two reasons stay apart: a file whose rows do not decrypt is not called damaged when
        // nothing else in the folder shows that the key material fits.
        QTest::newRow("damaged and other key")
            << QList<QByteArray>{noRows, otherKey}
            << QStringList{"02T00-00-00.json: the key material does not fit",
                           "01T00-00-00.json: damaged: table \"CamerasTable\" has no \"rows\" array"};
        QTest::newRow("unreadable") << QList<QByteArray>{QByteArray(), QByteArray()}
                                    << QStringList{"02T00-00-00.json: cannot be read", "01T00-00-00.json: cannot be read"};
    }
    void nothingLoadsChangesNothing()
    {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QStringList, expected);
        const QString dir = folder(files);
        // The probe refuses all files, so reading fails without any change to file permissions,
        // whichever user runs the test.
        if (files.first().isEmpty())
            CqlDb::setReadProbe([](const QString &) { return false; });
        const QMap<QString, QByteArray> before = folderFiles(dir);
        CqlDb db;
        QString fatal;
        QVERIFY(!db.tryOpen(fatal));
        QVERIFY(mBoxes.isEmpty());
        // The first line is the heading; after it comes one line for each file, starting with its
        // full path.
        QStringList lines = fatal.split('\n');
        QCOMPARE(lines.takeFirst(), QString("No settings file can be loaded; nothing was changed."));
        QCOMPARE(lines.size(), expected.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(dir + "/2024-01-" + expected.at(i)), qPrintable(lines.at(i)));
        QCOMPARE(folderFiles(dir), before);
        // After a failed start the database holds none of the settings. A save would put that
        // state on disk as the newest file, so it must be refused.
        QVERIFY(!db.save());
    }

    void wrongKeyMaterialEverywhere()
    {
        const QString dir = folder(mGen);
        const QMap<QString, QByteArray> before = folderFiles(dir);
        // The files were written without this phrase and are themselves unchanged, so their
        // digests fit while their rows do not decrypt.
        qputenv("CORVALISTEN_DB_PASSPHRASE", "not this installation's phrase");
        CqlDb db;
        QString fatal;
        QVERIFY(!db.tryOpen(fatal));
        QVERIFY2(fatal.startsWith("The settings cannot be read: the key material"), qPrintable(fatal));
        // The text names the newest file, the one at index 2.
        QVERIFY(fatal.endsWith(fileName(dir, 2)));
        QCOMPARE(folderFiles(dir), before);
    }

    void keyMaterialNeedsProof()
    {
        // The newest file's rows do not decrypt and the older file has none to
        // decrypt: no proof that the key material fits, so nothing is moved.
        QByteArray otherKey = withoutDigest(mGen.at(2));
        otherKey = replacedOnce(otherKey, "\"uuid\":\"{", "\"uuid\":\"{0");
        // Loads without any key, since it has no rows, and so says nothing about whether the key
        // material is right.
        const QByteArray empty = R"({"created":"x","tables":[],"uuid":"{u}","version":2})";
        const QString dir = folder({empty, otherKey});
        const QMap<QString, QByteArray> before = folderFiles(dir);
        CqlDb db;
        QString fatal;
        QVERIFY(!db.tryOpen(fatal));
        QVERIFY2(fatal.startsWith("The settings cannot be read: the key material"), qPrintable(fatal));
        QCOMPARE(folderFiles(dir), before);
        // With a file behind them that decrypts, the newest is the damaged one.
        const QString dir2 = folder({mGen.at(0), empty, otherKey});
        CqlDb db2;
        QVERIFY(db2.tryOpen(fatal));
        QCOMPARE(mBoxes, QStringList{kLastSavedBox});
        QVERIFY(QFile::exists(fileName(dir2, 2) + ".bad"));
        // The first generation only proved that the key fits. It is not loaded, because the file
        // without rows is newer.
        QVERIFY(db2.allNodes().isEmpty()); // the newest file that loads
    }

    // Seeded single mutations of a three-generation folder (files written now,
    // and as written before digests). Every start loads the newest file as it
    // is, or the newest intact older one with the box, or stops and changes
    // nothing; the next start finds what this one saved.
    void mutationCampaign_data()
    {
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<int>("cases");
        QTest::newRow("written now") << true << 300;
        QTest::newRow("written before digests") << false << 200;
    }
    void mutationCampaign()
    {
        QFETCH(bool, sealed);
        QFETCH(int, cases);
        const QList<QByteArray> gens = generations(mGen, sealed);
        // Each kind of file has its own fixed seed, so a case number from a fault message leads to
        // the same choices again.
        QRandomGenerator rng(sealed ? 2801 : 2802);
        // The last entry is the number of kinds; the cases go through the kinds in turn with it.
        // The names below must keep the same order.
        enum { eByte, eOutsideRows, eNul, eTruncate, eBurst, eKinds };
        const char *kindNames[] = {"byte", "outside rows", "NUL", "truncation", "burst"};
        // Offsets of each generation outside the encrypted row texts.
        QList<QVector<int>> outside;
        for (const QByteArray &g : gens) {
            QVector<int> offsets;
            // A quoted run of at least 32 lower-case hexadecimal digits counts as encrypted.
            // Latin-1 gives one character for each byte, so the positions of the matches are
            // offsets in the file.
            const QRegularExpression row("\"[0-9a-f]{32,}\"");
            int last = 0;
            for (auto it = row.globalMatch(QString::fromLatin1(g)); it.hasNext();) {
                const auto m = it.next();
                // Includes the opening quote of the match, and the next stretch starts at its
                // closing quote. For a match from 100 to 166 the offsets 101 to 164 are left out.
                for (int i = last; i <= m.capturedStart(); ++i)
                    offsets << i;
                last = m.capturedEnd() - 1;
            }
            for (int i = last; i < g.size(); ++i)
                offsets << i;
            outside << offsets;
        }
        auto mutate = [&](int gen, int kind) {
            QByteArray b = gens.at(gen);
            const int n = b.size();
            switch (kind) {
            case eByte:
                // The random byte may equal the old one; the loop that calls this repeats until
                // the file really differs.
                b[int(rng.bounded(n))] = char(rng.bounded(256));
                break;
            case eOutsideRows:
                b[outside.at(gen).at(int(rng.bounded(outside.at(gen).size())))] = char(rng.bounded(256));
                break;
            case eNul:
                b[int(rng.bounded(n))] = '\0';
                break;
            case eTruncate:
                // Leaves 0 to n - 1 bytes, so an empty file is possible too.
                b.truncate(int(rng.bounded(n)));
                break;
            default: {
                // A burst is 2 to 16 bytes long and is placed so that it ends before the end of
                // the file.
                const int len = 2 + int(rng.bounded(15));
                const int at = int(rng.bounded(n - len));
                for (int i = 0; i < len; ++i)
                    b[at + i] = char(rng.bounded(256));
            }
            }
            return b;
        };
        QMap<QString, int> outcomes;
        QStringList faults;
        for (int c = 0; c < cases; ++c) {
            const int kind = c % eKinds;
            // Mostly the newest file; some cases damage the two newest, some all three.
            const int roll = int(rng.bounded(10));
            // A roll of 0 to 7 gives 2, 8 gives 1 and 9 gives 0. The index before it is the newest
            // intact file: with 2 a start should use index 1, and with 0 no intact file is left.
            const int damagedFrom = roll < 8 ? 2 : roll < 9 ? 1 : 0;
            QList<QByteArray> files = gens;
            for (int g = damagedFrom; g < 3; ++g) {
                do
                    files[g] = mutate(g, kind);
                while (files.at(g) == gens.at(g));
            }
            const QString dir = folder(files);
            const QMap<QString, QByteArray> before = folderFiles(dir);
            const QString tag = QString("case %1 (%2, files %3-3): ").arg(c).arg(kindNames[kind]).arg(damagedFrom + 1);
            CqlDb db;
            QString fatal;
            // Stopping is allowed, but only with the folder untouched and the reason in the
            // returned text instead of a box.
            if (!db.tryOpen(fatal)) {
                outcomes["stopped"]++;
                if (folderFiles(dir) != before)
                    faults << tag + "stopped and changed the folder";
                if (!mBoxes.isEmpty() || fatal.isEmpty())
                    faults << tag + "stopped without its one fatal text";
                continue;
            }
            const QString loaded = contents(db);
            // The generation whose devices and users were loaded (a file written
            // before digests may differ from what was written outside them).
            QStringList devices;
            for (const QString &gc : qAsConst(mGenContents))
                devices << gc.left(gc.lastIndexOf(", gen "));
            // Gives -1 if the devices and users match no generation, which the check below counts
            // as a fault: a mixture or a part of one was loaded.
            const int gen = devices.indexOf(contents(db, false));
            if (mBoxes.isEmpty()) {
                // Only the newest file may load without a word.
                outcomes["newest"]++;
                // With digests a silent start is always a fault, as the newest file is damaged in
                // each case. Without them it is accepted if the third generation's devices and
                // users came through whole.
                if (sealed || gen != 2)
                    faults << tag + "loaded without the box: " + loaded;
                continue;
            }
            outcomes["older, with the box"]++;
            if (mBoxes != QStringList{kLastSavedBox})
                faults << tag + "boxes " + mBoxes.join(" | ");
            // Written now, every damage shows; written before, a file damaged
            // only outside its devices and users may still be the one used.
            if (gen < 0 || (sealed ? gen != damagedFrom - 1 : gen < damagedFrom - 1) ||
                (sealed && loaded != mGenContents.at(gen)))
                faults << tag + "loaded " + loaded + " instead of generation " + QString::number(damagedFrom);
            if (!db.saveAll())
                faults << tag + "could not save";
            // Files newer than the one used are kept aside as they were; the others stay.
            for (int g = 0; g < 3; ++g) {
                // If index 1 was used, file 2 must be found with the suffix and files 0 and 1
                // under their own names, all with the bytes they had before the start.
                if (readBytes(fileName(dir, g) + (g > gen ? ".bad" : "")) != files.at(g))
                    faults << tag + QString("file %1 not kept").arg(g + 1);
            }
            mBoxes.clear();
            CqlDb next;
            next.open();
            if (!mBoxes.isEmpty() || contents(next) != loaded)
                faults << tag + "the next start found " + contents(next) + " " + mBoxes.join(" | ");
        }
        qInfo() << "outcomes:" << outcomes;
        // Faults are collected instead of ending at the first, so one run shows whether they have
        // a pattern; the message is limited to 20 of them.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 20).join('\n')));
        // Makes sure that the campaign tests what it is meant to: of 300 cases more than 150 must
        // fall back to an older file, and at least one must stop.
        QVERIFY(outcomes.value("older, with the box") > cases / 2);
        QVERIFY(outcomes.value("stopped") > 0);
    }
};

int main(int argc, char **argv)
{
    // Created before the test object and therefore destroyed after it, so the application exists
    // for as long as the databases and the box hook are in use.
    QApplication app(argc, argv);
    tst_SettingsIntegrity t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_settingsintegrity.moc"
