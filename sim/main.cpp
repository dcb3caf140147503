/*
 * Turns the command line into options and hands them to a board server, whose result becomes the
 * exit code; help text goes to standard output with 0, a bad command line to standard error with
 * 2.
 */
#include <cstdio>
#include <string>

#include "sim/boardserver.h"
#include "sim/simoptions.h"

int main(int argc, char** argv) {
    tk::sim::SimOptions options;
    std::string message;
    switch (tk::sim::ParseOptions(argc, argv, options, message)) {
        case tk::sim::ParseResult::Help:
            std::fputs(tk::sim::UsageText(argv[0]).c_str(), stdout);
            return 0;
        case tk::sim::ParseResult::Error:
            std::fprintf(stderr, "%s: %s (see --help)\n", argv[0], message.c_str());
            return 2;
        case tk::sim::ParseResult::Run:
            break;
    }
    tk::sim::BoardServer server(std::move(options));
    return server.Run();
}
