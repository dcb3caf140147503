#include "device/boardconnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QFileInfo>

#include "pty.h"

namespace tk::device {
namespace {

using namespace std::chrono_literals;
using testing::Pty;

TEST(LimitsForWaitTest, OnlyASamplingBoardGetsMoreTime) {
    struct Case {
        int sampling;
        std::chrono::milliseconds noAnswerLimit;
        std::chrono::milliseconds notice;
        std::chrono::milliseconds giveUp;
    };
    const Case cases[] = {
        {0, 10000ms, 2000ms, 10000ms},    // every ordinary wait
        {0, 300ms, 2000ms, 300ms},        // a shorter limit stays short
        {1, 10000ms, 2001ms, 10001ms},    // one sample
        {500, 10000ms, 2500ms, 10500ms},  // the usual Samples value
        // 65535 samples at a slow rate take far beyond 10 s; the allowance covers them.
        {65535, 10000ms, 67535ms, 75535ms},
        {15000, 1500ms, 17000ms, 16500ms},
    };
    for (const Case& c : cases) {
        const WaitLimits limits = LimitsForWait(c.sampling, c.noAnswerLimit);
        EXPECT_EQ(limits.notice, c.notice) << c.sampling;
        EXPECT_EQ(limits.giveUp, c.giveUp) << c.sampling;
    }
}

TEST(NextLinkStateTest, TheConnectionsRules) {
    using S = LinkState;
    using E = LinkEvent;
    struct Case {
        S state;
        E event;
        S next;
    };
    const Case cases[] = {
        {S::kIdle, E::kConnectAsked, S::kConnecting},
        {S::kConnecting, E::kConnectAsked, S::kConnecting},  // a later choice replaces it
        {S::kConnecting, E::kHandshakeDone, S::kRunning},
        {S::kConnecting, E::kHandshakeFailed, S::kIdle},
        {S::kRunning, E::kConnectAsked, S::kRunning},  // a different board needs a restart
        {S::kDown, E::kConnectAsked, S::kDown},
        {S::kRunning, E::kPortLost, S::kDown},
        {S::kRunning, E::kGivenUp, S::kDown},
        {S::kDraining, E::kPortLost, S::kDown},
        {S::kDown, E::kPortLost, S::kDown},             // told twice, reconnected once
        {S::kDraining, E::kGivenUp, S::kDraining},      // nothing waits while the line drains
        {S::kConnecting, E::kGivenUp, S::kConnecting},  // a handshake is never given up
        {S::kIdle, E::kPortLost, S::kIdle},
        {S::kDown, E::kReopenFailed, S::kDown},
        {S::kDown, E::kReopened, S::kDraining},
        {S::kRunning, E::kReopened, S::kRunning},
        {S::kDraining, E::kLineQuiet, S::kRunning},
        {S::kRunning, E::kLineQuiet, S::kRunning},
        {S::kDown, E::kLineQuiet, S::kDown},  // a quiet timer left over from an earlier drain
        {S::kIdle, E::kClosing, S::kClosed},
        {S::kRunning, E::kClosing, S::kClosed},
        {S::kDown, E::kClosing, S::kClosed},
        {S::kClosed, E::kReopened, S::kClosed},  // nothing is retried once closing
        {S::kClosed, E::kConnectAsked, S::kClosed},
        {S::kClosed, E::kLineQuiet, S::kClosed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextLinkState(c.state, c.event), c.next)
            << int(c.state) << " on " << int(c.event);
    }
}

TEST(NextLinkStateTest, OnlyARunningCycleIsGivenUp) {
    EXPECT_TRUE(GivesUpIn(LinkState::kRunning));
    for (const LinkState state : {LinkState::kIdle, LinkState::kConnecting, LinkState::kDown,
                                  LinkState::kDraining, LinkState::kClosed}) {
        EXPECT_FALSE(GivesUpIn(state)) << int(state);
    }
}

// Run once more as an ordinary user by the set-up script (the filter takes this name).
TEST(PortProbeTest, PortWithoutPermissionNamesTheGroupThatOwnsIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root opens every port";
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.SlavePath().toLocal8Bit().constData(), 0), 0);
    const QString group = QFileInfo(pty.SlavePath()).group();
    ASSERT_FALSE(group.isEmpty());
    BoardConnection connection;
    const SearchResult found =
        QCoro::waitFor(connection.Search({{QStringLiteral("ttyLocked"), pty.SlavePath()}}));
    EXPECT_TRUE(found.boards.isEmpty());
    ASSERT_TRUE(found.denied.has_value());
    EXPECT_EQ(found.denied->subject, "ttyLocked");
    EXPECT_EQ(found.denied->show, common::ActionError::Show::kNotice);
    EXPECT_EQ(QString::fromStdString(found.denied->message),
              QStringLiteral("Could not open ttyLocked: permission denied. You may need to join "
                             "the group that owns them (%1) and log in again.")
                  .arg(group));
}

}  // namespace
}  // namespace tk::device
