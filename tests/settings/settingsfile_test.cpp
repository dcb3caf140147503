/*
 * Checks loading and saving of config.ini against real files, mostly in a temporary folder that
 * each test gets afresh. LoadSettings fills a Models through its Targets, a SaveSide turns the
 * models back into a source, and SaveSettings writes that source and returns a message if there is
 * something to tell the operator. What was loaded is compared as the window would show it, and
 * what was saved is compared byte for byte. The result of a load can be handed on to the save,
 * which then decides whether the file may be replaced, backed up or must be left alone. The later
 * tests cover that decision, the earlier ones the formats, the failures and the choice of folder.
 */
#include "settings/settingsfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "settings_support.h"
#include "support/filesizelimit.h"

using tk::testing::FileSizeLimit;

namespace tk::settings {
namespace {

using namespace tk::settings::testing;

struct Message {
    const char* title;
    const char* text;
};
const Message kLoadError{"Error", "Error loading config.ini. Default values used."};
const Message kSaveError{"Error", "Error saving to config.ini."};

// Compares title and text exactly, but asks of the subject and reason only that they are not
// empty. A failed ASSERT here leaves this function and not the test that called it, so tests that
// go on to use the error wrap the call in ASSERT_NO_FATAL_FAILURE.
void ExpectMessage(const std::optional<common::ActionError>& error, const Message& expected) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->title, expected.title);
    EXPECT_EQ(error->message, expected.text);
    EXPECT_EQ(error->show, common::ActionError::Show::kMessageBox);
    EXPECT_FALSE(error->subject.empty());
    EXPECT_FALSE(error->reason.empty());
}

// The support's std::string paths from Qt's.
std::string ReadBytes(const QString& path) { return testing::ReadBytes(path.toStdString()); }
bool WriteBytes(const QString& path, const std::string& bytes) {
    return testing::WriteBytes(path.toStdString(), bytes);
}
// Differs from the support's function only in its return type. Unqualified calls in the tests find
// this one first, because it is declared in the inner, unnamed namespace; the qualified name
// reaches the other.
QString DataFile(const char* name) { return QString::fromStdString(testing::DataFile(name)); }

// Takes the defaults from untouched models, so tests for "nothing was loaded" need no list of
// literal values to keep up to date.
std::vector<std::string> DefaultShown() {
    Models defaults;
    return Shown(defaults);
}

// The leading colons in ::testing are needed: inside tk::settings a plain testing means the
// support's own namespace.
class SettingsFileTest : public ::testing::Test {
protected:
    // Without a valid folder the paths below would lead somewhere else, so a test stops here
    // before it writes a file.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

TEST_F(SettingsFileTest, DefaultsAreSavedAsTheListedFile) {
    Models models;
    const SaveSide save(models);
    // The user's configuration folder may not exist yet.
    const QString path = Path("config/Thermokit/config.ini");
    EXPECT_FALSE(SaveSettings(path, save.Source()).has_value());
    EXPECT_EQ(ReadBytes(path), ReadBytes(DataFile("default-config.ini")));
}

TEST_F(SettingsFileTest, ASavedFileLoadsIntoFreshControls) {
    Models changed;
    ASSERT_TRUE(LoadSettings(DataFile("changed-config.ini"), changed.Targets()).read.Ok());
    // Made only after the load, because SaveSide copies the chart boxes into its chart when it is
    // constructed. Fields and choices are taken from the models later, when Source() is called.
    const SaveSide save(changed);
    ASSERT_FALSE(SaveSettings(Path("config.ini"), save.Source()).has_value());

    // A second, fresh set of models, so that every value compared below can only have come from
    // the file just saved.
    Models loaded;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), loaded.Targets());
    EXPECT_TRUE(result.read.Ok());
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(Shown(loaded), kChangedShown);
}

