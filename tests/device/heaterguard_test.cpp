#include "device/heaterguard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settle.h"

namespace tk::device {
namespace {

void MakeProgram(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(HeaterGuardTest, TheInstalledGuardGoesBeforeTheOneBesideTheProgram) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath("bin");
    QDir(root.path()).mkpath("libexec/thermokit");
    const QString bin = root.filePath("bin");
    // The build tree: nothing in the helper folder, so the one beside the program.
    EXPECT_EQ(HeaterGuard::ProgramPathFor(bin, "../libexec/thermokit"),
              root.filePath("bin/thermokit-guard"));
    ASSERT_NO_FATAL_FAILURE(MakeProgram(root.filePath("libexec/thermokit/thermokit-guard")));
    EXPECT_EQ(HeaterGuard::ProgramPathFor(bin, "../libexec/thermokit"),
              root.filePath("libexec/thermokit/thermokit-guard"));
}

// Nothing watches the program when the guard cannot start or ends by itself: whoever armed it
// hears so, and it is no longer armed.
TEST(HeaterGuardTest, AGuardThatDoesNotRunIsReported) {
    struct Case {
        const char* name;
        QString program;
        const char* reason;
    };
    const Case cases[] = {
        {"no such program", "/nonexistent/thermokit-guard", "no such program"},
        {"not an absolute path", "thermokit-guard", "no such program"},
        {"a guard that ends at once", "/bin/true", "it ended with status 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaterGuard guard(c.program);
        std::optional<common::ActionError> failure;
        QObject::connect(&guard, &HeaterGuard::failed,
                         [&failure](const common::ActionError& e) { failure = e; });
        guard.Arm("/dev/ttyUSB0", "12-34567-8901", "/tmp/safety.log");
        ASSERT_TRUE(testing::RunUntil([&] { return failure.has_value(); }));
        EXPECT_EQ(failure->reason, c.reason);
        EXPECT_FALSE(guard.Armed());
    }
}

}  // namespace
}  // namespace tk::device
