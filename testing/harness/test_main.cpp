#include <gtest/gtest.h>

#include "platform/net/outbound_policy.h"

namespace {

// Every test process may send only to loopback, or to the private namespace it runs in; a send
// anywhere else is refused by the socket layer and counted, and the count must stay zero.
class OutboundGuardCheck : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest&) override {
    if (platform::net::OutboundPolicy::DeniedCount() != 0 &&
        !platform::net::OutboundPolicy::DenialsExpected()) {
      fprintf(stderr, "outbound policy refused %llu sends during the tests\n",
              static_cast<unsigned long long>(platform::net::OutboundPolicy::DeniedCount()));
      fflush(stderr);
      _exit(3);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  platform::net::OutboundPolicy::AllowLoopbackOnly();
  testing::UnitTest::GetInstance()->listeners().Append(new OutboundGuardCheck);
  return RUN_ALL_TESTS();
}
