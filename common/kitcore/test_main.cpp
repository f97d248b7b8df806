// The main of the test programs: the program's process object lives around the whole run, so
// that the services the cases make end before main returns, as in the suite's programs.
#include <gtest/gtest.h>

#include "common/runtime/process_services.h"

int main(int argc, char** argv) {
  ProcessServicesC services;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
