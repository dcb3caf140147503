// A data log written as fast as the disk takes it, for a test that kills this program with
// SIGKILL at an arbitrary moment. Usage: faults_logwriter <log path>. After each row has been
// handed to the log (and so has reached the disk), the number of rows so far goes to standard
// output, one line each; the test compares the file with the last number it read.

#include <QString>
#include <cstdio>
#include <string>

#include "common/valuefield.h"
#include "logging/datalog.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: faults_logwriter <log path>\n");
        return 2;
    }
    const tk::common::ValueField skipValues("1", tk::common::FieldCheck::kLogSkip);
    tk::logging::DataLog log(skipValues, [] { return std::string("2024-05-01 12:00:00"); });
    log.SetColumns({true, true, true, true, true});
    if (const auto error = log.Start(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", error->Message().toLocal8Bit().constData());
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    tk::common::ClockMs tickTime = 1000;
    for (long rows = 1;; ++rows, tickTime += 500) {
        // Long numbers, so a row is many bytes and a torn one would show.
        const tk::logging::LogSample sample{tickTime, 22.03125, 100.0 + rows / 7.0,
                                            150.0 + rows / 3.0, 33.333333333333};
        if (const auto error = log.Step(sample)) {
            std::fprintf(stderr, "%s\n", error->Message().toLocal8Bit().constData());
            return 1;
        }
        std::printf("%ld\n", rows);
    }
}
