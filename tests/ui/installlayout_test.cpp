#include "app/installlayout.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings/settingsfile.h"

namespace tk::app {
namespace {

// A prefix as `cmake --install` lays it out: bin/ and the private helper folder.
class InstallLayoutTest : public ::testing::Test {
protected:
    QString Path(const QString& relative) const { return m_dir.filePath(relative); }

    void PutProgram(const QString& relative, bool executable = true) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(relative)).absolutePath()));
        QFile file(Path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable) permissions |= QFileDevice::ExeOwner;
        ASSERT_TRUE(file.setPermissions(permissions));
    }

    QTemporaryDir m_dir;
};

TEST_F(InstallLayoutTest, TheInstalledServerIsFoundInTheHelperFolderBesideBin) {
    ASSERT_TRUE(QDir().mkpath(Path("usr/bin")));
    const QString helper = "usr/libexec/thermokit/zelDialogForQM5";
    PutProgram(helper);
    // A copy on the program's own folder does not win over the installed one.
    PutProgram("usr/bin/zelDialogForQM5");

    EXPECT_TRUE(IsInstalledLayout(Path("usr/bin")));
    EXPECT_EQ(DialogServerPathFor(Path("usr/bin")), Path(helper));
    // Installed, the program never keeps its settings in bin/, even where it may write there
    // (root): the package manager owns that folder.
    EXPECT_EQ(settings::SettingsFilePathFor(Path("usr/bin"), Path("home/Thermokit")),
              Path("home/Thermokit/config.ini"));
}

TEST_F(InstallLayoutTest, TheBuildTreeUsesTheServerBesideTheProgram) {
    struct Case {
        const char* what;
        bool helperThere;
        bool helperExecutable;
    };
    const Case cases[] = {
        {"no helper folder", false, false},
        {"a helper that cannot run", true, false},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString build = dir.filePath("build/ui");
        ASSERT_TRUE(QDir().mkpath(build));
        if (c.helperThere) {
            const QString helper = dir.filePath("build/libexec/thermokit/zelDialogForQM5");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(helper).absolutePath()));
            QFile file(helper);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.close();
            ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
        EXPECT_FALSE(IsInstalledLayout(build)) << c.what;
        EXPECT_EQ(DialogServerPathFor(build), build + "/zelDialogForQM5") << c.what;
    }
}

TEST_F(InstallLayoutTest, TheServerPathIsAlwaysAbsolute) {
    // A relative program folder must never turn into a bare name looked up on PATH.
    const QString path = DialogServerPathFor(QStringLiteral("."));
    EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/zelDialogForQM5"));
}

}  // namespace
}  // namespace tk::app
