// Settings backup and restore through files (text or binary by name), what a
// restore keeps of this installation, the refusals; the device-information
// document's sources.
#include "appglobals.h"
#include "connectionnodetypes.h"
#include "constants.h"
#include "cqldb.h"
#include "deviceinfo.h"
#include "fakehttpserver.h"
#include "filedownloader.h"
#include "boxrecorder.h"
#include "messagebox.h"
#include "ipcamera.h"
#include "netnode.h"
#include "settingsbackup.h"
#include "settingsfiles.h"

#include <QDir>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The address is the same for every device; the password is what the tests tell devices apart by.
tsHostInfo host(const QString &astrPassword)
{
    return tnSettingsFiles::host(astrPassword, QStringLiteral("10.0.0.1"));
}

// A file that cannot be opened gives an empty array, which is why encodingByName() checks for
// content before it looks at the first bytes.
QByteArray readAll(const QString &astrPath)
{
    QFile f(astrPath);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// initTestCase() writes four backups of one source database into mDir and keeps the recorder's
// JSON in mRec; the later tests read these and leave them unchanged. A test that needs a database
// first points the data folder at a subfolder of its own, then creates and opens a CqlDb there.
// Hooks stand in for the file dialog and the restart, and tcBoxRecorder for the message boxes, so
// no test waits for a user.
class tst_SettingsBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void encodingByName_data();
    void encodingByName();
    void restoreKeepsThisInstallation();
    void restoreRefusals_data();
    void restoreRefusals();
    void damagedBackupIsRefused_data();
    void damagedBackupIsRefused();
    void cancelChangesNothing();
    void backupTakesFilterSuffix_data();
    void backupTakesFilterSuffix();
    void deviceInfoSources();
    void deviceInfoDownload_data();
    void deviceInfoDownload();

private:
    // A database in its own folder holding a recorder, a camera and a user.
    void makeSource(const QString &astrDir)
    {
        // Set before the database is created and opened, so that the source lies in a folder apart
        // from those of the restoring tests.
        CqlDb::setDataDirOverride(astrDir);
        CqlDb db;
        db.open();
        // The two passwords are distinctive texts, so encodingByName() can search the raw bytes of
        // a backup for them.
        QVERIFY(db.insert(NetNode::createNode(eNodeDVRecorder, host("DevPw-rec-123"), "rec", "duke")));
        QVERIFY(db.insert(NetNode::createNode(eNodeIPCamera, host("DevPw-cam-456"), "cam", {})));
        QVERIFY(db.saveUser("sourceUser", "x"));
        // This login and its user must not reach an installation that restores the backup, whereas
        // viewerFormat below must.
        db.setValue("userId", "sourceUser");
        db.setValue("viewerFormat", "clipped", true);
        QString error;
        // One name for each case of choosing the encoding: the two known suffixes, a suffix in
        // capitals and none at all.
        for (const QString &name : {"x.json", "x.dat", "y.JSON", "z"})
            QVERIFY2(tcSettingsBackup::writeBackup(db, mDir.filePath(name), &error), qPrintable(error));
        // Taken from the source itself, so a restored recorder can be compared field by field,
        // whatever its JSON contains.
        mRec = db.findNode("rec")->toJson();
    }

    QTemporaryDir mDir;
    QJsonObject mRec;
};

void tst_SettingsBackup::initTestCase()
{
    // Keeps the request that deviceInfoDownload() sends to a server on this machine from going
    // through a system proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Comes before makeSource(), which creates nodes of two types and reads one back. If a check
    // in makeSource() fails, Qt Test runs none of the test functions.
    registerConnectionNodeTypes();
    makeSource(mDir.filePath("src"));
}

// The hooks are static and capture locals of their test by reference, so they must not outlive it.
// Runs after each data row too.
void tst_SettingsBackup::cleanup()
{
    tcSettingsBackup::setFileNameHook(nullptr);
    tcSettingsBackup::setRestartHook(nullptr);
    CqlDb::setDataDirOverride(QString());
}