TEST_F(SettingsFileTest, NoFileAtFirstStartIsNoErrorAndKeepsTheDefaults) {
    Models models;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), models.Targets());
    // A missing file is told apart from an unreadable one by this flag: no message, no record
    // applied, all defaults kept.
    EXPECT_TRUE(result.firstStart);
    EXPECT_FALSE(result.error.has_value());
    EXPECT_EQ(result.read.recordsApplied, 0);
    EXPECT_EQ(Shown(models), DefaultShown());

    // The file is written at exit, and the next start reads it whole.
    const SaveSide save(models);
    ASSERT_FALSE(SaveSettings(Path("config.ini"), save.Source()).has_value());
    Models next;
    const SettingsLoadResult again = LoadSettings(Path("config.ini"), next.Targets());
    EXPECT_FALSE(again.firstStart);
    EXPECT_TRUE(again.read.Ok());
    EXPECT_FALSE(again.error.has_value());
}

TEST_F(SettingsFileTest, AFileThatExistsButCannotBeReadShowsTheMessage) {
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    // Makes "dangling" a link whose target does not exist. An existence check follows the link and
    // says there is no file, which would look like a first start, yet an error is expected here.
    ASSERT_TRUE(QFile::link(Path("gone"), Path("dangling")));
    // A folder, a link to nothing.
    for (const QString& path : {Path("folder"), Path("dangling")}) {
        Models models;
        const SettingsLoadResult result = LoadSettings(path, models.Targets());
        ExpectMessage(result.error, kLoadError);
        EXPECT_FALSE(result.firstStart) << path.toStdString();
        EXPECT_EQ(result.read.failure, ReadFailure::kCannotOpen) << path.toStdString();
        // Records count from 1, so a file that could not be opened at all fails at record 1.
        EXPECT_EQ(result.read.FailedRecord(), 1);
        EXPECT_EQ(Shown(models), DefaultShown());
    }
}

TEST_F(SettingsFileTest, AFileThisUserMayNotReadShowsTheMessage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    ASSERT_TRUE(WriteBytes(Path("config.ini"), ReadBytes(DataFile("changed-config.ini"))));
    ASSERT_TRUE(QFile::setPermissions(Path("config.ini"), QFileDevice::WriteOwner));
    Models models;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), models.Targets());
    ExpectMessage(result.error, kLoadError);
    EXPECT_FALSE(result.firstStart);
    EXPECT_EQ(Shown(models), DefaultShown());
}

TEST_F(SettingsFileTest, AShortFileShowsTheMessageAndKeepsWhatWasRead) {
    auto lines = Lines(ReadBytes(DataFile("changed-config.ini")));
    // Cuts the file off after record 21. Loading is not all or nothing: the 21 records stay in the
    // models, and those from 22 on keep their defaults.
    lines.resize(21);
    ASSERT_TRUE(WriteBytes(Path("config.ini"), Joined(lines)));

    Models models;
    const SettingsLoadResult result = LoadSettings(Path("config.ini"), models.Targets());
    ASSERT_NO_FATAL_FAILURE(ExpectMessage(result.error, kLoadError));
    EXPECT_EQ(result.read.FailedRecord(), 22);
    EXPECT_EQ(result.error->reason, "line 22: the file ends before record 22 (Option6)");
    const auto shown = Shown(models);
    // Indexes into the shown list are one below the record numbers, so 20 is record 21, the last
    // one read, and 21 is record 22, the first one missing.
    EXPECT_EQ(shown[20], " 3");                // GS factor for Td from the file
    EXPECT_EQ(shown[21], DefaultShown()[21]);  // relay 1 mode kept
    EXPECT_EQ(shown[49], DefaultShown()[49]);  // draw width kept
}

