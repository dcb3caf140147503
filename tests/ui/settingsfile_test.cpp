/*
 * Saves and loads config.ini through stand-alone control models and compares the bytes on disk,
 * the values shown afterwards and the message for the operator. LoadSettings writes into the
 * models' targets, SaveSettings reads from a SaveSide built on them, and both give a message only
 * on failure. The failure tests hold to two rules: a failed load keeps the previous value of what
 * it could not read, and a failed save leaves the previous file untouched. The rest covers where
 * the file is kept and which characters a title may hold.
 */
#include "ui/settingsfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "settings_support.h"
#include "support/filesizelimit.h"

using tk::testing::FileSizeLimit;

namespace tk::ui {
namespace {

using namespace tk::ui::testing;

const SettingsMessage kLoadError{"Error", "Error loading config.ini. Default values used."};
const SettingsMessage kSaveError{"Error", "Error saving to config.ini."};

// The ASSERT returns before the empty optional would be dereferenced, though only from this
// helper.
void ExpectMessage(const std::optional<SettingsMessage>& message, const SettingsMessage& expected) {
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->title, expected.title);
    EXPECT_EQ(message->text, expected.text);
}

// Takes the defaults from fresh models, so the tests compare with what the controls really start
// with.
std::vector<std::string> DefaultShown() {
    Models defaults;
    return Shown(defaults);
}

class SettingsFileTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(SettingsFileTest, DefaultsAreSavedAsTheListedFile) {
    Models models;
    const SaveSide save(models);
    // The user's configuration folder may not exist yet.
    const QString path = Path("config/Thermokit/config.ini");
    // No message means that the save succeeded, which here includes creating both missing folders.
    EXPECT_FALSE(SaveSettings(path, save.Source()).has_value());
    EXPECT_EQ(ReadBytes(path), ReadBytes(DataFile("default-config.ini")));
}

TEST_F(SettingsFileTest, ASavedFileLoadsIntoFreshControls) {
    Models changed;
    // Loading a file with other values first makes sure that the round trip is not passed by
    // defaults that were never touched.
    ASSERT_TRUE(LoadSettings(DataFile("changed-config.ini"), changed.Targets()).read.Ok());
    const SaveSide save(changed);
    ASSERT_FALSE(SaveSettings(Path("config.ini"), save.Source()).has_value());

    Models loaded;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), loaded.Targets());
    EXPECT_TRUE(result.read.Ok());
    EXPECT_FALSE(result.message.has_value());
    EXPECT_EQ(Shown(loaded), kChangedShown);
}

TEST_F(SettingsFileTest, NoFileAtFirstStartShowsTheMessageAndKeepsTheDefaults) {
    // A folder in the file's place cannot be opened as a file and must be treated like a missing
    // one.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    for (const QString& path : {Path("config.ini"), Path("folder")}) {
        Models models;
        // Counts the relay modes reported during loading; when nothing could be read, no relay may
        // be switched.
        int clicks = 0;
        const SettingsLoadResult result =
            LoadSettings(path, models.Targets(), [&](int, control::RelayMode) { ++clicks; });
        ExpectMessage(result.message, kLoadError);
        EXPECT_EQ(result.read.failure, ReadFailure::kCannotOpen);
        // Records are counted from one, so a file that cannot be opened fails at the first.
        EXPECT_EQ(result.read.FailedRecord(), 1);
        EXPECT_EQ(Shown(models), DefaultShown());
        EXPECT_EQ(clicks, 0);
    }
}

TEST_F(SettingsFileTest, AShortFileShowsTheMessageAndKeepsWhatWasRead) {
    auto lines = Lines(ReadBytes(DataFile("changed-config.ini")));
    // With 21 lines left, record 22 is the first one missing. The shown values are counted from
    // zero, so index 20 is the last from the file and index 21 the first to keep its default.
    lines.resize(21);
    ASSERT_TRUE(WriteBytes(Path("config.ini"), Joined(lines)));

    Models models;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), models.Targets());
    ExpectMessage(result.message, kLoadError);
    EXPECT_EQ(result.read.FailedRecord(), 22);
    const auto shown = Shown(models);
    EXPECT_EQ(shown[20], " 3");                // GS factor for Td from the file
    EXPECT_EQ(shown[21], DefaultShown()[21]);  // relay 1 mode kept
    EXPECT_EQ(shown[49], DefaultShown()[49]);  // draw width kept
}

TEST_F(SettingsFileTest, AWindows1252FileReadsRight) {
    // "°" is the single byte 0xB0; numbers in other forms; lines after the 50th.
    const std::string bytes = ReadBytes(DataFile("windows-1252-config.ini"));
    // The literal is split because a hex escape takes in the hex digits that follow it: written in
    // one piece, the C would become part of the escape.
    ASSERT_NE(bytes.find("Kiln \xB0"
                         "C"),
              std::string::npos);

    Models models;
    const SettingsLoadResult result =
        LoadSettings(DataFile("windows-1252-config.ini"), models.Targets());
    EXPECT_FALSE(result.message.has_value());
    EXPECT_EQ(Shown(models), kChangedShown);

    // Written back as UTF-8.
    const SaveSide save(models);
    ASSERT_FALSE(SaveSettings(Path("config.ini"), save.Source()).has_value());
    EXPECT_EQ(ReadBytes(Path("config.ini")), ReadBytes(DataFile("changed-config.ini")));
}

TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenGivesTheMessage) {
    // An ordinary file in the folder's place makes creating config.ini fail. Like the /proc paths
    // below, it does so for root too, so this test needs no skip.
    ASSERT_TRUE(WriteBytes(Path("plain-file"), "not a folder"));
    Models models;
    const SaveSide save(models);
    for (const QString& path :
         {Path("plain-file/config.ini"), QStringLiteral("/proc/thermokit-settings-test/config.ini"),
          QStringLiteral("/proc/config.ini")}) {
        ExpectMessage(SaveSettings(path, save.Source()), kSaveError);
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_EQ(ReadBytes(Path("plain-file")), "not a folder");
}

TEST_F(SettingsFileTest, AReadOnlyFolderKeepsThePreviousFile) {
    // Permission bits do not hold root back, so the save would succeed and the test would fail.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string previous = ReadBytes(DataFile("changed-config.ini"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("program"));
    const QString path = Path("program/config.ini");
    ASSERT_TRUE(WriteBytes(path, previous));
    // The folder can still be entered and read; only creating, renaming and deleting entries in it
    // is denied.
    ASSERT_TRUE(
        QFile::setPermissions(Path("program"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    Models models;
    const SaveSide save(models);
    ExpectMessage(SaveSettings(path, save.Source()), kSaveError);
    EXPECT_EQ(ReadBytes(path), previous);
    // Gives the write right back, because the temporary directory could not delete the file inside
    // without it.
    QFile::setPermissions(Path("program"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SettingsFileTest, AFailurePartWayThroughWritingKeepsThePreviousFile) {
    const std::string previous = ReadBytes(DataFile("changed-config.ini"));
    const QString path = Path("config.ini");
    ASSERT_TRUE(WriteBytes(path, previous));

    Models models;
    const SaveSide save(models);
    std::optional<SettingsMessage> message;
    {
        // The limit is kept to this block, so that it ends before the checks below and the test's
        // own output.
        const FileSizeLimit limit(100);  // the file is about 300 bytes
        // If the limit could not be set, the save would go through and prove nothing about a
        // failure part way.
        ASSERT_TRUE(limit.Ok());
        message = SaveSettings(path, save.Source());
    }
    ExpectMessage(message, kSaveError);
    EXPECT_EQ(ReadBytes(path), previous);
    // Nothing half-written is left beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("config.ini")});

    // The next start reads the previous settings.
    Models loaded;
    EXPECT_TRUE(LoadSettings(path, loaded.Targets()).read.Ok());
    EXPECT_EQ(Shown(loaded), kChangedShown);
}

TEST_F(SettingsFileTest, TheFileLivesBesideTheProgramWhenItsFolderCanBeWritten) {
    const QString user = Path("user/Thermokit");
    // The program's folder is tried first, and the user's folder is only the fallback.
    EXPECT_EQ(SettingsFilePathFor(m_dir.path(), user), Path("config.ini"));
    // Not a folder that can hold it: the user's configuration folder.
    ASSERT_TRUE(WriteBytes(Path("file"), ""));
    EXPECT_EQ(SettingsFilePathFor(Path("file"), user), user + "/config.ini");
    EXPECT_EQ(SettingsFilePathFor(Path("missing"), user), user + "/config.ini");

    // The program's own choice, with the user's configuration folder moved here.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The environment belongs to the whole process, so the old value is kept above and put back at
    // the end for the tests that follow.
    qputenv("XDG_CONFIG_HOME", Path("home-config").toLocal8Bit());
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The folder the tests were built into may or may not be writable, so the expected path is
    // worked out by the same question.
    EXPECT_EQ(SettingsFilePath(), QFileInfo(programFolder).isWritable()
                                      ? programFolder + "/config.ini"
                                      : Path("home-config/Thermokit/config.ini"));
    // A null array means that the variable was not set at all. Putting back an empty value instead
    // would leave it set.
    if (configHome.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", configHome);
    }
}

TEST_F(SettingsFileTest, AnInstalledProgramKeepsItsFileInTheUsersFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("bin"));
    // Stands for a system folder that an ordinary user can run programs from but not write to. It
    // stays empty, so it can be removed without its write right.
    ASSERT_TRUE(QFile::setPermissions(Path("bin"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                       QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    EXPECT_EQ(SettingsFilePathFor(Path("bin"), Path("user/Thermokit")),
              Path("user/Thermokit/config.ini"));
}

TEST(TitleValidator, TypedAndPastedDoubleQuotesAreRefused) {
    QLineEdit box;
    TitleValidator validator;
    box.setValidator(&validator);

    // Typed text reaches the validator one key at a time; the paste below brings two quotes in one
    // piece.
    QTest::keyClicks(&box, "Kiln \"A\", 1200");
    EXPECT_EQ(box.text(), "Kiln A, 1200");

    QApplication::clipboard()->setText("\"zone 2\"");
    box.paste();
    EXPECT_EQ(box.text(), "Kiln A, 1200zone 2");
    EXPECT_EQ(box.cursorPosition(), box.text().size());

    // The cursor stays after the text it was after.
    QString text = "a\"b\"c";
    // Position 4 in a"b"c has two quotes before it, so removing them moves the cursor to 4 - 2 =
    // 2, still just after the b.
    int pos = 4;  // after the second quote
    // validate() changes the text and the position in place and then accepts, so the rest of the
    // input is kept.
    EXPECT_EQ(validator.validate(text, pos), QValidator::Acceptable);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(pos, 2);
}

}  // namespace
}  // namespace tk::ui