void tst_SettingsBackup::encodingByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("text");
    QTest::newRow("json") << "x.json" << true;
    // The suffix is matched without regard to case.
    QTest::newRow("upper-case JSON") << "y.JSON" << true;
    QTest::newRow("dat") << "x.dat" << false;
    // Without a suffix the backup is binary; text is written only for a name ending in json.
    QTest::newRow("no suffix") << "z" << false;
}

void tst_SettingsBackup::encodingByName()
{
    QFETCH(QString, name);
    QFETCH(bool, text);
    const QByteArray bytes = readAll(mDir.filePath(name));
    QVERIFY(!bytes.isEmpty());
    // Qt's indented JSON opens with a brace and a line break, its binary JSON with the tag "qbjs".
    // Each row checks both, so a file in neither form fails as well.
    QCOMPARE(bytes.startsWith("{\n"), text);
    QCOMPARE(bytes.startsWith("qbjs"), !text);
    // No device password in the clear, in either encoding.
    for (const QString &pw : {"DevPw-rec-123", "DevPw-cam-456"}) {
        QVERIFY(!bytes.contains(pw.toUtf8()));
        // Binary JSON may hold a text as UTF-16, where a search for the UTF-8 form finds nothing.
        // Each unit takes two bytes, so 13 characters make a pattern of 26 bytes.
        QVERIFY(!bytes.contains(QByteArray(reinterpret_cast<const char *>(pw.utf16()), pw.size() * 2)));
    }
    // decode() is given the name along with the bytes, since the name decides which encoding is
    // read.
    const QJsonDocument doc = tcSettingsBackup::decode(bytes, name);
    QVERIFY(doc.object().contains("tables"));
    QVERIFY(!doc.object().value("uuid").toString().isEmpty());
}

// Another installation restores the backup: its login, users, "uuid" and
// "created" stay; the rest equals the backed-up database, passwords included.
void tst_SettingsBackup::restoreKeepsThisInstallation()
{
    for (const QString &name : {"x.json", "x.dat"}) {
        // A folder for each backup, so the second restore starts from a fresh database and not
        // from the result of the first.
        const QString dir = mDir.filePath("dst-" + name);
        CqlDb::setDataDirOverride(dir);
        QString uuid, created;
        {
            // Lives only in this block. What the restore achieved is read afterwards by a second
            // CqlDb from the same folder, so it must have reached the disk.
            CqlDb db;
            db.open();
            // Differs from the user in the backup, so the checks below can tell a kept user table
            // from a restored one.
            QVERIFY(db.saveUser("localUser", "y"));
            db.setValue("userId", "localUser", true);
            // Read before the restore, as these two values must survive it.
            uuid = db.value("uuid").toString();
            created = db.value("created").toString();
            tcSettingsBackup::setFileNameHook([&](QWidget *, bool abSave, const QString &caption, const QString &,
                                                  const QString &filter, QString *) {
                // On failure QVERIFY and QCOMPARE execute a bare return, which does not compile in
                // a lambda that returns a string. They therefore sit in a void lambda that is
                // called at once.
                [&] {
                    QVERIFY(!abSave);
                    QCOMPARE(caption, QStringLiteral("Backup File Name"));
                    QCOMPARE(filter, QStringLiteral("JSON File (*.json);;Binary File (*.dat);;All Files (*)"));
                }();
                return mDir.filePath(name);
            });
            QStringList restartedWith;
            // Takes the place of the restart: it records the arguments and reports success, so the
            // test process goes on.
            tcSettingsBackup::setRestartHook([&](const QStringList &args) {
                restartedWith = args;
                return true;
            });
            tcBoxRecorder boxes;
            QVERIFY(tcSettingsBackup::runRestore(nullptr, db));
            // Exactly one box, the confirmation, and no error box after it.
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen.at(0).strTitle, QStringLiteral("Confirm Overwrite and Restart"));
            // The program is to be started again with the same arguments it is running with.
            QCOMPARE(restartedWith, QCoreApplication::arguments());
        }
        CqlDb restored;
        restored.open();
        QCOMPARE(restored.value("uuid").toString(), uuid);
        QCOMPARE(restored.value("created").toString(), created);
        QCOMPARE(restored.value("userId").toString(), QStringLiteral("localUser"));
        QVERIFY(restored.checkUser("localUser", "y"));
        // The users of the backup are not added to the local ones; logins remain entirely those of
        // this installation.
        QVERIFY(!restored.checkUser("sourceUser", "x"));
        QCOMPARE(restored.findNode("rec")->toJson(), mRec);
        // The file does not hold this password in the clear, so getting it back shows that the
        // restore reverses what the backup did to it.
        QCOMPARE(restored.findCamera("cam")->userPw(), QStringLiteral("DevPw-cam-456"));
        QCOMPARE(restored.setting("viewerFormat").toString(), QStringLiteral("clipped"));
    }
}