TEST_F(SettingsFileTest, AWindows1252FileReadsRight) {
    // "°" is the single byte 0xB0; numbers in other forms; two lines of its own after the 50th,
    // which are not ours and so are reported.
    const std::string bytes = ReadBytes(DataFile("windows-1252-config.ini"));
    // The literal is split because a hex escape takes every hex digit that follows. Written in one
    // piece, the C would be read as part of the escape.
    ASSERT_NE(bytes.find("Kiln \xB0"
                         "C"),
              std::string::npos);

    Models models;
    const SettingsLoadResult result =
        LoadSettings(DataFile("windows-1252-config.ini"), models.Targets());
    EXPECT_EQ(Shown(models), kChangedShown);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.ProblemLines().size(), 2u);
    // rfind with position 0 can match only at the start of the string, so this tests how the
    // reason begins.
    EXPECT_EQ(result.error->reason.rfind("line 51: record 51", 0), 0u) << result.error->reason;

    // Written elsewhere as UTF-8, the settings after the 50th record at their defaults.
    const SaveSide save(models);
    ASSERT_FALSE(SaveSettings(Path("config.ini"), save.Source()).has_value());
    const std::string defaults = ReadBytes(DataFile("default-config.ini"));
    // Everything from the marker line to the end, which is what follows record 50. The changed
    // file stops at record 50, so the saved file must equal that file with this tail added.
    const std::string laterDefaults = defaults.substr(defaults.find("\"Thermokit settings"));
    EXPECT_EQ(ReadBytes(Path("config.ini")),
              ReadBytes(DataFile("changed-config.ini")) + laterDefaults);
}

