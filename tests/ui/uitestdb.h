#pragma once
// A settings database in a temporary folder, installed as gpSettingsDb while open.
#include "appglobals.h"
#include "cqldb.h"

#include <QTemporaryDir>

class tcTestSettingsDb
{
public:
    tcTestSettingsDb() { CqlDb::setDataDirOverride(mDir.path()); }
    ~tcTestSettingsDb()
    {
        close();
        CqlDb::setDataDirOverride(QString());
    }
    tcTestSettingsDb(const tcTestSettingsDb &) = delete;
    tcTestSettingsDb &operator=(const tcTestSettingsDb &) = delete;

    // Opens the database of the folder (again), as a new object.
    CqlDb *open()
    {
        close();
        mpDb = new CqlDb;
        gpSettingsDb = mpDb;
        mpDb->open();
        return mpDb;
    }
    void close()
    {
        if (gpSettingsDb == mpDb)
            gpSettingsDb = nullptr;
        delete mpDb;
        mpDb = nullptr;
    }
    bool isValid() const { return mDir.isValid(); }

private:
    QTemporaryDir mDir;
    CqlDb *mpDb = nullptr;
};