void tst_SettingsBackup::restoreRefusals_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // Well-formed JSON, refused for want of "tables".
    QTest::newRow("no tables") << QByteArray(R"({"version":2,"rows":[]})") << "other.json" << "Unable to restore file"
                               << "Backup is not valid Corvalisten CMS Format";
    QTest::newRow("not JSON") << QByteArray("<html/>") << "bad.json" << "Unable to restore file"
                              << "Backup is not valid Corvalisten CMS Format";
    // This content has "tables" and is proper JSON text, but the name ends in .dat, so it is read
    // as binary. The name decides, not the content.
    QTest::newRow("text read as binary") << QByteArray(R"({"tables":[]})") << "text.dat" << "Unable to restore file"
                                         << "Backup is not valid Corvalisten CMS Format";
    // An empty text column means that only the title of the box is compared.
    QTest::newRow("missing file") << QByteArray() << "none.json" << "Unable to open file" << "";
}

void tst_SettingsBackup::restoreRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QString, text);
    const QString path = mDir.filePath(name);
    if (!content.isEmpty()) {
        // The file object ends with this block, which flushes and closes the file before
        // runRestore() opens it by name.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    CqlDb::setDataDirOverride(mDir.filePath("refuse"));
    CqlDb db;
    db.open();
    const QByteArray before = db.serialize();
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool, const QString &, const QString &,
                                       const QString &, QString *) {
        return path;
    });
    tcBoxRecorder boxes;
    QVERIFY(!tcSettingsBackup::runRestore(nullptr, db));
    // The refusal is the only box: the user is not asked to confirm an overwrite before the file
    // has been found good.
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.at(0).strTitle, title);
    if (!text.isEmpty())
        QCOMPARE(boxes.seen.at(0).strText, text);
    QCOMPARE(db.serialize(), before);
}

void tst_SettingsBackup::damagedBackupIsRefused_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("from"); // "@row": one digit of the first recorder row
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<bool>("taken");
    // The replacement is as long as the original. In the binary row too, sizes and offsets inside
    // the file therefore stay right, and the changed value is the only damage.
    QTest::newRow("value changed") << "x.json" << QByteArray("\"clipped\"") << QByteArray("\"clippex\"") << false;
    QTest::newRow("digit in a row") << "x.json" << QByteArray("@row") << QByteArray() << false;
    QTest::newRow("table renamed") << "x.json" << QByteArray("\"CamerasTable\"") << QByteArray("\"CamerasTabl?\"")
                                   << false;
    // Leaves a file without "sha256" but with a member of an unknown name, and that is refused. In
    // the last row the member is gone altogether, and the backup is taken.
    QTest::newRow("digest renamed") << "x.json" << QByteArray("\"sha256\"") << QByteArray("\"sha257\"") << false;
    QTest::newRow("binary, value changed") << "x.dat" << QByteArray("clipped") << QByteArray("clippex") << false;
    // An empty "to" tells the test to remove the member named in "from" instead of replacing
    // bytes.
    QTest::newRow("made before digests") << "x.json" << QByteArray("\"sha256\"") << QByteArray() << true;
}

