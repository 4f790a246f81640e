// The fuzz harness of the page bridge (BridgeFuzz.cpp), for libFuzzer and for the seeded driver.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane::fuzz {

// Decodes one input into a run of page messages in a freshly launched application and checks
// what came of them; a finding aborts. Answers how many messages were posted.
std::size_t RunOneInput(const std::uint8_t* data, std::size_t size);

}  // namespace folvane::fuzz
