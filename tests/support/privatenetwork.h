#pragma once

#include <QString>

namespace QuarnTest {

/// True when this process sees no network interface but loopback, as in the
/// private namespace that tests/network/netns-run.sh makes: multicast and
/// broadcast sent here cannot leave the machine.
bool inPrivateNetwork();

/// Why a test that needs a private network namespace did not run.
QString privateNetworkRequired();

} // namespace QuarnTest

// Skips the calling test function unless it runs in a private network
// namespace; discovery tests must never announce on the machine's network.
#define QUARN_REQUIRE_PRIVATE_NETWORK()                                        \
    do {                                                                       \
        if (!QuarnTest::inPrivateNetwork())                                    \
            QSKIP(qPrintable(QuarnTest::privateNetworkRequired()));            \
    } while (false)