// A damaged backup is refused as a whole and changes nothing; one made before
// backups carried a digest is still taken.
void tst_SettingsBackup::damagedBackupIsRefused()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(bool, taken);
    QByteArray bytes = readAll(mDir.filePath(source));
    if (from == "@row") {
        const int at = bytes.indexOf("\"RecordersTable\"");
        // The quoted name is 6 characters and the colon and space are 2, so + 8 steps over them to
        // the value. The next quote from there opens the first row's text, and + 20 lands well
        // inside that text.
        const int digit = bytes.indexOf("\"", bytes.indexOf("\"rows\"", at) + 8) + 20;
        // A '0' becomes '1' and anything else becomes '0', so the byte is sure to change while the
        // JSON around it stays well formed.
        bytes[digit] = bytes.at(digit) == '0' ? '1' : '0';
    } else if (to.isEmpty()) {
        // The member is taken out of the decoded document, which is then encoded again, so the
        // file stays well formed. mid() strips the quotes: the 8 bytes of "from" give the 6 of
        // sha256.
        QJsonObject doc = tcSettingsBackup::decode(bytes, source).object();
        // Removing a member that is not there does nothing, and the row would then test an
        // unchanged backup.
        QVERIFY(doc.contains(QString::fromLatin1(from.mid(1, from.size() - 2))));
        doc.remove(QString::fromLatin1(from.mid(1, from.size() - 2)));
        bytes = tcSettingsBackup::encode(QJsonDocument(doc), source);
    } else {
        if (!bytes.contains(from)) { // binary JSON may hold texts as UTF-16
            auto utf16 = [](const QByteArray &a) {
                const QString s = QString::fromLatin1(a);
                return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
            };
            // Both texts are converted, so the replacement is again as long as what it replaces.
            from = utf16(from);
            to = utf16(to);
        }
        // Makes sure there is something to damage; otherwise the row would run on an intact file.
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
    }
    const QString path = mDir.filePath("damaged-" + source);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    // Flushes the data, as runRestore() opens the file by its path while f still exists.
    f.close();
    // A folder named after the row, with dashes for spaces: "digit in a row" gives
    // damaged-digit-in-a-row.
    CqlDb::setDataDirOverride(mDir.filePath(QString("damaged-%1").arg(QTest::currentDataTag()).replace(' ', '-')));
    CqlDb db;
    db.open();
    // Puts a database file on disk, so that its bytes can be compared after the attempt.
    QVERIFY(db.saveAll());
    const QByteArray before = db.serialize();
    const QByteArray onDisk = readAll(db.mstrFileName);
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool, const QString &, const QString &, const QString &, QString *) {
        return path;
    });
    tcSettingsBackup::setRestartHook([](const QStringList &) { return true; });
    tcBoxRecorder boxes;
    boxes.answer = QMessageBox::Cancel; // a backup that is taken is not restored here
    // False in either case: a damaged backup is refused, a good one is cancelled at the
    // confirmation. Only the title of the box tells the two apart.
    QVERIFY(!tcSettingsBackup::runRestore(nullptr, db));
    QCOMPARE(boxes.seen.size(), 1);
    if (taken) {
        QCOMPARE(boxes.seen.at(0).strTitle, QStringLiteral("Confirm Overwrite and Restart"));
    } else {
        QCOMPARE(boxes.seen.at(0).strTitle, QStringLiteral("Unable to restore file"));
        QCOMPARE(boxes.seen.at(0).strText, QStringLiteral("Backup is not valid Corvalisten CMS Format"));
    }
    // Checked in memory and on disk, since a change could be made in one without the other.
    QCOMPARE(db.serialize(), before);
    QCOMPARE(readAll(db.mstrFileName), onDisk);
}

