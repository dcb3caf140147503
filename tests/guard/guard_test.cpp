/*
 * Checks the guard's pure functions without starting a process: reading a command line into
 * options, and wording the safety log's sentences. ParseGuardOptions reports a refusal twice, by
 * an empty result and by a reason written through its second argument, so the refusal test looks
 * at both.
 */
#include "guard/guard.h"

#include <gtest/gtest.h>

namespace tk::guard {
namespace {

using namespace std::chrono_literals;

TEST(GuardOptions, ReadsTheCommandLine) {
    QString why;
    const auto options = ParseGuardOptions(
        {"thermokit-guard", "--port", "/dev/ttyUSB0", "--serial", "12-34567-8901", "--safety-log",
         "/tmp/safety.log", "--pid", "4242", "--give-up-after-ms", "30000"},
        &why);
    ASSERT_TRUE(options) << why.toStdString();
    EXPECT_EQ(options->port, "/dev/ttyUSB0");
    EXPECT_EQ(options->serial, "12-34567-8901");
    EXPECT_EQ(options->safetyLogPath, "/tmp/safety.log");
    EXPECT_EQ(options->watchedPid, 4242);
    EXPECT_EQ(options->giveUpAfter, 30000ms);
}

TEST(GuardOptions, RefusesWhatIsMissingOrWrong) {
    const QStringList whole{"thermokit-guard", "--port",        "/dev/ttyUSB0",
                            "--serial",        "12-34567-8901", "--safety-log",
                            "/tmp/s.log",      "--pid",         "4242"};
    struct Case {
        const char* name;
        QStringList arguments;
    };
    // Apart from the first, the cases are built from whole: mid(0, 7) drops --pid with its value,
    // while mid(0, 8) keeps --pid and drops only 4242. replaceInStrings edits in place, so it
    // works on a copy and whole stays intact for the later cases.
    const Case cases[] = {
        {"no port",
         {"thermokit-guard", "--serial", "12-34567-8901", "--safety-log", "/tmp/s", "--pid", "1"}},
        {"serial not in its form", QStringList(whole).replaceInStrings("12-34567-8901", "1234")},
        {"no pid", whole.mid(0, 7)},
        {"pid not a number", QStringList(whole).replaceInStrings("4242", "me")},
        {"a value missing", whole.mid(0, 8)},
        {"unknown option", whole + QStringList{"--fast", "1"}},
        {"give-up time too short", whole + QStringList{"--give-up-after-ms", "10"}},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a reason left by an earlier one cannot pass the check.
        QString why;
        EXPECT_FALSE(ParseGuardOptions(c.arguments, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

TEST(GuardOptions, TheSafetyLogSentences) {
    EXPECT_EQ(ActedText("/dev/ttyUSB0"),
              "Thermokit ended without shutting down; the guard set the heater to 0 and opened "
              "both relays on /dev/ttyUSB0");
    // The 60000 ms must read as 60 s, and the reason passed in goes between the parentheses
    // unchanged.
    EXPECT_EQ(FailedText("/dev/ttyUSB0", 60000ms, "the board 12-34567-8901 did not answer"),
              "Thermokit ended without shutting down; the guard could not switch the heater off "
              "on /dev/ttyUSB0 within 60 s (the board 12-34567-8901 did not answer): the board "
              "keeps its last power");
}

}  // namespace
}  // namespace tk::guard
