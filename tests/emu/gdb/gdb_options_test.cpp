// --gdb and --gdb-wait on tm4c-emu's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace emu::cli {
namespace {

// Builds argv the way main receives it: program name first, then the words under test, then an
// image as the positional argument. The vector is taken by value, so the insertions stay local.
Result<Options> Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tm4c-emu");
    args.push_back("image.elf");
    return parseOptions(static_cast<int>(args.size()), args.data());
}

TEST(GdbOptions, EndpointAndWait) {
    const Result<Options> none = Parse({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->gdb);
    EXPECT_FALSE(none->gdbWait);

    const Result<Options> port = Parse({"--gdb", "1234", "--gdb-wait"});
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(port->gdb, (gdb::Endpoint{"127.0.0.1", 1234}));  // loopback unless named
    EXPECT_TRUE(port->gdbWait);

    // The brackets keep the address's own colons apart from the one before the port, and they are
    // not part of the host. Port 0 is accepted here.
    const Result<Options> host = Parse({"--gdb=[::1]:0"});
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(host->gdb, (gdb::Endpoint{"::1", 0}));
}

TEST(GdbOptions, BadUsesSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const std::vector<Case> cases{
        {{"--gdb-wait"}, "--gdb-wait needs --gdb [HOST:]PORT"},
        {{"--gdb", "1", "--gdb", "2"}, "--gdb: given more than once"},
        {{"--gdb", "http"}, "--gdb: port 'http' is not a number from 0 to 65535"},
        {{"--gdb-wait=yes", "--gdb", "1"}, "--gdb-wait: takes no value"},
    };
    for (const Case& c : cases) {
        const Result<Options> r = Parse(c.args);
        // Stops the test before r.error() is read on a parse that succeeded.
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace emu::cli