void tst_SettingsBackup::cancelChangesNothing()
{
    CqlDb::setDataDirOverride(mDir.filePath("cancel"));
    CqlDb db;
    db.open();
    QVERIFY(db.saveAll());
    const QString file = db.mstrFileName;
    const QByteArray onDisk = readAll(file);
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool, const QString &, const QString &,
                                       const QString &, QString *) {
        return mDir.filePath("x.json");
    });
    bool restarted = false;
    // The assignment is also the return value, so the hook notes the call and reports success.
    tcSettingsBackup::setRestartHook([&](const QStringList &) { return restarted = true; });
    tcBoxRecorder boxes;
    boxes.answer = QMessageBox::Cancel;
    QVERIFY(!tcSettingsBackup::runRestore(nullptr, db));
    QVERIFY(!restarted);
    QCOMPARE(readAll(file), onDisk);
    // The recorder from the backup must not have got into the open database either.
    QVERIFY(!db.findNode("rec"));
    // an empty answer to the file dialog does nothing at all
    tcSettingsBackup::setFileNameHook([](QWidget *, bool, const QString &, const QString &,
                                       const QString &, QString *) {
        return QString();
    });
    QVERIFY(!tcSettingsBackup::runBackup(nullptr, db));
    // Still the one box from the cancelled restore, so dismissing the file dialog shows no
    // message.
    QCOMPARE(boxes.seen.size(), 1);
    // a file that cannot be written
    tcSettingsBackup::setFileNameHook([&](QWidget *, bool, const QString &, const QString &,
                                       const QString &, QString *) {
        // The parent folders do not exist, and QFile does not create them, so opening for writing
        // fails.
        return mDir.filePath("no/such/dir/x.json");
    });
    QVERIFY(!tcSettingsBackup::runBackup(nullptr, db));
    QCOMPARE(boxes.seen.last().strTitle, QStringLiteral("Unable to open file"));
}

void tst_SettingsBackup::backupTakesFilterSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("text");
    QTest::newRow("json filter") << "plain" << "JSON File (*.json)" << "plain.json" << true;
    QTest::newRow("binary filter") << "bin" << "Binary File (*.dat)" << "bin.dat" << false;
    // This filter names no suffix, so the name stays as typed and the backup is binary.
    QTest::newRow("all files") << "any" << "All Files (*)" << "any" << false;
    // The dot already typed is not doubled: "dot." becomes dot.json, not dot..json.
    QTest::newRow("trailing dot") << "dot." << "JSON File (*.json)" << "dot.json" << true;
    // A suffix typed by the user wins over the filter, for the name and for the encoding: the file
    // is text although the binary filter was chosen.
    QTest::newRow("own suffix kept") << "own.JSON" << "Binary File (*.dat)" << "own.JSON" << true;
}

void tst_SettingsBackup::backupTakesFilterSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(bool, text);
    CqlDb::setDataDirOverride(mDir.filePath("suffix"));
    CqlDb db;
    db.open();
    const QString dir = mDir.filePath("typed");
    QVERIFY(QDir().mkpath(dir));
    // Like a real file dialog, the hook hands back two things: the path as typed, and through the
    // last pointer the filter that was selected.
    tcSettingsBackup::setFileNameHook(
        [&](QWidget *, bool, const QString &, const QString &, const QString &, QString *apSelected) {
            *apSelected = filter;
            return dir + "/" + typed;
        });
    QVERIFY(tcSettingsBackup::runBackup(nullptr, db));
    // On failure the message lists the files that were written instead.
    QVERIFY2(QFile::exists(dir + "/" + written), qPrintable(QDir(dir).entryList(QDir::Files).join(',')));
    QCOMPARE(readAll(dir + "/" + written).startsWith("{\n"), text);
    // Leaves the shared folder empty, so that listing shows nothing from earlier rows.
    QVERIFY(QFile::remove(dir + "/" + written));
}

