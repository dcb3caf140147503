/*
 * Checks that a settings file can be held by one lock at a time, between processes and within one.
 * Acquire returns an empty value on success and otherwise an error, whose message is searched for
 * the holder's process number or the cause. The first test steers a forked child through two
 * pipes, one for each direction.
 */
#include "app/instancelock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <string>

namespace tk::app {
namespace {

TEST(InstanceLock, SecondInstanceOnTheSameSettingsFileIsRefusedNamingTheHolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("furnace-a.ini"));

    // The first instance runs in another process; the pipe tells when it holds the lock.
    int ready[2];
    // Keeps the child alive and holding the lock until the parent writes a byte.
    int quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock(settings);
        // An empty result is success, so 'y' means that the child holds the lock.
        const char ok = lock.Acquire() ? 'n' : 'y';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(quit[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried; without this wait the parent might take the lock first.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    InstanceLock second(settings);
    const auto error = second.Acquire();
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("process " + std::to_string(child)), std::string::npos)
        << error->message;
    EXPECT_NE(error->message.find("furnace-a.ini"), std::string::npos);

    // Another furnace's settings file is free.
    InstanceLock other(dir.filePath(QStringLiteral("furnace-b.ini")));
    EXPECT_FALSE(other.Acquire());

    // Once the first instance has gone, even without releasing, its lock is taken over.
    (void)!::write(quit[1], "q", 1);
    // Wait for the child's exit, or the retry below could still meet a living holder.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(second.Held());
}

TEST(InstanceLock, TwoLocksInOneProcessAndRelease) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("config.ini"));
    InstanceLock first(settings);
    InstanceLock second(settings);
    ASSERT_FALSE(first.Acquire());
    const auto error = second.Acquire();
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("process " + std::to_string(::getpid())), std::string::npos);
    first.Release();
    EXPECT_FALSE(second.Acquire());
    EXPECT_EQ(InstanceLock::LockPathFor(settings), settings + QStringLiteral(".lock"));
}

TEST(InstanceLock, UnwritableFolderSaysWhy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    InstanceLock lock(dir.filePath(QStringLiteral("config.ini")));
    const auto error = lock.Acquire();
    // Write permission comes back before the assertions, which may leave the test early, so that
    // the temporary folder can be removed.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("cannot be created"), std::string::npos) << error->message;
}

}  // namespace
}  // namespace tk::app