TEST_F(SettingsFileTest, AFolderThatCannotBeWrittenGivesTheMessage) {
    ASSERT_TRUE(WriteBytes(Path("plain-file"), "not a folder"));
    Models models;
    const SaveSide save(models);
    // Three different obstacles: a plain file where a folder should be, a folder that cannot be
    // created under /proc, and a file that cannot be created there.
    for (const QString& path :
         {Path("plain-file/config.ini"), QStringLiteral("/proc/thermokit-settings-test/config.ini"),
          QStringLiteral("/proc/config.ini")}) {
        ExpectMessage(SaveSettings(path, save.Source()), kSaveError);
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_EQ(ReadBytes(Path("plain-file")), "not a folder");
}

TEST_F(SettingsFileTest, AReadOnlyFolderKeepsThePreviousFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string previous = ReadBytes(DataFile("changed-config.ini"));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("program"));
    const QString path = Path("program/config.ini");
    ASSERT_TRUE(WriteBytes(path, previous));
    // The folder loses its write permission but the file in it does not. Writing straight into the
    // old file would still work, so the expected failure shows that the save needs to make entries
    // in the folder.
    ASSERT_TRUE(
        QFile::setPermissions(Path("program"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    Models models;
    const SaveSide save(models);
    ExpectMessage(SaveSettings(path, save.Source()), kSaveError);
    EXPECT_EQ(ReadBytes(path), previous);
    // Gives the permission back, as otherwise the temporary folder could not delete the file in
    // here when the test ends.
    QFile::setPermissions(Path("program"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SettingsFileTest, AFailurePartWayThroughWritingKeepsThePreviousFile) {
    const std::string previous = ReadBytes(DataFile("changed-config.ini"));
    const QString path = Path("config.ini");
    ASSERT_TRUE(WriteBytes(path, previous));

    Models models;
    const SaveSide save(models);
    // Declared outside the block so that it outlives the limit, which must cover the save and
    // nothing else. The checks below run after it has ended.
    std::optional<common::ActionError> message;
    {
        const FileSizeLimit limit(100);  // the file is about 300 bytes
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
    // The first argument is the program's folder and the second the user's. A writable program
    // folder wins, even though no config.ini is in it yet.
    EXPECT_EQ(SettingsFilePathFor(m_dir.path(), user), Path("config.ini"));
    // Not a folder that can hold it: the user's configuration folder.
    ASSERT_TRUE(WriteBytes(Path("file"), ""));
    EXPECT_EQ(SettingsFilePathFor(Path("file"), user), user + "/config.ini");
    EXPECT_EQ(SettingsFilePathFor(Path("missing"), user), user + "/config.ini");

    // The program's own choice, with the user's configuration folder moved here.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The variable belongs to the whole process, so its old value is taken first and put back at
    // the end for the tests that follow.
    qputenv("XDG_CONFIG_HOME", Path("home-config").toLocal8Bit());
    // The program's folder is known once the application object exists.
    int argc = 1;
    // QCoreApplication keeps referring to argc and argv, so they are local variables declared
    // before it that live at least as long. The name is an array because argv points to characters
    // that may be changed.
    char name[] = "settings_file_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The expected path depends on where the test program was built or installed, so it is worked
    // out with the same question: can that folder be written?
    EXPECT_EQ(SettingsFilePath(), QFileInfo(programFolder).isWritable()
                                      ? programFolder + "/config.ini"
                                      : Path("home-config/Thermokit/config.ini"));
    // A null result means the variable was not set and has to be removed again. Set but empty is
    // another state, and the other branch restores it.
    if (configHome.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", configHome);
    }
}

TEST_F(SettingsFileTest, AnInstalledProgramKeepsItsFileInTheUsersFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("bin"));
    ASSERT_TRUE(QFile::setPermissions(Path("bin"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                       QFileDevice::ReadOther |
                                                       QFileDevice::ExeOther));
    // The folder exists and can be entered and read, so existence alone is not enough to be
    // chosen: it must be writable too.
    EXPECT_EQ(SettingsFilePathFor(Path("bin"), Path("user/Thermokit")),
              Path("user/Thermokit/config.ini"));
}

// A config.ini that did not load whole is the operator's: the exit save leaves it byte for byte,
// says which line failed and where the settings went, and the records after a bad later line
// were still taken.
struct NotWholeCase {
    // One way to spoil the default file: the line numbered from 1, as messages count it, is
    // replaced by the text.
    const char* what;
    int line;
    const char* text;
};

// Adds a parameter to the existing fixture, so each case also starts with an empty folder of its
// own.
class NotWholeFile : public SettingsFileTest, public ::testing::WithParamInterface<NotWholeCase> {};

TEST_P(NotWholeFile, IsNeverWrittenOver) {
    const NotWholeCase& c = GetParam();
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("default-config.ini")));
    lines[c.line - 1] = c.text;
    lines[56] = "1180";  // the highest temperature, line 57
    lines[66] = "8883";  // the broker port, line 67
    const std::string bytes = Joined(lines);
    const QString path = Path("config.ini");
    ASSERT_TRUE(WriteBytes(path, bytes));

    Models models;
    const SettingsLoadResult loaded = LoadSettings(path, models.Targets());
    ASSERT_NO_FATAL_FAILURE(ExpectMessage(loaded.error, kLoadError));
    EXPECT_FALSE(loaded.MayReplace());
    // Three lines were altered but just one is reported, since the other two hold good values.
    ASSERT_EQ(loaded.ProblemLines().size(), 1u);
    const std::string named = "line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(loaded.error->reason.rfind(named, 0), 0u) << loaded.error->reason;
    // The records after the marker were taken all the same.
    EXPECT_EQ(models.choices.safety.maxTemperatureC, 1180.0);
    EXPECT_EQ(models.choices.network.port, 8883);

    // Gives the session a value that is in neither the spoiled file nor the defaults, so the file
    // written beside it can be recognised as holding the session's settings.
    models.fields.kp.SetCaption(" 9");  // changed during the session
    const SaveSide save(models);
    // A message comes back although the settings were stored, because they went to another file
    // than the operator expects. It must name both the failed line and that file.
    const auto said = SaveSettings(path, save.Source(), loaded);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(ReadBytes(path), bytes);
    // A backup is made of a file that is being replaced. Nothing was replaced here, so there must
    // be none.
    EXPECT_FALSE(QFileInfo::exists(SettingsBackupPathFor(path)));
    EXPECT_NE(said->message.find("line " + std::to_string(c.line)), std::string::npos)
        << said->message;
    EXPECT_NE(said->message.find(KeptSettingsPathFor(path).toStdString()), std::string::npos)
        << said->message;
    // What the session had is in the file beside it, whole.
    Models kept;
    EXPECT_TRUE(LoadSettings(KeptSettingsPathFor(path), kept.Targets()).read.Ok());
    EXPECT_EQ(kept.fields.kp.Caption(), " 9");
    EXPECT_EQ(kept.choices.safety.maxTemperatureC, 1180.0);

    // A save that is not told about the load checks the file as it stands, to the same end.
    ASSERT_TRUE(SaveSettings(path, save.Source()).has_value());
    EXPECT_EQ(ReadBytes(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Lines, NotWholeFile,
                         ::testing::Values(NotWholeCase{"one wrong character in line 51", 51,
                                                        "\"Thermokit settings after line 5I\""},
                                           NotWholeCase{"a bad later record", 62, "O"},
                                           NotWholeCase{"a bad early record", 10, "7"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(SettingsFileTest, AFileThatCannotBeReadIsKeptToo) {
    // A folder with the file's own name can be neither read as settings nor replaced by them. The
    // save must leave it and put the settings in the file beside it.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("config.ini"));
    Models models;
    const SettingsLoadResult loaded = LoadSettings(Path("config.ini"), models.Targets());
    const SaveSide save(models);
    ASSERT_TRUE(SaveSettings(Path("config.ini"), save.Source(), loaded).has_value());
    EXPECT_TRUE(QFileInfo(Path("config.ini")).isDir());
    EXPECT_TRUE(QFileInfo(KeptSettingsPathFor(Path("config.ini"))).isFile());
}

TEST_F(SettingsFileTest, TheFileASaveReplacesIsKeptAsTheBackup) {
    const QString path = Path("config.ini");
    const std::string first = ReadBytes(DataFile("changed-config.ini"));
    ASSERT_TRUE(WriteBytes(path, first));
    Models models;
    const SettingsLoadResult loaded = LoadSettings(path, models.Targets());
    // The changed file ends at record 50 and still counts as whole, so a save may replace it.
    ASSERT_TRUE(loaded.MayReplace());

    const SaveSide save(models);
    ASSERT_FALSE(SaveSettings(path, save.Source(), loaded).has_value());
    const std::string second = ReadBytes(path);
    EXPECT_NE(second, first);  // the later records were added
    EXPECT_EQ(ReadBytes(SettingsBackupPathFor(path)), first);

    // One generation: the next save that changes the file keeps the one before it.
    models.fields.kp.SetCaption(" 2");
    const SaveSide changed(models);
    // The load result is still the one from the start, though the file has since been rewritten by
    // the first save. That must not stop later saves in the same session.
    ASSERT_FALSE(SaveSettings(path, changed.Source(), loaded).has_value());
    EXPECT_EQ(ReadBytes(SettingsBackupPathFor(path)), second);
    Models next;
    ASSERT_TRUE(LoadSettings(path, next.Targets()).read.Ok());
    EXPECT_EQ(next.fields.kp.Caption(), " 2");

    // A save that changes nothing leaves both as they are.
    ASSERT_FALSE(SaveSettings(path, changed.Source(), loaded).has_value());
    EXPECT_EQ(ReadBytes(SettingsBackupPathFor(path)), second);
    EXPECT_FALSE(QFileInfo::exists(KeptSettingsPathFor(path)));
}

TEST_F(SettingsFileTest, AFileSpoiledAfterAWholeLoadIsNotWrittenOver) {
    const QString path = Path("config.ini");
    ASSERT_TRUE(WriteBytes(path, ReadBytes(DataFile("default-config.ini"))));
    Models models;
    const SettingsLoadResult loaded = LoadSettings(path, models.Targets());
    ASSERT_TRUE(loaded.MayReplace());
    // Edited by hand while the program ran, with a slip of the finger.
    std::vector<std::string> lines = Lines(ReadBytes(path));
    lines[56] = "12OO";
    const std::string spoiled = Joined(lines);
    ASSERT_TRUE(WriteBytes(path, spoiled));

    const SaveSide save(models);
    // The load result passed in says the file may be replaced, but it describes the file as it was
    // then. The save has to read the file again and go by what it finds now.
    const auto said = SaveSettings(path, save.Source(), loaded);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->message.find("line 57"), std::string::npos) << said->message;
    EXPECT_EQ(ReadBytes(path), spoiled);
}

}  // namespace
}  // namespace tk::settings