void tst_SettingsBackup::deviceInfoSources()
{
    // the compiled-in copy: duke 2, eric 6, tank 1 model entries
    QVERIFY(tcDeviceInfo::loadLocal(mDir.filePath("absent.txt")));
    const QJsonArray recorders = QJsonDocument::fromJson(tcDeviceInfo::document()).object().value("recorders").toArray();
    QMap<QString, int> counts;
    for (const QJsonValue &r : recorders)
        counts[r.toObject().value("type").toString()] = r.toObject().value("models").toArray().size();
    // Comparing the whole map also catches a recorder type too many, not just a wrong count.
    QCOMPARE(counts, (QMap<QString, int>{{"duke", 2}, {"eric", 6}, {"tank", 1}}));
    // a local file wins
    QFile local(mDir.filePath("device_info.txt"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(R"({"recorders":[]})");
    // Closed so that the content is on disk before loadLocal() reads the file by name.
    local.close();
    QVERIFY(tcDeviceInfo::loadLocal(local.fileName()));
    QCOMPARE(tcDeviceInfo::document(), QByteArray(R"({"recorders":[]})"));
    // no update server configured: nothing is requested
    CqlDb::setDataDirOverride(mDir.filePath("info"));
    CqlDb db;
    db.open();
    // tcDeviceInfo takes its settings from this global pointer. It is set to the local database
    // for the test and put back at the end, before that database is destroyed.
    CqlDb *saved = gpSettingsDb;
    gpSettingsDb = &db;
    tcDeviceInfo info;
    QVERIFY(tcDeviceInfo::downloadUrl().isEmpty());
    QVERIFY(!info.startDownload());
    // A running download shows as a FileDownloader child, so having none means that nothing was
    // started.
    QVERIFY(info.findChildren<FileDownloader *>().isEmpty());
    gpSettingsDb = saved;
}

void tst_SettingsBackup::deviceInfoDownload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("taken");
    QTest::newRow("document") << QByteArray(R"({"recorders":[{"type":"duke","models":[{"name":"New"}]}]})") << true;
    // Valid JSON with the expected key, and still refused: the key has to be followed directly by
    // its colon.
    QTest::newRow("space before colon") << QByteArray(R"({"recorders" :[]})") << false;
    // The server sends this page with status 200 like the others, so it is the body that gets it
    // refused.
    QTest::newRow("error page") << QByteArray("<html>404</html>") << false;
}

void tst_SettingsBackup::deviceInfoDownload()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, taken);
    tcFakeHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const tsHttpRequest &r) {
        return r.target.endsWith("/device_info.php") ? tcFakeHttpServer::response(200, {}, body)
                                                     : tcFakeHttpServer::response(404);
    });
    CqlDb::setDataDirOverride(mDir.filePath("dl"));
    CqlDb db;
    db.open();
    // The configured address has no slash at the end; the request must still go to
    // /cms/device_info.php. The port is known only once the server listens.
    db.setValue(tcDeviceInfo::kUpdateServerKey, QStringLiteral("http://127.0.0.1:%1/cms").arg(server.port()));
    CqlDb *saved = gpSettingsDb;
    gpSettingsDb = &db;
    // The document is static and outlives a tcDeviceInfo, so a known content is set to show
    // whether the download replaced it.
    tcDeviceInfo::setDocument("before");
    tcDeviceInfo info;
    QSignalSpy updated(&info, &tcDeviceInfo::sig_updated);
    QVERIFY(info.startDownload());
    // The downloader child disappears when the download is over, whether the body was taken or
    // not. Polling runs the event loop that serves both ends of the connection.
    QTRY_VERIFY(info.findChildren<FileDownloader *>().isEmpty());
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.at(0).target, QByteArray("/cms/device_info.php"));
    QCOMPARE(updated.count(), taken ? 1 : 0);
    // A refused body leaves the earlier document in force, and no update is signalled for it.
    QCOMPARE(tcDeviceInfo::document(), taken ? body : QByteArray("before"));
    gpSettingsDb = saved;
}

QTEST_MAIN(tst_SettingsBackup)
#include "tst_settingsbackup.moc"
