/*
 * Runs the board search against virtual boards started as separate processes, and checks the
 * natural order of port names by itself. A search test starts its boards through the fixture,
 * VirtualPorts() picks their ports out of the machine's list, and Run() turns those ports into an
 * outcome. The boards must be up before the ports are listed, hence the Ok() checks first.
 */
#include "device/boardsearch.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <vector>

#include "support/privateruntime.h"
#include "support/simprocess.h"

namespace tk::device {
namespace {

using testing::SimProcess;

// Each test gets its own runtime folder, so boards of other tests running at the same time stay
// out of its search.
class SearchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_runtime.isValid()); }

    // The reference stays valid when later boards make the vector grow, because the vector holds
    // pointers.
    SimProcess& Board(const QString& name, QStringList extra = {}) {
        extra << "--name" << name << "--adc-us-per-sample"
              << "0";
        m_boards.push_back(std::make_unique<SimProcess>(extra));
        return *m_boards.back();
    }

    // Only the announced boards: the machine's own serial ports are not part of these tests.
    static QList<PortCandidate> VirtualPorts() {
        QList<PortCandidate> ports;
        for (const auto& p : ListCandidatePorts()) {
            if (p.location.startsWith(AnnouncementFolder())) ports.append(p);
        }
        return ports;
    }

    // Declared before m_boards, so it is destroyed after them and outlives the board objects.
    testing::PrivateRuntime m_runtime;
    std::vector<std::unique_ptr<SimProcess>> m_boards;
};

TEST_F(SearchTest, ListsAnsweringBoardsInPortOrderAndLeavesOutSilentAndShortOnes) {
    // Started out of order, 10 before 2, so the expected order cannot come from the order of
    // starting.
    ASSERT_TRUE(Board("vboard-10", {"--serial", "22222222222"}).Ok());
    ASSERT_TRUE(Board("vboard-2", {"--serial", "12345678901"}).Ok());
    ASSERT_TRUE(Board("vboard-3", {"--silent"}).Ok());
    ASSERT_TRUE(Board("vboard-4", {"--short", "always"}).Ok());  // 11 bytes only

    const QList<PortCandidate> ports = VirtualPorts();
    ASSERT_EQ(ports.size(), 4);
    EXPECT_EQ(ports[0].name, "vboard-2");  // natural order: 2 before 3, 4 and 10
    EXPECT_EQ(ports[3].name, "vboard-10");

    BoardSearch search;
    const SearchOutcome outcome = QCoro::waitFor(search.Run(ports));
    ASSERT_EQ(outcome.boards.size(), 2);
    EXPECT_EQ(outcome.boards[0].port.name, "vboard-2");
    EXPECT_EQ(outcome.boards[0].serial, "12-34567-8901");
    EXPECT_EQ(outcome.boards[1].port.name, "vboard-10");
    EXPECT_EQ(outcome.boards[1].serial, "22-22222-2222");
    EXPECT_TRUE(outcome.denied.isEmpty());
    EXPECT_FALSE(outcome.closing);
    EXPECT_FALSE(search.Running());
}

TEST_F(SearchTest, ClosingEndsTheSearchAtOnce) {
    ASSERT_TRUE(Board("vboard-1", {"--silent"}).Ok());
    BoardSearch search;
    // The task is awaited only after SetClosing(), so the closing reaches a search that has begun
    // and would otherwise have up to 60 s.
    auto running = search.Run(VirtualPorts(), std::chrono::seconds(60));
    search.SetClosing();
    const SearchOutcome outcome = QCoro::waitFor(std::move(running));
    EXPECT_TRUE(outcome.closing);
    EXPECT_TRUE(outcome.boards.isEmpty());
}

TEST_F(SearchTest, ABoardWhoseLineIsDownIsNotOffered) {
    SimProcess& board = Board("vboard-1");
    ASSERT_TRUE(board.Ok());
    board.Signal(SIGUSR1);  // the line drops; its announcement goes with it
    // Signals arrive asynchronously; waiting for this line makes sure the board has handled it
    // before the ports are listed.
    ASSERT_EQ(board.ReadLine(), "line down");
    EXPECT_TRUE(VirtualPorts().isEmpty());
}

TEST(NaturalOrder, DigitRunsCompareAsNumbers) {
    // Compared character by character, "ttyS10" would come first, since '1' sorts before '2'.
    EXPECT_TRUE(NaturalLess("ttyS2", "ttyS10"));
    EXPECT_FALSE(NaturalLess("ttyS10", "ttyS2"));
    EXPECT_TRUE(NaturalLess("ttyACM0", "ttyS0"));
    EXPECT_TRUE(NaturalLess("ttyUSB1", "ttyUSB1a"));
    EXPECT_FALSE(NaturalLess("ttyS1", "ttyS1"));
}

}  // namespace
}  // namespace tk::device
